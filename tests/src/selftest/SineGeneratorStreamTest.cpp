// The primer's tone and channel buffers. The first test must run first in its process: the
// tone's sample counter is shared by every generator and never reset.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "selftest/SineGeneratorStream.h"

namespace zelaudiodevice::test {
namespace {

constexpr long kFrames = 8192;
constexpr long kChannels = 2;
constexpr float kRate = 44100.0f;

/// Reads everything the generator's stream holds, channel by channel.
std::vector<std::vector<float>> Drain(SineGeneratorStream& tone)
{
    const boost::intrusive_ptr<AudioDeviceStream> stream = tone.GetStream();
    const long frames = stream->GetReadableFrames();
    std::vector<std::vector<float>> channels(kChannels, std::vector<float>(static_cast<std::size_t>(frames)));
    float* table[] = {channels[0].data(), channels[1].data()};
    EXPECT_EQ(stream->ReadAudio(table, kChannels, frames, false), frames);
    return channels;
}

TEST(SineGeneratorStreamTest, TheFirstBlockOfTheProcessStartsTheToneAtSampleZero)
{
    SineGeneratorStream tone(kFrames, kChannels, kRate);
    tone.Prefetch();
    const std::vector<std::vector<float>> block = Drain(tone);
    ASSERT_EQ(block[0].size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(block[0][0], 0.0f);
    EXPECT_FLOAT_EQ(block[0][1], 0.2f * std::sin(2764.6015625f / 44100.0f));
    EXPECT_NEAR(block[0][1], 0.0125297f, 1e-7f);
    EXPECT_EQ(block[0], block[1]);
    // A quarter period of 440 Hz at 44100 Hz is about 25 samples: the crest is 0.2.
    EXPECT_NEAR(block[0][25], 0.2f, 0.001f);
}

TEST(SineGeneratorStreamTest, TheRingsHoldAPowerOfTwoAndABlockIsWrittenOnlyWhenItFits)
{
    SineGeneratorStream tone(kFrames, kChannels, kRate);
    const boost::intrusive_ptr<AudioDeviceStream> stream = tone.GetStream();
    EXPECT_EQ(stream->GetRequestedBufferSize(), 3 * kFrames);
    EXPECT_FALSE(stream->IsInput());

    // Three blocks asked for, rounded up to a ring of 32768 frames, which holds one frame less:
    // after three blocks 8191 frames are free, and no fourth block is written.
    for (long block = 1; block <= 4; ++block) {
        tone.PrefetchFrames(1);
        EXPECT_EQ(stream->GetReadableFrames(), std::min(block, 3L) * kFrames) << "after block " << block;
    }
    EXPECT_EQ(stream->GetWritableFrames(), 32768 - 1 - 3 * kFrames);

    // With one frame read, a whole block fits: the ring is 32768 frames long.
    std::vector<float> left(1);
    std::vector<float> right(1);
    float* table[] = {left.data(), right.data()};
    ASSERT_EQ(stream->ReadAudio(table, kChannels, 1, false), 1);
    tone.Prefetch();
    EXPECT_EQ(stream->GetReadableFrames(), 32768 - 1);
}

TEST(SineGeneratorStreamTest, GeneratorsContinueOneTone)
{
    // Two generators in turn, each a block: the second block goes on where the first ended.
    std::vector<float> joined;
    for (int generator = 0; generator < 2; ++generator) {
        SineGeneratorStream tone(kFrames, kChannels, kRate);
        tone.Prefetch();
        const std::vector<float> block = Drain(tone)[0];
        joined.insert(joined.end(), block.begin(), block.end());
    }
    const float step = 2764.6015625f / kRate;
    // The difference between neighbouring samples never exceeds what the sine's slope allows.
    for (std::size_t i = 1; i < joined.size(); ++i)
        ASSERT_LE(std::abs(joined[i] - joined[i - 1]), 0.2f * step * 1.01f) << "at " << i;
}

TEST(SineGeneratorStreamTest, TheCounterWrapsToTheMostNegativeSample)
{
    constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kFirst = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(SineGeneratorStream::ToneSample(kLast, 1, kRate), SineGeneratorStream::ToneSample(kFirst, 0, kRate));
    EXPECT_EQ(SineGeneratorStream::ToneSample(kLast - 10, 8192, kRate),
              SineGeneratorStream::ToneSample(kFirst, 8192 - 11, kRate));
    EXPECT_EQ(SineGeneratorStream::ToneSample(0, 1, kRate), 0.2f * std::sin(2764.6015625f / kRate));
}

TEST(ChannelBuffersTest, OneZeroedBlockHoldsTheTableAndTheChannels)
{
    float** channels = nullptr;
    const ChannelBlock block = AllocateChannelBuffers(3, 100, channels);
    ASSERT_EQ(static_cast<void*>(channels), static_cast<void*>(block.get()));
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<std::byte*>(channels[i]),
                  block.get() + 3 * sizeof(float*) + static_cast<std::size_t>(i) * 100 * sizeof(float));
        for (long frame = 0; frame < 100; ++frame)
            ASSERT_EQ(channels[i][frame], 0.0f);
    }
    // The last channel ends the block: a write there stays inside it (the sanitizer would see).
    channels[2][99] = 1.0f;
}

}  // namespace
}  // namespace zelaudiodevice::test
