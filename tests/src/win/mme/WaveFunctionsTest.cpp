// The free wave functions that need no device; they run the same on Windows and natively.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "win/WindowsIds.h"
#include "win/mme/Wave.h"

namespace zelaudiodevice {
namespace {

// The first two results keep codes of their own. A general error and a memory shortage both become
// the generic code, so the code alone no longer tells them apart.
TEST(WaveFunctions, WaveResultsMapToTheirErrorCodes)
{
    EXPECT_EQ(ErrorCodeFromWaveResult(MMSYSERR_ALLOCATED), kMMEDeviceAlreadyAllocated);
    EXPECT_EQ(ErrorCodeFromWaveResult(WAVERR_BADFORMAT), kMMEDeviceBadWaveFormat);
    EXPECT_EQ(ErrorCodeFromWaveResult(MMSYSERR_ERROR), kMMEDeviceGenericError);
    EXPECT_EQ(ErrorCodeFromWaveResult(MMSYSERR_NOMEM), kMMEDeviceGenericError);
}

TEST(WaveFunctions, FormatIndexFollowsWidthAndThenTagAndSubformat)
{
    // At 32 bits the tag separates integer from float, and under the extensible tag the subformat
    // does. A width or tag without an index gives -1.
    struct Case {
        WORD tag;
        WORD bits;
        bool floatSubformat;
        int index;
    };
    const Case cases[] = {
        {WAVE_FORMAT_PCM, 8, false, kWaveFormat8Bit},
        {WAVE_FORMAT_PCM, 16, false, kWaveFormat16Bit},
        {WAVE_FORMAT_EXTENSIBLE, 24, false, kWaveFormat24Bit},
        {WAVE_FORMAT_PCM, 32, false, kWaveFormat32BitInt},
        {WAVE_FORMAT_IEEE_FLOAT, 32, false, kWaveFormat32BitFloat},
        {WAVE_FORMAT_EXTENSIBLE, 32, false, kWaveFormat32BitInt},
        {WAVE_FORMAT_EXTENSIBLE, 32, true, kWaveFormat32BitFloat},
        {0x0055, 32, false, -1},  // another tag
        {WAVE_FORMAT_EXTENSIBLE, 20, false, -1},
        {WAVE_FORMAT_PCM, 0, false, -1},
    };
    for (const Case& c : cases) {
        WAVEFORMATEXTENSIBLE format;
        // Zeroing gives the fields that no case sets, such as rate and channel mask, a defined
        // value, so the index depends on the three fields below.
        std::memset(&format, 0, sizeof format);
        format.Format.wFormatTag = c.tag;
        format.Format.wBitsPerSample = c.bits;
        // The plain float case gets the PCM subformat here and still expects the float index: for
        // a plain tag the subformat must not count.
        format.SubFormat = c.floatSubformat ? ids::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : ids::KSDATAFORMAT_SUBTYPE_PCM;
        EXPECT_EQ(GetWaveFormatIndex(format), c.index) << "tag " << c.tag << ", " << c.bits << " bits";
    }
}

TEST(WaveFunctions, ExtensibleFormatDescribesTheSamplesAndOneSpeakerPerChannel)
{
    // Asks for float at 3 bytes a sample. One block is 6 channels * 3 bytes = 18 bytes, and a
    // second is 18 * 96000 = 1728000 bytes.
    const WAVEFORMATEXTENSIBLE f = BuildWaveFormatExtensible(96000, 6, 3, true);
    EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(f.Format.nChannels, 6);
    EXPECT_EQ(f.Format.nSamplesPerSec, 96000u);
    EXPECT_EQ(f.Format.nBlockAlign, 18);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 18u * 96000u);
    EXPECT_EQ(f.Format.wBitsPerSample, 24);
    EXPECT_EQ(f.Samples.wValidBitsPerSample, 24);
    // The extension adds 2 bytes for the valid bits, 4 for the channel mask and 16 for the
    // subformat GUID.
    EXPECT_EQ(f.Format.cbSize, 22);
    // One bit per channel from the lowest up: (1 << 6) - 1 = 0x3F.
    EXPECT_EQ(f.dwChannelMask, 0x3Fu);
    EXPECT_TRUE(f.SubFormat == ids::KSDATAFORMAT_SUBTYPE_PCM) << "float is only for 4 bytes";
    EXPECT_EQ(GetWaveFormatIndex(f), kWaveFormat24Bit);

