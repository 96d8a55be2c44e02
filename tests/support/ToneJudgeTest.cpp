// The tone judge passes a clean tone, and names each fault planted in one.
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ToneJudge.h"

namespace zelaudiodevice::test {
namespace {

constexpr double kRate = 48000.0;
constexpr double kFrequency = 440.0;
// Equals the default amplitude in ToneExpectation. The tests pass no amplitude to the judge, so
// moving one by more than the 0.01 tolerance without the other turns clean tones into wrong
// amplitudes.
constexpr double kAmplitude = 0.2;

struct Tone {
    double rate = kRate;
    double frequency = kFrequency;
    double amplitude = kAmplitude;
    double phase = 0.0;
    double seconds = 2.0;
    double leadSeconds = 0.0;  // silence before the tone
    double noise = 0.0;        // standard deviation of added noise, full scale 1
};

// Silence of the lead's length is added after the tone too, so with a lead the judge has to find
// both ends. The seed is fixed, so a noisy tone has the same samples on every run.
std::vector<float> Make(const Tone& tone)
{
    const auto lead = static_cast<std::size_t>(tone.leadSeconds * tone.rate);
    const auto length = static_cast<std::size_t>(tone.seconds * tone.rate);
    std::vector<float> out(lead + length + lead, 0.0f);
    std::mt19937 generator(5);
    // A normal distribution needs a deviation above zero, so 1.0 stands in when no noise is asked
    // for, and is then never drawn from.
    std::normal_distribution<double> noise(0.0, tone.noise > 0.0 ? tone.noise : 1.0);
    for (std::size_t i = 0; i < length; ++i)
        out[lead + i] = static_cast<float>(
            tone.amplitude *
            std::sin(2.0 * std::numbers::pi * tone.frequency * static_cast<double>(i) / tone.rate + tone.phase));
    if (tone.noise > 0.0)
        for (float& sample : out)
            sample += static_cast<float>(noise(generator));
    return out;
}

TEST(ToneJudge, PassesACleanToneAndFitsIt)
{
    struct Case {
        Tone tone;
    };
    const Case cases[] = {
        {{}},
        {{.rate = 44100.0, .phase = 1.0, .leadSeconds = 0.123}},
        {{.rate = 32000.0, .phase = 2.5, .leadSeconds = 0.3, .noise = 1e-5}},  // -100 dB, as a resampler leaves
        {{.rate = 96000.0, .phase = 4.0, .seconds = 1.0, .leadSeconds = 0.01, .noise = 1e-5}},
    };
    for (const Case& c : cases) {
        // The rates differ from case to case, so the rate is enough to tell which one failed.
        SCOPED_TRACE(c.tone.rate);
        const std::vector<float> samples = Make(c.tone);
        const ToneVerdict verdict = ExpectCleanTone(samples, c.tone.rate, kFrequency);
        EXPECT_NEAR(verdict.frequency, kFrequency, 0.01);
        EXPECT_NEAR(verdict.amplitude, kAmplitude, 0.001);
        // Two samples of slack, and 0.5 ms more at phase 0: that sine climbs from zero, so its
        // first loud sample comes a little after its true start.
        EXPECT_NEAR(verdict.beginSeconds, c.tone.leadSeconds, 2.0 / c.tone.rate + (c.tone.phase == 0.0 ? 0.0005 : 0));
        EXPECT_NEAR(verdict.endSeconds, c.tone.leadSeconds + c.tone.seconds, 0.001);
        // The phase is told at the first loud sample, so it is only near the planted one.
        if (c.tone.phase > 0.5) {
            // One sample at 44100 Hz is 2π·440/44100 = 0.063 radians, so a phase told even one
            // sample late would miss. The planted 4.0 also needs phases given from 0 to 2π: the
            // same angle as -2.28 would fail.
            EXPECT_NEAR(verdict.phase, c.tone.phase, 0.02);
        }
    }
}

enum class Plant { kGap, kClick, kRepeatedBlock, kDroppedBlock, kWrongFrequency, kWrongAmplitude, kStep };

std::vector<float> Planted(Plant plant)
{
    Tone tone;
    if (plant == Plant::kWrongFrequency)
        tone.frequency = 443.0;
    if (plant == Plant::kWrongAmplitude)
        tone.amplitude = 0.25;
    std::vector<float> samples = Make(tone);
    const auto at = static_cast<std::ptrdiff_t>(1.234 * kRate);
    constexpr std::ptrdiff_t kBlock = 256;  // 2.35 periods: a whole number of periods cannot be seen
    switch (plant) {
    case Plant::kGap:
        // 240 zeros are 5 ms or 2.2 periods, well over the quarter period at which silence becomes
        // a gap.
        std::fill(samples.begin() + at, samples.begin() + at + 240, 0.0f);
        break;
    case Plant::kClick:
        // Half the amplitude, where the judge's limit is 0.05 of it, or 0.01.
        samples[static_cast<std::size_t>(at)] += 0.1f;
        break;
    case Plant::kStep:
        // The offset stays on to the end of the tone, unlike the single sample of kClick.
        for (auto i = samples.begin() + at; i != samples.end(); ++i)
            *i += 0.05f;
        break;
    case Plant::kRepeatedBlock: {
        // The block is copied out first, because insert may not take its source from the vector it
        // is growing. The tone then falls back by 256·440/48000 = 2.35 periods, which shows as
        // 0.35 of a period or 2.2 radians, far over the 0.1 allowed.
        const std::vector<float> block(samples.begin() + at - kBlock, samples.begin() + at);
        samples.insert(samples.begin() + at, block.begin(), block.end());
        break;
    }
    case Plant::kDroppedBlock:
        samples.erase(samples.begin() + at, samples.begin() + at + kBlock);
        break;
    case Plant::kWrongFrequency:
    case Plant::kWrongAmplitude:
        break;
    }
    return samples;
}

TEST(ToneJudge, NamesEachPlantedFault)
{
    struct Case {
        Plant plant;
        ToneFault fault;
        const char* named;
        // False for frequency and amplitude, which are wrong over the whole tone and so have no
        // place to check.
        bool placed;  // found at the planted place
    };
    const Case cases[] = {
        {Plant::kGap, ToneFault::kGap, "gap", true},
        {Plant::kClick, ToneFault::kClick, "click", true},
        {Plant::kRepeatedBlock, ToneFault::kBlockJump, "repeated or dropped block", true},
        {Plant::kDroppedBlock, ToneFault::kBlockJump, "repeated or dropped block", true},
        {Plant::kWrongFrequency, ToneFault::kWrongFrequency, "wrong frequency", false},
        {Plant::kWrongAmplitude, ToneFault::kWrongAmplitude, "wrong amplitude", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const std::vector<float> samples = Planted(c.plant);
        const ToneVerdict verdict = JudgeTone(samples, kRate, kFrequency);
        // Fatal, so that findings.front() below is not reached with an empty list.
        ASSERT_FALSE(verdict.Clean());
        EXPECT_TRUE(verdict.Has(c.fault)) << verdict.Describe();
        // One planted fault must give one finding: the edges of a gap, say, may not be listed as
        // clicks as well.
        EXPECT_EQ(verdict.findings.size(), 1u) << verdict.Describe();
        EXPECT_NE(verdict.Describe().find(c.named), std::string::npos) << verdict.Describe();
        if (c.placed) {
            EXPECT_NEAR(verdict.findings.front().atSeconds, 1.234, 0.01) << verdict.Describe();
            EXPECT_NE(verdict.Describe().find("1.23"), std::string::npos) << verdict.Describe();
        }
    }
}

TEST(ToneJudge, AStepInTheSignalIsAClick)
{
    // The number of findings is left open here, and only the first has to lie at the step.
    const ToneVerdict verdict = JudgeTone(Planted(Plant::kStep), kRate, kFrequency);
    EXPECT_TRUE(verdict.Has(ToneFault::kClick)) << verdict.Describe();
    EXPECT_NEAR(verdict.findings.front().atSeconds, 1.234, 0.01) << verdict.Describe();
}

TEST(ToneJudge, AToneFullOfClicksIsStillFittedAsItsTone)
{
    // Every 50th sample turned over: the zero crossings count far more than 440 Hz.
    std::vector<float> samples = Make({.seconds = 2.0});
    // 96000 samples give 1920 turned over, and one near a peak lands 0.4 away from the sine.
    for (std::size_t at = 0; at < samples.size(); at += 50)
        samples[at] = -samples[at];
    const ToneVerdict verdict = JudgeTone(samples, kRate, kFrequency);
    EXPECT_TRUE(verdict.Has(ToneFault::kClick)) << verdict.Describe();
    EXPECT_FALSE(verdict.Has(ToneFault::kWrongFrequency)) << verdict.Describe();
    EXPECT_FALSE(verdict.Has(ToneFault::kWrongAmplitude)) << verdict.Describe();
    // With so many clicks the list must reach its limit, and the rest must be counted rather than
    // lost without a word.
    EXPECT_GT(verdict.moreFindings, 0) << verdict.Describe();
}

TEST(ToneJudge, ReportsAFailureAtTheCallersLine)
{
    const std::vector<float> samples = Planted(Plant::kGap);
    // Catches the failure that ExpectCleanTone adds, so this test passes only if there is exactly
    // one and its text holds these words. The fit must therefore still read 440.00 Hz at 0.200
    // with the gap inside the tone.
    EXPECT_NONFATAL_FAILURE(ExpectCleanTone(samples, kRate, kFrequency), "not a clean tone: 440.00 Hz at 0.200");
}

TEST(ToneJudge, SilenceAndShortTonesAreNoTone)
{
    const std::vector<float> silence(48000, 0.0f);
    EXPECT_TRUE(JudgeTone(silence, kRate, kFrequency).Has(ToneFault::kNoTone));
    // The 10 ms skipped at either end use up all of these 20 ms, leaving nothing to judge.
    const std::vector<float> blip = Make({.seconds = 0.02});
    EXPECT_TRUE(JudgeTone(blip, kRate, kFrequency).Has(ToneFault::kTooShort));
    const std::vector<float> second = Make({.seconds = 1.0});
    // A flawless tone still fails when it is shorter than the caller asked for.
    EXPECT_TRUE(JudgeTone(second, kRate, kFrequency, {.minSeconds = 5.0}).Has(ToneFault::kTooShort));
}

TEST(ToneJudge, SettlingTimeIsLeftOut)
{
    // A recording whose first 0.2 s wobble in level, as while two clocks settle.
    std::vector<float> samples = Make({.seconds = 2.0});
    // The level swings between 0.7 and 1.3 about every 65 ms, beyond the 0.1 change allowed to a
    // window.
    for (std::size_t i = 0; i < 9600; ++i)
        samples[i] *= static_cast<float>(1.0 + 0.3 * std::sin(static_cast<double>(i) / 500.0));
    EXPECT_FALSE(JudgeTone(samples, kRate, kFrequency).Clean());
    // The wobble ends at 0.2 s, so skipping 0.25 s leaves only the steady part.
    ExpectCleanTone(samples, kRate, kFrequency, {.settleSeconds = 0.25});
}

TEST(ToneJudge, ChannelOfPicksOneChannel)
{
    const std::vector<float> frames = {1, 10, 2, 20, 3, 30};
    EXPECT_EQ(ChannelOf(frames, 2, 1), (std::vector<float>{10, 20, 30}));
    // Channels count from zero, so channel 2 of 2 does not exist and gives an empty result.
    EXPECT_TRUE(ChannelOf(frames, 2, 2).empty());
}

}  // namespace
}  // namespace zelaudiodevice::test
