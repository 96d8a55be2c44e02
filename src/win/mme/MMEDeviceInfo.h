#pragma once

#include <cstdint>
#include <vector>

#include "AudioDevice.h"
#include "zelaudiodevice/AudioDeviceClassAccessor.h"

namespace zelaudiodevice {

/// The MME class's entry for one wave device of one direction; what the device factory takes.
struct MMEDeviceInfo : DeviceInfo {
    zelcore::utility::String mInterfaceName;  // the device-interface path; empty when DirectSound does not list it
    std::uint32_t mWaveDeviceID = 0;          // the waveOut or waveIn device number
    bool mNotInDirectSound = false;  // DirectSound lists no device of this direction with this number or endpoint GUID
};

/// The MME block sizes {128, 256, 512, 1024, 2048}, shared by the class and its devices. Filled
/// by FillMMEIOBlockSizes when the class is made (main thread); holds the five values once
/// however often that happens.
extern std::vector<long> kMMEIOBlockSizes;
void FillMMEIOBlockSizes();

/// An unopened MMEInputDevice for an entry with inputs, else an MMEOutputDevice for one with
/// outputs, else null. Main thread.
AudioDevicePtr MMEDeviceFactory(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate);

}  // namespace zelaudiodevice
