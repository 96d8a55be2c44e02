/*
 * Picks the device type from an entry's channel counts and fills the shared block-size list.
 */
#include "MMEDeviceInfo.h"
#include "MMEInputDevice.h"
#include "MMEOutputDevice.h"

namespace zelaudiodevice {

std::vector<long> kMMEIOBlockSizes;

void FillMMEIOBlockSizes()
{
    kMMEIOBlockSizes = {128, 256, 512, 1024, 2048};
}

AudioDevicePtr MMEDeviceFactory(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate)
{
    // Inputs are tested first: an entry with 2 inputs and 2 outputs gives an input device.
    if (entry.mNumInputs > 0)
        return AudioDevicePtr(new MMEInputDevice(entry, latency, blockSize, sampleRate));
    if (entry.mNumOutputs > 0)
        return AudioDevicePtr(new MMEOutputDevice(entry, latency, blockSize, sampleRate));
    return {};
}

}  // namespace zelaudiodevice
