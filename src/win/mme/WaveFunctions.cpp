/*
 * Answers questions about wave devices and does the format arithmetic that the wrappers rely on.
 * The builders fill in format descriptions, GetWaveFormatIndex reduces one to a small index, and
 * GetNumWaveBuffers and WaveFramesToMs convert between milliseconds and buffers. Devices are
 * addressed by number and are opened only by the two test opens. GUIDs and rate ranges have two
 * sources, and the second is asked only when the first has no answer.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Wave.h"
#include "win/WindowsIds.h"
#include "win/mme/DirectSoundHelper.h"
#include "zelaudiodevice/CoreAudioSupport.h"

namespace zelaudiodevice {

namespace {

bool IsSameGuid(const GUID& a, const GUID& b)
{
    // GUID is 16 bytes without padding, so comparing raw memory compares exactly its fields.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// One rate that a caps format flag stands for, mono and stereo.
struct CapsRateFlag {
    // Each rate has two entries in the table, one for 8-bit and one for 16-bit samples; either one
    // is enough to report the rate.
    DWORD mono;
    DWORD stereo;
    std::uint32_t rate;
};

// The standard caps flags, in order of rate.
constexpr CapsRateFlag kCapsRateFlags[] = {
    {WAVE_FORMAT_1M08, WAVE_FORMAT_1S08, 11025},   {WAVE_FORMAT_1M16, WAVE_FORMAT_1S16, 11025},
    {WAVE_FORMAT_2M08, WAVE_FORMAT_2S08, 22050},   {WAVE_FORMAT_2M16, WAVE_FORMAT_2S16, 22050},
    {WAVE_FORMAT_4M08, WAVE_FORMAT_4S08, 44100},   {WAVE_FORMAT_4M16, WAVE_FORMAT_4S16, 44100},
    {WAVE_FORMAT_48M08, WAVE_FORMAT_48S08, 48000}, {WAVE_FORMAT_48M16, WAVE_FORMAT_48S16, 48000},
    {WAVE_FORMAT_96M08, WAVE_FORMAT_96S08, 96000}, {WAVE_FORMAT_96M16, WAVE_FORMAT_96S16, 96000},
};

// The format of the test opens: 44100 Hz, 16 bits, stereo PCM.
WAVEFORMATEX TestOpenFormat()
{
    // The arguments after the rate are channels and bytes per sample, which gives 4 bytes per
    // frame and 176400 bytes per second.
    return BuildWaveFormat(44100, 2, 2, false);
}

// The device number as the handle argument of waveInMessage / waveOutMessage.
template <class Handle>
Handle DeviceNumberAsHandle(UINT_PTR deviceID)
{
    // The messages accept a device number in place of an open handle, so a device can be queried
    // without opening it.
    return reinterpret_cast<Handle>(deviceID);
}

// `device` is a number, not a handle; what `first` and `second` mean depends on the message, and
// here they carry pointers to the caller's locals or a size in bytes.
MMRESULT WaveMessage(bool isInput, UINT_PTR device, UINT message, DWORD_PTR first, DWORD_PTR second)
{
    if (isInput)
        return waveInMessage(DeviceNumberAsHandle<HWAVEIN>(device), message, first, second);
    return waveOutMessage(DeviceNumberAsHandle<HWAVEOUT>(device), message, first, second);
}

// Opens the device in the test format with no callback and closes it again.
template <class Handle, class Open, class Close>
bool TestOpen(unsigned long deviceID, Open open, Close close)
{
    const WAVEFORMATEX format = TestOpenFormat();
    Handle handle = nullptr;
    // Any failure gives false, so a device that is merely in use looks the same as one that cannot
    // play or record this format.
    if (open(&handle, static_cast<UINT>(deviceID), &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return false;
    close(handle);
    return true;
}

// Reads the caps record of one direction into a zeroed copy; `caps` is written only on success.
template <class Caps, class GetCaps>
MMRESULT ReadDeviceCaps(unsigned long deviceID, Caps& caps, GetCaps getCaps)
{
    Caps read;
    std::memset(&read, 0, sizeof read);
    // The size passed is that of the deduced type, so the input and output records each report
    // their own length.
    const MMRESULT result = getCaps(deviceID, &read, sizeof read);
    if (result == MMSYSERR_NOERROR)
        caps = read;
    return result;
}

}  // namespace

ErrorCode ErrorCodeFromWaveResult(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_ALLOCATED:
        return kMMEDeviceAlreadyAllocated;
    case WAVERR_BADFORMAT:
        return kMMEDeviceBadWaveFormat;
    // Success would land here too and come out as an error, so the result has to be checked before
    // the call.
    default:
        return kMMEDeviceGenericError;
    }
}

// The width alone decides up to 24 bits. At 32 bits integer and float samples have the same size,
// so the tag decides, and for an extensible format the subformat does. A zeroed format has 0 bits
// and gives -1.
int GetWaveFormatIndex(const WAVEFORMATEXTENSIBLE& format)
{
    switch (format.Format.wBitsPerSample) {
    case 8:
        return kWaveFormat8Bit;
    case 16:
        return kWaveFormat16Bit;
    case 24:
        return kWaveFormat24Bit;
    case 32:
        switch (format.Format.wFormatTag) {
        case WAVE_FORMAT_PCM:
            return kWaveFormat32BitInt;
        case WAVE_FORMAT_IEEE_FLOAT:
            return kWaveFormat32BitFloat;
        case WAVE_FORMAT_EXTENSIBLE:
            // SubFormat is read only under the extensible tag; a plain format does not carry one.
            // A subformat other than float counts as integer.
            return IsSameGuid(format.SubFormat, ids::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? kWaveFormat32BitFloat
                                                                                      : kWaveFormat32BitInt;
        default:
            return -1;
        }
    default:
        return -1;
    }
}

// For 48000 Hz, 6 channels and 4-byte float this gives 24 bytes per frame, 1152000 bytes per
// second, 32 bits and channel mask 0x3F.
WAVEFORMATEXTENSIBLE BuildWaveFormatExtensible(std::uint32_t sampleRate, std::uint32_t channels,
                                               std::uint32_t bytesPerSample, bool isFloat)
{
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof format);
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = static_cast<WORD>(channels);
    format.Format.nSamplesPerSec = sampleRate;
    format.Format.nBlockAlign = static_cast<WORD>(bytesPerSample * channels);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * sampleRate;
    format.Format.wBitsPerSample = static_cast<WORD>(8 * bytesPerSample);
    format.Samples.wValidBitsPerSample = format.Format.wBitsPerSample;
    // Counts only the bytes that follow the basic structure: 40 - 18 = 22.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    // One speaker bit per channel from the lowest up; a shift by 32 or more is undefined.
    constexpr std::uint32_t kMaskBits = 32;
    format.dwChannelMask = channels >= kMaskBits ? 0xFFFFFFFFu : (std::uint32_t{1} << channels) - 1;
    // Float is honoured only with 4-byte samples; at other widths the flag is ignored and the
    // format is PCM.
    format.SubFormat =
        isFloat && bytesPerSample == 4 ? ids::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : ids::KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

WAVEFORMATEX BuildWaveFormat(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bytesPerSample,
                             bool isFloat)
{
    WAVEFORMATEX format;
    std::memset(&format, 0, sizeof format);
    // Unlike the extensible builder, this one takes the flag as given, whatever the width, so the
    // caller must pair float with 4 bytes.
    format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = static_cast<WORD>(8 * bytesPerSample);
    format.nBlockAlign = static_cast<WORD>(bytesPerSample * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * sampleRate;
    // No extension follows the structure, even when it is stored as the first member of a
    // WAVEFORMATEXTENSIBLE.
    format.cbSize = 0;
    return format;
}

// At 44100 Hz, 16-bit stereo and 512 frames a buffer takes 2048 bytes. A latency of 100 ms is
// 17640 bytes, or 8.6 buffers, so the answer is 9; 10 ms needs less than one buffer and the answer
// is still 2.
int GetNumWaveBuffers(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bytesPerSample,
                      std::uint32_t framesPerBuffer, double latency)
{
    // The two products are 32-bit quantities; one that does not fit, or a count that is not a
    // finite int, gives no count rather than a wrapped or undefined one.
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t bytesPerSecond = std::uint64_t{sampleRate} * channels * bytesPerSample;
    const std::uint64_t bytesPerBuffer = std::uint64_t{channels} * bytesPerSample * framesPerBuffer;
    // The test for an empty buffer also keeps the division below from dividing by zero.
    if (bytesPerSecond > kMax32 || bytesPerBuffer > kMax32 || bytesPerBuffer == 0)
        return 0;
    const double n =
        std::ceil((static_cast<double>(bytesPerSecond) / 1000.0) * latency / static_cast<double>(bytesPerBuffer));
    // Written as a negated comparison because every comparison with a NaN is false; `n > max`
    // would let a NaN through to the cast, which is undefined for it.
    if (!(n <= static_cast<double>(std::numeric_limits<int>::max())))  // also not a number
        return 0;
    // n is already whole, so below 3 means 2 or less; a zero or negative latency ends up here as
    // well.
    return n < 3 ? 2 : static_cast<int>(n);
}

double WaveFramesToMs(const WAVEFORMATEX& format, std::uint32_t frames)
{
    const double channels = format.nChannels;
    const double bytes = format.wBitsPerSample / 8;
    const double rate = format.nSamplesPerSec;
    // Channels and bytes cancel out, leaving frames * 1000 / rate: 512 frames at 44100 Hz last
    // about 11.6 ms. The format must have a non-zero rate, channel count and width of at least 8
    // bits.
    return (channels * bytes * frames) / ((rate * channels * bytes) / 1000.0);
}

bool GetWaveDeviceInterfaceName(unsigned long deviceID, bool isInput, zelcore::utility::String& name)
{
    // An allocation or conversion that throws becomes the same false as a failed message, so
    // callers have one failure to handle.
    try {
        ULONG size = 0;
        if (WaveMessage(isInput, deviceID, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0) !=
            MMSYSERR_NOERROR)
            return false;
        // Twice the bytes asked for, and one unit more, so that the text always ends in a zero.
        std::vector<WCHAR> buffer(std::size_t{size} + 1, 0);
        // `size` is in bytes while the vector counts WCHARs: for 100 bytes the driver fills at
        // most 50 of 101 units, and the rest stay zero.
        if (WaveMessage(isInput, deviceID, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(buffer.data()),
                        size) != MMSYSERR_NOERROR)
            return false;
        name = zelcore::utility::String(zelwin32::Utf16(buffer.data()));
        return true;
    } catch (...) {
        return false;
    }
}

bool GetWaveDeviceGUID(unsigned long deviceID, bool isInput, zelcore::utility::String& guid)
{
    if (support::GetAudioEndpointDeviceGUID(deviceID, isInput, guid))
        return true;
    return DirectSoundHelper::Instance()->GetDeviceGUID(deviceID, isInput, guid);
}

MMRESULT GetWaveDeviceSampleRateRange(unsigned long deviceID, bool isInput, std::uint32_t& minRate,
                                      std::uint32_t& maxRate)
{
    unsigned long continuousMin = 0;
    unsigned long continuousMax = 0;
    // A range from DirectSound is taken as it is; the caps flags, which name only five fixed
    // rates, are the fallback.
    if (DirectSoundHelper::Instance()->GetSampleRateRange(deviceID, isInput, continuousMin, continuousMax)) {
        minRate = static_cast<std::uint32_t>(continuousMin);
        maxRate = static_cast<std::uint32_t>(continuousMax);
        return MMSYSERR_NOERROR;
    }

    DWORD formats = 0;
    WORD channels = 0;
    if (isInput) {
        WAVEINCAPSW caps;
        const MMRESULT result = WaveIn::GetDeviceCaps(deviceID, caps);
        if (result != MMSYSERR_NOERROR)
            return result;
        formats = caps.dwFormats;
        channels = caps.wChannels;
    } else {
        WAVEOUTCAPSW caps;
        const MMRESULT result = WaveOut::GetDeviceCaps(deviceID, caps);
        if (result != MMSYSERR_NOERROR)
            return result;
        formats = caps.dwFormats;
        channels = caps.wChannels;
    }

    // Depends on the table being sorted by rate: the first match sets the minimum and each later
    // match raises the maximum. A stereo device with the flags for 22050 and 48000 gives 22050 to
    // 48000. When no flag matches, both outputs keep the caller's values and the result is still
    // success, so callers should set them beforehand.
    bool found = false;
    for (const CapsRateFlag& entry : kCapsRateFlags) {
        // The mono flags are used only for a device with exactly one channel; any other count is
        // judged by its stereo flags.
        const DWORD flag = channels == 1 ? entry.mono : entry.stereo;
        if ((formats & flag) == 0)
            continue;
        if (!found)
            minRate = entry.rate;
        maxRate = entry.rate;
        found = true;
    }
    return MMSYSERR_NOERROR;
}

bool TestOpenWaveOut(unsigned long deviceID)
{
    return TestOpen<HWAVEOUT>(deviceID, waveOutOpen, waveOutClose);
}

bool TestOpenWaveIn(unsigned long deviceID)
{
    return TestOpen<HWAVEIN>(deviceID, waveInOpen, waveInClose);
}

UINT GetNumWaveDevices(bool isInput)
{
    // Device numbers run from 0 to one less than this count.
    return isInput ? waveInGetNumDevs() : waveOutGetNumDevs();
}

MMRESULT GetPreferredWaveDeviceID(bool isInput, unsigned long& id)
{
    DWORD device = 0;
    DWORD statusFlags = 0;
    // WAVE_MAPPER stands in for a device number because the question goes to the mapper, not to
    // one device. The message fills in both values; the status flags are not passed on.
    const MMRESULT result =
        WaveMessage(isInput, static_cast<UINT_PTR>(WAVE_MAPPER), DRVM_MAPPER_PREFERRED_GET,
                    reinterpret_cast<DWORD_PTR>(&device), reinterpret_cast<DWORD_PTR>(&statusFlags));
    if (result == MMSYSERR_NOERROR)
        id = device;
    return result;
}

MMRESULT WaveIn::GetDeviceCaps(unsigned long deviceID, WAVEINCAPSW& caps)
{
    return ReadDeviceCaps(deviceID, caps, waveInGetDevCapsW);
}

MMRESULT WaveOut::GetDeviceCaps(unsigned long deviceID, WAVEOUTCAPSW& caps)
{
    return ReadDeviceCaps(deviceID, caps, waveOutGetDevCapsW);
}

}  // namespace zelaudiodevice