    const WAVEFORMATEXTENSIBLE floats = BuildWaveFormatExtensible(48000, 2, 4, true);
    EXPECT_TRUE(floats.SubFormat == ids::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(GetWaveFormatIndex(floats), kWaveFormat32BitFloat);
    EXPECT_EQ(GetWaveFormatIndex(BuildWaveFormatExtensible(48000, 2, 4, false)), kWaveFormat32BitInt);
}

TEST(WaveFunctions, ChannelMaskIsDefinedForThirtyTwoChannelsAndMore)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so counts from 32 up cannot
    // simply use (1 << channels) - 1; they expect every bit set. 31 is the last count that leaves
    // a bit clear.
    const struct {
        std::uint32_t channels;
        DWORD mask;
    } cases[] = {{1, 0x1u}, {2, 0x3u}, {31, 0x7FFFFFFFu}, {32, 0xFFFFFFFFu}, {33, 0xFFFFFFFFu}, {64, 0xFFFFFFFFu}};
    for (const auto& c : cases)
        EXPECT_EQ(BuildWaveFormatExtensible(48000, c.channels, 2, false).dwChannelMask, c.mask) << c.channels;
}

TEST(WaveFunctions, PlainFormatHasNoExtension)
{
    // 2 channels * 2 bytes make a 4-byte block, and 4 * 44100 = 176400 bytes a second.
    const WAVEFORMATEX pcm = BuildWaveFormat(44100, 2, 2, false);
    EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm.nChannels, 2);
    EXPECT_EQ(pcm.nSamplesPerSec, 44100u);
    EXPECT_EQ(pcm.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(pcm.nBlockAlign, 4);
    EXPECT_EQ(pcm.wBitsPerSample, 16);
    EXPECT_EQ(pcm.cbSize, 0);
    // Without a subformat field, the tag itself has to say that the samples are float.
    EXPECT_EQ(BuildWaveFormat(48000, 1, 4, true).wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
}

TEST(WaveFunctions, BufferCountCoversTheLatencyWithAtLeastTwoBuffers)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The count is the latency divided by the length of one buffer, rounded up. At 44100 Hz, 1024
    // frames last 23.22 ms and 200 / 23.22 = 8.6, so 9. At 48000 Hz they last 21.33 ms; 64 ms is
    // exactly 3 of them, and rounding noise must not make it 4. A result of 0 means that no usable
    // count exists, which is distinct from the minimum of 2.
    const struct {
        std::uint32_t rate, channels, bytes, frames;
        double latency;
        int count;
    } cases[] = {
        {44100, 2, 2, 1024, 200.0, 9},
        {48000, 2, 2, 1024, 200.0, 10},  // ceil(9.375)
        {44100, 2, 2, 1024, 10.0, 2},
        {44100, 2, 2, 1024, 0.0, 2},
        {44100, 2, 2, 1024, -50.0, 2},
        {48000, 2, 2, 1024, 64.0, 3},  // exactly 3
        // No count for what would overflow or is not a number.
        {48000, 2, 2, 1024, nan, 0},
        {48000, 2, 2, 1024, inf, 0},
        {48000, 2, 2, 1024, 1e300, 0},
        {4000000000u, 2, 4, 1024, 200.0, 0},   // the byte rate does not fit in 32 bits
        {48000, 2, 4, 0x40000000u, 200.0, 0},  // nor does the buffer
        {48000, 2, 2, 0, 200.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetNumWaveBuffers(c.rate, c.channels, c.bytes, c.frames, c.latency), c.count)
            << c.rate << " Hz, " << c.frames << " frames, " << c.latency << " ms";
}

TEST(WaveFunctions, FramesToMsUsesTheFormatsRate)
{
    // 1024 / 44100 * 1000 = 23.2199 to four places, hence the tolerance. The next line divides
    // evenly, and its 6 channels and 4 bytes do not change the time.
    EXPECT_NEAR(WaveFramesToMs(BuildWaveFormat(44100, 2, 2, false), 1024), 23.2199, 1e-4);
    EXPECT_DOUBLE_EQ(WaveFramesToMs(BuildWaveFormat(48000, 6, 4, true), 480), 10.0);
}

}  // namespace
}  // namespace zelaudiodevice
