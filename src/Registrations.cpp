// The library's static registrations: resampler creators and device classes, registered while
// the library loads, before any host call. This file alone fixes their order, which is the order
// of every list made from them (the console's resampler list, the class list and what follows
// from it): the entries run from top to bottom, so insert a new one at its place in the list.
// Each registry is made on first use, so no registration depends on the order of other files.

#include "Resampler/AudioDeviceLinearResampler.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Resampler/AudioDeviceSincResampler.h"

namespace zelaudiodevice {
namespace {

// ---- The linear resampler ('lin ') ------------------------------------------------------------
AudioDeviceResamplerCreator<AudioDeviceLinearResampler, false> sLinearResamplerCreator(
    kLinearResamplerID,
    "$$$/TrBackEnd/IO/Audio/private/Resampler/AudioDeviceLinearResampler/LinearInterpolator=Linear Interpolator");
const AudioDeviceResamplerRegistrar sLinearResamplerRegistrar(&sLinearResamplerCreator);

// ---- The windowed-sinc resamplers: 'sin1' (the default), 'sin2', 'sin3' -----------------------
AudioDeviceResamplerCreatorWithQuality<AudioDeviceSincResampler, true, 0> sSincResamplerGoodCreator(
    kSincResamplerGoodID,
    "$$$/zelaudiodevice/src/Resampler/AudioDeviceSincResampler/SincInterpolatorGood=Sinc Interpolator Good");
const AudioDeviceResamplerRegistrar sSincResamplerGoodRegistrar(&sSincResamplerGoodCreator);

AudioDeviceResamplerCreatorWithQuality<AudioDeviceSincResampler, false, 50> sSincResamplerBetterCreator(
    kSincResamplerBetterID,
    "$$$/zelaudiodevice/src/Resampler/AudioDeviceSincResampler/SincInterpolatorBetter=Sinc Interpolator Better");
const AudioDeviceResamplerRegistrar sSincResamplerBetterRegistrar(&sSincResamplerBetterCreator);

AudioDeviceResamplerCreatorWithQuality<AudioDeviceSincResampler, false, 100> sSincResamplerBestCreator(
    kSincResamplerBestID,
    "$$$/zelaudiodevice/src/Resampler/AudioDeviceSincResampler/SincInterpolatorBest=Sinc Interpolator Best");
const AudioDeviceResamplerRegistrar sSincResamplerBestRegistrar(&sSincResamplerBestCreator);

}  // namespace
}  // namespace zelaudiodevice
