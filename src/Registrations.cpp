// The library's static registrations: resampler creators and device classes, registered while
// the library loads, before any host call. This file alone fixes their order, which is the order
// of every list made from them (the console's resampler list, the class list and what follows
// from it): the entries run from top to bottom, so insert a new one at its place in the list.
// Each registry is made on first use, so no registration depends on the order of other files.

#include "MultiAudioDeviceClass.h"
#include "NullAudioDevice.h"
#include "Resampler/AudioDeviceLinearResampler.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Resampler/AudioDeviceSincResampler.h"
#include "win/asio/AsioAudioDeviceClass.h"
#include "win/mme/MMEAudioDeviceClass.h"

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

// ---- The ASIO class, first in the class list, not the default: its settings keys, then its creator
const zelcore::utility::String kAsioInputDeviceUIDKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.inputdeviceuid");
const zelcore::utility::String kAsioInputDeviceNameKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.inputdevicename");
const zelcore::utility::String kAsioOutputDeviceUIDKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.outputdeviceuid");
const zelcore::utility::String kAsioOutputDeviceNameKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.outputdevicename");
const zelcore::utility::String kAsioMasterDeviceKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.masterdevice");
const zelcore::utility::String kAsioSampleRateKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.samplerate");
const zelcore::utility::String kAsioIOBlockSizeKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.ioblocksize");
const zelcore::utility::String kAsioMinIOBlockSizeKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.min.ioblocksize");
const zelcore::utility::String kAsioMaxIOBlockSizeKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.max.ioblocksize");
const zelcore::utility::String kAsioNumSampleRatesKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.numsamplerates");
const zelcore::utility::String kAsioSampleRateValueKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.asio.srvalue");

namespace {

AudioDeviceClassCreator<AsioAudioDeviceClass, false> sAsioClassCreator;
const AudioDeviceClassRegistration sAsioClassRegistration(&sAsioClassCreator);

// ---- The null class, second in the class list (after ASIO), not the default ------------------
// The registry never deletes a creator: each lives here, as long as the library.
AudioDeviceClassCreator<NullAudioDeviceClass, false> sNullClassCreator;
const AudioDeviceClassRegistration sNullClassRegistration(&sNullClassCreator);

}  // namespace

// ---- The MME class, third: its settings keys, then its creator, marking it as the default class
const zelcore::utility::String kMMEInputDeviceUIDKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.inputdeviceuid");
const zelcore::utility::String kMMEInputDeviceNameKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.inputdevicename");
const zelcore::utility::String kMMEOutputDeviceUIDKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.outputdeviceuid");
const zelcore::utility::String kMMEOutputDeviceNameKey =
    zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.outputdevicename");
const zelcore::utility::String kMMEMasterDeviceKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.masterdevice");
const zelcore::utility::String kMMESampleRateKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.samplerate");
const zelcore::utility::String kMMELatencyKey = zelcore::utility::AsciiToUTF16("tbe.io.audio.mme.latency");

namespace {

AudioDeviceClassCreator<MMEAudioDeviceClass, true> sMMEClassCreator;
const AudioDeviceClassRegistration sMMEClassRegistration(&sMMEClassCreator);

// ---- The stacked class, last of the four; its registrar records the class it makes -----------
MultiAudioDeviceClassRegistrar sMultiClassRegistrar;
const AudioDeviceClassRegistration sMultiClassRegistration(&sMultiClassRegistrar);

}  // namespace
}  // namespace zelaudiodevice
