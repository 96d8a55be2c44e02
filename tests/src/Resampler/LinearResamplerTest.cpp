/*
 * Checks the linear resampler's buffer sizes, timing and streaming with short hand-computed inputs
 * and longer signals. Most tests run the shared Convert helper, which feeds the input in calls of
 * given sizes and joins what each call leaves in the resampler's own output buffer. Comparing runs
 * over different splits shows whether the position and the last input frame carry over from call
 * to call.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "Resampler/AudioDeviceLinearResampler.h"
#include "ResamplerTestSupport.h"

namespace zelaudiodevice {
namespace {

using test::Convert;
using test::RandomCallSizes;
using test::SameBits;

TEST(LinearResampler, SizesItsOutputForTheLargestInput)
{
    struct Case {
        long block;
        float inputRate, outputRate;
        long capacity, maxOutputForBlock;
    };
    const Case cases[] = {
        {512, 48000.0f, 44100.0f, 514, 473},         // down: max(ceil(470.4) + 2, 512 + 2)
        {512, 44100.0f, 48000.0f, 560, 560},         // up: ceil(557.27) + 2
        {8192, 6000.0f, 192000.0f, 262146, 262146},  // the widest standard ratio: 8192 x 32 + 2
    };
    for (const Case& c : cases) {
        AudioDeviceLinearResampler resampler(static_cast<unsigned long>(c.block), c.inputRate, c.outputRate);
        EXPECT_EQ(resampler.GetOutputCapacity(), c.capacity);
        EXPECT_EQ(resampler.GetMaxOutputFrames(c.block), c.maxOutputForBlock);
        EXPECT_EQ(resampler.GetRatio(), static_cast<double>(c.inputRate) / c.outputRate);
        EXPECT_EQ(resampler.GetMaxInputFrames(), c.block);
        EXPECT_EQ(resampler.GetLatency(), 1);
        const float* buffer = resampler.GetOutputBuffer();
        EXPECT_EQ(std::count(buffer, buffer + c.capacity, 0.0f), c.capacity) << "zero-filled";
    }
}

TEST(LinearResampler, InterpolatesOneFrameBehindItsPosition)
{
    struct Case {
        float inputRate, outputRate;
        std::vector<float> input, expected;
    };
    // Position p reads input[p - 1], and position 0 reads the silence before the stream, hence the
    // leading 0. At ratio 0.5, position 1.5 lies halfway between 1 and 2 and gives 1.5; at ratio
    // 2, positions 0, 2 and 4 give 0, 2 and 4.
    const Case cases[] = {
        {22050.0f, 44100.0f, {1, 2, 3, 4}, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}},  // ratio 0.5
        {44100.0f, 22050.0f, {1, 2, 3, 4, 5, 6}, {0, 2, 4}},                       // ratio 2
    };
    for (const Case& c : cases) {
        AudioDeviceLinearResampler resampler(16, c.inputRate, c.outputRate);
        resampler.Prime();
        EXPECT_EQ(Convert(resampler, c.input, {16}), c.expected);
    }
}

TEST(LinearResampler, CarriesAStepPastTheEndOfACallIntoTheNext)
{
    // At ratio 2 the third step of the first call lands on the second call's first frame.
    AudioDeviceLinearResampler resampler(16, 44100.0f, 22050.0f);
    const std::vector<float> input = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(Convert(resampler, input, {5, 4}), (std::vector<float>{0, 2, 4, 6, 8}));
}

TEST(LinearResampler, OutputDoesNotDependOnTheSplitIntoCalls)
{
    const float ratios[][2] = {{44100.0f, 48000.0f}, {48000.0f, 44100.0f}, {44100.0f, 11025.0f}, {8000.0f, 96000.0f}};
    const std::vector<float> input = test::MakeTone(997.0, 44100.0, 0.5, 20000);
    for (const auto& rates : ratios) {
        SCOPED_TRACE(rates[0] / rates[1]);
        // One call takes the whole tone here, so the largest input must be the tone's full length,
        // not a device block.
        AudioDeviceLinearResampler whole(input.size(), rates[0], rates[1]);
        const std::vector<float> expected = Convert(whole, input, {static_cast<long>(input.size())});
        for (const unsigned seed : {1u, 2u}) {
            AudioDeviceLinearResampler split(input.size(), rates[0], rates[1]);
            // Calls of 1 to 7 frames are often shorter than one step: at 44100 to 11025 a step is
            // 4 frames, so some calls produce nothing.
            const std::vector<float> actual = Convert(split, input, RandomCallSizes(seed, 7));
            EXPECT_TRUE(SameBits(actual, expected));
        }
    }
}

TEST(LinearResampler, Makes480FramesOf441WhateverTheSplit)
{
    // The position is a sum of steps of 147/160, which is not exact in binary: the count may come
    // out one above, but the same for every split.
    const std::vector<float> input(441 * 100, 0.25f);
    std::vector<std::size_t> counts;
    for (const std::vector<long>& sizes : {std::vector<long>{441}, std::vector<long>{1}, RandomCallSizes(3, 512)}) {
        AudioDeviceLinearResampler resampler(512, 44100.0f, 48000.0f);
        counts.push_back(Convert(resampler, input, sizes).size());
    }
    // Only the first count is held to the ideal, within one frame; the other two must equal it
    // exactly.
    EXPECT_NEAR(static_cast<double>(counts[0]), 480.0 * 100, 1.0);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], counts[0]);
}

TEST(LinearResampler, ResetStartsAFreshStreamFromSilence)
{
    const std::vector<float> input = test::MakeTone(997.0, 44100.0, 0.5, 1000);
    AudioDeviceLinearResampler fresh(512, 44100.0f, 48000.0f);
    const std::vector<float> expected = Convert(fresh, input, {100});

    AudioDeviceLinearResampler resampler(512, 44100.0f, 48000.0f);
    // Calls of 333 frames leave a position in mid-stream and a last frame that is not zero, so
    // anything Reset kept would change the output below.
    Convert(resampler, input, {333});
    resampler.Reset();
    const std::vector<float> afterReset = Convert(resampler, input, {100});
    // An assertion, because front() on an empty vector is undefined.
    ASSERT_FALSE(afterReset.empty());
    EXPECT_EQ(afterReset.front(), 0.0f);
    EXPECT_EQ(afterReset, expected);
}

}  // namespace
}  // namespace zelaudiodevice
