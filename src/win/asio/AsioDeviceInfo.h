#pragma once

#include <cstdint>
#include <memory>

#include "zelasio/AsioInterface.h"
#include "zelaudiodevice/AudioDeviceClassAccessor.h"

namespace zelaudiodevice {

/// The ASIO class's record of one driver, copied whole into each device made for it. Copies share
/// the two arrays.
struct AsioDeviceInfo {
    DeviceInfo mDeviceInfo;
    ASIODriverInfo mDriverInfo{};                     // as ASIOInit left it
    std::int32_t mDriverIndex = 0;                    // the driver's place in the installed-driver list
    std::int32_t mIOBlockSize = 0;                    // frames per buffer half; used by the device
    std::shared_ptr<ASIOBufferInfo[]> mBufferInfo;    // one per channel, made at open; empty in the class table
    std::shared_ptr<ASIOChannelInfo[]> mChannelInfo;  // likewise
    std::int32_t mTotalChannels = 0;                  // inputs + outputs
    ASIOCallbacks mCallbacks{};
    bool mOutputReady = false;  // the driver answered ASIOOutputReady with success when probed
};

}  // namespace zelaudiodevice
