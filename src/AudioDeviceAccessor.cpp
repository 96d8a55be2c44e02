#include "zelaudiodevice/AudioDeviceAccessor.h"
#include "zelaudiodevice/AudioDeviceClassAccessor.h"

namespace zelaudiodevice {

// The interfaces start with no references and both flags of the base clear, as every
// reference-counted object does.
AudioDeviceAccessor::AudioDeviceAccessor() = default;
AudioDeviceAccessor::~AudioDeviceAccessor() = default;

AudioDeviceClassAccessor::AudioDeviceClassAccessor() = default;
AudioDeviceClassAccessor::~AudioDeviceClassAccessor() = default;

}  // namespace zelaudiodevice
