/*
 * Checks the polyphase sinc converter on two levels: the engine, with its filter length, rates and
 * table, and the resampler that wraps it for callers. The engine is compared bit for bit with a
 * plain model that keeps one filter row per phase, then across call splits, resets, failed
 * allocations and two ways of counting frames. Parameters must be set before the engine is
 * prepared, and a reset opens it to changes again. The closing suite measures real quality by
 * fitting a sine to the output and bounding what remains.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Resampler/AudioDeviceSincResampler.h"
#include "ResamplerTestSupport.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice {
namespace {

using test::Convert;
using test::RandomCallSizes;
using test::SameBits;

constexpr double kToneFrequency = 997.0;
constexpr double kToneAmplitude = 0.5;
constexpr long kBlock = 512;

struct RatePair {
    float input, output;
};
// A small step up, a small step down, and a pair whose 1280 reduced phases exceed the table's
// limit of 1000, so that its output is interpolated between neighbouring rows.
const RatePair kRatePairs[] = {{44100.0f, 48000.0f}, {48000.0f, 44100.0f}, {22050.0f, 192000.0f}};

// A primed resampler from the library's creator of that identifier.
boost::intrusive_ptr<AudioDeviceSincResampler> MakeSinc(unsigned long id, RatePair rates, long maxInputFrames = kBlock)
{
    AudioDeviceResamplerRegistry* registry = AudioDeviceResamplerRegistry::GetInstance();
    // Looks the creator up directly and leaves the registry's selection alone, so tests that use
    // this need not restore anything afterwards.
    auto creator = std::find_if(registry->Begin(), registry->End(), [&](auto* c) { return c->GetID() == id; });
    EXPECT_NE(creator, registry->End());
    boost::intrusive_ptr<AudioDeviceSincResampler> resampler(
        dynamic_cast<AudioDeviceSincResampler*>((*creator)->Create(maxInputFrames, rates.input, rates.output)));
    resampler->Prime();
    return resampler;
}

TEST(SincResampleEngine, RoundsTheFilterLengthToOddAndItsRowsToEightDoubles)
{
    struct Case {
        long length, taps, stride;
    };
    // An even length drops to the odd number below it, 30 to 29, while the stride goes up to the
    // next multiple of eight: 529 becomes 67 x 8 = 536.
    const Case cases[] = {{29, 29, 32}, {529, 529, 536}, {1029, 1029, 1032}, {255, 255, 256}, {30, 29, 32}};
    SincResampleEngine engine;
    // These are the values before any length is set.
    EXPECT_EQ(engine.GetFilterLength(), 255);
    EXPECT_EQ(engine.GetRowStride(), 256);
    for (const Case& c : cases) {
        engine.SetFilterLength(c.length);
        EXPECT_EQ(engine.GetFilterLength(), c.taps) << c.length;
        EXPECT_EQ(engine.GetRowStride(), c.stride) << c.length;
    }
}

TEST(SincResampleEngine, DerivesPhasesStepLatencyAndCutoffFromTheRates)
{
    struct Case {
        float input, output;
        long taps;
        long phases;
        double step;
        // A latency of 0 means not checked, as with the scale.
        long latency;
        double scale;  // 0: not checked
    };
    // Phases and step are the output and input rates divided by their greatest common divisor:
    // 48000 / 300 = 160 and 44100 / 300 = 147. Where that gives too many phases, or a rate is not
    // whole, there are 1000 phases and a fractional step, 22050 x 1000 / 192000 = 114.84375. The
    // latency is half the filter in output frames, cut to a whole number: 14 x 48000 / 44100 =
    // 15.24 gives 15.
    const Case cases[] = {
        {44100, 48000, 29, 160, 147, 15, 1.08411},
        {48000, 44100, 29, 147, 160, 12, 160.0 / (147 + 0.01 * 12.5 / 29 * 160)},
        {44100, 48000, 1029, 160, 147, 559, 0},
        {48000, 44100, 1029, 147, 160, 472, 0},
        {8000, 44100, 29, 441, 80, 0, 0},
        {22050, 192000, 29, 1000, 114.84375, 0, 0},                 // 1280 phases reduced: too many
        {44100.5f, 48000, 29, 1000, 44100.5 * 1000 / 48000, 0, 0},  // not whole hertz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " -> " << c.output << ", " << c.taps << " taps");
        SincResampleEngine engine;
        engine.SetFilterLength(c.taps);
        engine.SetRates(c.input, c.output, false);
        EXPECT_EQ(engine.GetPhases(), c.phases);
        EXPECT_EQ(engine.GetStep(), c.step);
        if (c.latency != 0) {
            EXPECT_EQ(engine.GetLatency(), c.latency);
        }
        if (c.scale != 0) {
            EXPECT_NEAR(engine.GetCutoffScale(), c.scale, 1e-5);
        }
        // The phase position picks a table row, so it must start inside the table, at least 0 and
        // below the number of phases.
        EXPECT_GE(engine.GetPhasePosition(), 0.0);
        EXPECT_LT(engine.GetPhasePosition(), c.phases);
    }
}

TEST(SincResampleEngine, RoundsRatesToWholeHertzWhenAsked)
{
    SincResampleEngine engine;
    // Rounded, the rates share the divisor 300 and need 160 phases; left as they are, they would
    // take the 1000-phase table with interpolation.
    engine.SetRates(44100.4f, 47999.6f, true);
    EXPECT_EQ(engine.GetInputRate(), 44100.0f);
    EXPECT_EQ(engine.GetOutputRate(), 48000.0f);
    EXPECT_EQ(engine.GetPhases(), 160);
    engine.SetRates(0.0f, -1.0f, false);  // keeps both
    EXPECT_EQ(engine.GetInputRate(), 44100.0f);
    EXPECT_EQ(engine.GetOutputRate(), 48000.0f);
}

TEST(SincResampleEngine, IgnoresNewParametersWhilePrepared)
{
    SincResampleEngine engine;
    engine.SetFilterLength(29);
    engine.SetRates(44100, 48000, false);
    engine.Prepare();
    ASSERT_TRUE(engine.IsPrepared());
    // Both setters are silently ignored here: the table and history already have the size and
    // content of the old parameters.
    engine.SetRates(22050, 96000, false);
    engine.SetFilterLength(101);
    EXPECT_EQ(engine.GetInputRate(), 44100.0f);
    EXPECT_EQ(engine.GetPhases(), 160);
    EXPECT_EQ(engine.GetFilterLength(), 29);

    // Reset ends the prepared state, so the same call to SetRates now takes effect: 96000 / 150 =
    // 640 phases and a step of 22050 / 150 = 147.
    engine.Reset(false);
    engine.SetRates(22050, 96000, false);
    EXPECT_EQ(engine.GetPhases(), 640);
    EXPECT_EQ(engine.GetStep(), 147);
}

/// The converter as it is defined: row p of the table is the filter of phase p, and each output
/// takes the row of its phase position. It shares the engine's filter design and its dot product,
/// so that it tells apart only how the table is laid out and walked, and the timing.
class DirectSincModel {
public:
    // The model keeps a reference and reads the engine's parameters whenever Restart or BuildRows
    // runs, so the engine must outlive it and have its length and rates set first.
    explicit DirectSincModel(const SincResampleEngine& engine)
        : mEngine(engine), mHistory(kernels::AllocFloat64(2 * engine.GetRowStride()), &kernels::FreeAligned)
    {
        Restart();
        BuildRows();
    }

    /// Where the converter starts: the first output after the filter's delay.
    void Restart()
    {
        mTaps = mEngine.GetFilterLength();
        mPhases = mEngine.GetPhases();
        mStep = mEngine.GetStep();
        // The filter's delay in output frames. Only its fraction matters for the start: for 29
        // taps from 44100 to 48000 it is 15.238, and 0.238 x 147 steps put the first output at
        // phase 35.
        const double delay = (mTaps - 1) * 0.5 * mEngine.GetOutputRate() / mEngine.GetInputRate();
        // The 1e-12 keeps a product that should be whole, such as 35, from falling just below it
        // and choosing row 34. Adding mPhases lets the same value serve twice: 195 modulo 160 is
        // phase 35, and 195 / 160 - 1 = 0.21875 is the wait in input frames.
        const double start = (delay - static_cast<long>(delay) + 1e-12) * mStep + mPhases;
        mPhasePosition = std::fmod(start, mPhases);
        mInputAdvance = start / mPhases - 1.0;
        mHistoryPosition = 0;
    }

    /// A table from the engine's present parameters, and an empty history.
    void BuildRows()
    {
        // The timing is left untouched, so a table rebuilt in mid-stream goes on from the present
        // phase; only the history is emptied.
        mRows.assign(static_cast<std::size_t>(mPhases), std::vector<double>(static_cast<std::size_t>(mTaps)));
        for (long p = 0; p < mPhases; ++p)
            mEngine.DesignFilter(mTaps, static_cast<double>(p) / mPhases, mEngine.GetCutoffScale(),
                                 mRows[static_cast<std::size_t>(p)].data());
        ClearHistory();
    }

    void ClearHistory() { std::fill(mHistory.get(), mHistory.get() + 2 * mEngine.GetRowStride(), 0.0); }

    std::vector<float> Process(const std::vector<float>& input)
    {
        std::vector<float> output;
        for (const float sample : input) {
            // The window of mTaps samples starts at mHistoryPosition, so its last slot takes the
            // newest sample.
            mHistory[mHistoryPosition + mTaps - 1] = sample;
            // Makes every output that falls before the next input frame: several per input when
            // the rate goes up, none for some inputs when it goes down.
            while (mInputAdvance < 1.0) {
                const auto row = static_cast<long>(mPhasePosition);
                double y = Dot(row, mHistoryPosition);
                // A table of the largest size may be hit between two rows, so the two neighbours
                // are blended by the fraction of the position. Smaller tables are stepped in whole
                // phases and need no blend.
                if (mPhases == SincResampleEngine::kMaxPhases) {
                    const double f = std::fmod(mPhasePosition, 1.0);
                    // One row past the last is a whole input frame further on, which is row 0 on a
                    // window that starts one sample later.
                    const double next =
                        row + 1 == mPhases ? Dot(0, mHistoryPosition + 1) : Dot(row + 1, mHistoryPosition);
                    y = (1.0 - f) * y + f * next;
                }
                output.push_back(static_cast<float>(y));
                // Has to come before the wrap below, which drops whole input frames. From phase 35
                // the sum is 182: 182 / 160 = 1.1375 makes the next output wait for another input,
                // and the phase becomes 22.
                mInputAdvance = (mPhasePosition + mStep) * (1.0 / mPhases);
                mPhasePosition = std::fmod(mPhasePosition + mStep, mPhases);
            }
            // One input frame has been used up. When the rate falls steeply the value can stay at
            // 1 or above, and the following inputs then only fill the history.
            mInputAdvance -= 1.0;
            // The window slides through a buffer of twice its length, so the samples are moved
            // down once per mTaps inputs rather than at each one. The upper half then holds the
            // latest mTaps - 1 samples, and the next input completes the window.
            if (++mHistoryPosition == mTaps) {
                std::copy(mHistory.get() + mTaps, mHistory.get() + 2 * mTaps, mHistory.get());
                mHistoryPosition = 0;
            }
        }
        return output;
    }

private:
    double Dot(long row, long windowStart) const
    {
        double y = 0.0;
        // Uses the engine's own kernel, because adding the same products in another order could
        // change the last bits and break the exact comparison.
        kernels::DotProductFloat64(mRows[static_cast<std::size_t>(row)].data(), mHistory.get() + windowStart,
                                   static_cast<std::int32_t>(mTaps), &y);
        return y;
    }

    const SincResampleEngine& mEngine;
    std::unique_ptr<double[], void (*)(double*)> mHistory;  // aligned as the engine's: the sums' order depends on it
    std::vector<std::vector<double>> mRows;
    long mTaps = 0;
    long mPhases = 0;
    double mStep = 0.0;
    // The row of the next output, with a fraction when the step is not whole; stays from 0 up to,
    // but not including, mPhases.
    double mPhasePosition = 0.0;
    // Input frames from the current one to the next output; an output is due while this is below
    // 1.
    double mInputAdvance = 0.0;
    long mHistoryPosition = 0;
};

TEST(SincResampleEngine, GivesTheDirectPolyphaseConverterBitForBit)
{
    // Across the changes after which the table's order must still agree with the phase: a restart
    // from silence, a table rebuilt in mid-stream, and the rates set again (the timing restarts,
    // the table stays).
    const RatePair rates[] = {kRatePairs[0],       kRatePairs[1],         kRatePairs[2],
                              {8000.0f, 44100.0f}, {192000.0f, 44100.0f}, {44100.5f, 48000.0f}};
    for (const RatePair& pair : rates) {
        SCOPED_TRACE(testing::Message() << pair.input << " -> " << pair.output);
        SincResampleEngine engine;
        engine.SetFilterLength(29);
        engine.SetRates(pair.input, pair.output, false);
        engine.Prepare();
        DirectSincModel model(engine);
        const std::vector<float> tone = test::MakeTone(kToneFrequency, pair.input, kToneAmplitude, 1500);
        const std::vector<long> splits = RandomCallSizes(11, 97);
        // Feeds the same tone to both converters, the engine in random splits and the model in one
        // go. Engine and model are captured by reference, so each stage continues from the phase
        // in which the last one left them.
        auto expectSame = [&](const char* stage) {
            // Thirty outputs per input is ample: the steepest pair gives fewer than nine.
            std::vector<float> actual(tone.size() * 30);
            long produced = 0;
            for (std::size_t done = 0, call = 0; done < tone.size(); ++call) {
                const long frames = std::min<long>(splits[call % splits.size()], static_cast<long>(tone.size() - done));
                produced += engine.ProcessInputCount(tone.data() + done, actual.data() + produced, frames);
                done += static_cast<std::size_t>(frames);
            }
            actual.resize(static_cast<std::size_t>(produced));
            const std::vector<float> expected = model.Process(tone);
            // Two empty streams would compare as equal, so the model must have produced something.
            EXPECT_FALSE(expected.empty()) << stage;
            EXPECT_TRUE(SameBits(actual, expected)) << stage;
        };

        expectSame("fresh");
        engine.Reset(false);
        engine.Prepare();
        model.ClearHistory();
        expectSame("after a restart from silence");
        engine.Reset(false);
        // The attenuation shapes the filters, so a change makes Prepare build the table anew. It
        // has to come after the reset, since a prepared engine is not open to new parameters.
        engine.SetAttenuation(120.0);
        engine.Prepare();
        model.BuildRows();
        expectSame("after a rebuild in mid-stream");
        engine.Reset(false);
        engine.SetRates(pair.input, pair.output, false);
        engine.Prepare();
        // Setting the rates, even to the same values, restarts the timing, so the model returns to
        // its first phase as well. Its rows stay as they are, because the filters have not
        // changed.
        model.Restart();
        model.ClearHistory();
        expectSame("after the rates were set again");
    }
}

/// Makes every aligned allocation fail, and counts the attempts, while it lives.
class FailingAllocations {
public:
    // The hooks are global, so they are saved whole and put back by the destructor. Only
    // allocation is replaced; blocks obtained earlier can still be released while this object
    // lives.
    FailingAllocations() : mSaved(kernels::gSampleOpsAllocHooks)
    {
        sAttempts = 0;
        kernels::gSampleOpsAllocHooks.allocate = [](std::size_t) -> void* {
            ++sAttempts;
            return nullptr;
        };
    }
    ~FailingAllocations() { kernels::gSampleOpsAllocHooks = mSaved; }
    // A second copy would write the saved hooks back once more, at the end of its own life, so
    // copying is ruled out.
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Static because the replacement hook captures nothing and has no object to count in; the
    // constructor sets it back to zero.
    static inline int sAttempts = 0;

private:
    kernels::SampleOpsAllocHooks mSaved;
};

TEST(SincResampler, WithoutItsTablesGivesNothingAndAllocatesNoMoreOnTheProducer)
{
    const std::vector<float> tone = test::MakeTone(kToneFrequency, 44100.0, kToneAmplitude, kBlock);
    AudioDeviceSincResampler resampler(kBlock, 44100.0f, 48000.0f);
    resampler.GetEngine().SetFilterLength(29);
    {
        // The scope covers both priming and the calls after it, and ends before the reset that has
        // to find memory again.
        const FailingAllocations failing;
        resampler.Prime();
        // Without an attempt here nothing would have failed, and the checks below would prove
        // nothing.
        EXPECT_GT(FailingAllocations::sAttempts, 0);
        const int attemptsWhilePriming = FailingAllocations::sAttempts;
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(resampler.Process(tone.data(), resampler.GetOutputBuffer(), kBlock), 0);
        EXPECT_EQ(FailingAllocations::sAttempts, attemptsWhilePriming) << "Process tried to allocate";
    }
    // A reset, with memory to be had again, builds the tables.
    resampler.Reset();
    EXPECT_GT(resampler.Process(tone.data(), resampler.GetOutputBuffer(), kBlock), 0);
}

TEST(SincResampler, CopiesEqualRatesWithoutDelay)
{
    // With equal rates the engine has no phases and no filter to run, so the output must be the
    // input's exact bits.
    const auto resampler = MakeSinc(kSincResamplerGoodID, {48000.0f, 48000.0f});
    EXPECT_EQ(resampler->GetLatency(), 0);
    EXPECT_EQ(resampler->GetEngine().GetPhases(), 0);
    const std::vector<float> input = test::MakeTone(kToneFrequency, 48000.0, kToneAmplitude, 2000);
    EXPECT_TRUE(SameBits(Convert(*resampler, input, {kBlock}), input));
}

TEST(SincResampler, Makes480FramesOf441WhateverTheSplit)
{
    const std::vector<float> input(441 * 100, 0.25f);
    const std::vector<std::vector<long>> splits = {{441}, {1}, RandomCallSizes(5, kBlock)};
    for (const std::vector<long>& sizes : splits) {
        const auto resampler = MakeSinc(kSincResamplerGoodID, {44100.0f, 48000.0f});
        // The count is exact here, not within one as for the linear resampler: the phase advances
        // by the whole number 147 out of 160, so no rounding error builds up from step to step.
        EXPECT_EQ(Convert(*resampler, input, sizes).size(), 480u * 100u);
    }
}

TEST(SincResampler, OutputDoesNotDependOnTheSplitIntoCalls)
{
    struct Case {
        unsigned long id;
        RatePair rates;
    };
    const Case cases[] = {
        {kSincResamplerGoodID, kRatePairs[0]},
        {kSincResamplerGoodID, kRatePairs[1]},
        {kSincResamplerGoodID, kRatePairs[2]},
        {kSincResamplerBetterID, kRatePairs[2]},  // the history moves down once per 529 inputs
    };
    const std::vector<float> input = test::MakeTone(kToneFrequency, 44100.0, kToneAmplitude, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rates.input << " -> " << c.rates.output);
        // The first resampler is made for the full input in a single call, the second for ordinary
        // blocks, so the result must not depend on the declared block size either.
        const std::vector<float> whole = Convert(*MakeSinc(c.id, c.rates, static_cast<long>(input.size())), input,
                                                 {static_cast<long>(input.size())});
        const std::vector<float> split = Convert(*MakeSinc(c.id, c.rates), input, RandomCallSizes(7, 40));
        EXPECT_TRUE(SameBits(split, whole));
    }
}

TEST(SincResampleEngine, CountingOutputsGivesTheSameStreamAsCountingInputs)
{
    // Counting outputs reads one frame ahead: the input goes on beyond what the other mode takes.
    const std::vector<float> input = test::MakeTone(kToneFrequency, 22050.0, kToneAmplitude, 2100);
    for (const RatePair& rates : kRatePairs) {
        SCOPED_TRACE(testing::Message() << rates.input << " -> " << rates.output);
        SincResampleEngine byInput;
        byInput.SetFilterLength(29);
        byInput.SetRates(rates.input, rates.output, false);
        std::vector<float> expected(static_cast<std::size_t>(byInput.GetMaxOutputFrames(2000)));
        // Sized for the upper bound first, then cut to what 2000 input frames really gave.
        expected.resize(static_cast<std::size_t>(byInput.ProcessInputCount(input.data(), expected.data(), 2000)));

        SincResampleEngine byOutput;
        byOutput.SetFilterLength(29);
        byOutput.SetRates(rates.input, rates.output, false);
        std::vector<float> actual(expected.size());
        const long chunk = 37;
        long consumed = 0;
        // Asks for whole chunks of 37 outputs only and moves the input on by what each call
        // reports as consumed.
        for (std::size_t done = 0; done + chunk <= actual.size(); done += chunk) {
            consumed += byOutput.ProcessOutputCount(input.data() + consumed, actual.data() + done, chunk);
            // The 2000 frames behind the expected stream, plus the one read ahead.
            ASSERT_LE(consumed, 2001);
        }
        // Leaves out the tail that does not fill a chunk. From 44100 to 48000, 2000 inputs give
        // 2177 outputs, so 58 chunks or 2146 frames are compared.
        const std::size_t compared = actual.size() / chunk * chunk;
        actual.resize(compared);
        expected.resize(compared);
        EXPECT_TRUE(SameBits(actual, expected));
    }
}

TEST(SincResampler, ResetRestartsFromSilenceAtTheSamePhase)
{
    // A converter fed silence has the phase of one fed anything else for as long, and an all-zero history.
    const RatePair rates = kRatePairs[0];
    const std::vector<float> tone = test::MakeTone(kToneFrequency, rates.input, kToneAmplitude, 1234);
    const std::vector<float> silence(tone.size(), 0.0f);
    const std::vector<float> next = test::MakeTone(3000.0, rates.input, kToneAmplitude, 3000);

    const auto reference = MakeSinc(kSincResamplerGoodID, rates);
    // Reset keeps the phase, so a new resampler would not serve as reference. 1234 inputs are 8 x
    // 147 + 58, not a whole number of phase cycles, so a reset that returned to the first phase
    // would give different output.
    Convert(*reference, silence, {kBlock});
    const std::vector<float> expected = Convert(*reference, next, {kBlock});

    const auto resampler = MakeSinc(kSincResamplerGoodID, rates);
    Convert(*resampler, tone, {kBlock});
    resampler->Reset();
    // Reset leaves the resampler ready to use, with no second Prime needed.
    EXPECT_TRUE(resampler->IsPrimed());
    EXPECT_TRUE(SameBits(Convert(*resampler, next, {kBlock}), expected));
}

TEST(Resamplers, ProcessOnTheProducerAndResetElsewhereKeepApart)
{
    // Each resampler's mutex serializes the producer's Process and a Reset from another thread.
    const RatePair rates = kRatePairs[1];
    const std::vector<float> tone = test::MakeTone(kToneFrequency, rates.input, kToneAmplitude, kBlock);
    const std::vector<float> silence(kBlock, 0.0f);
    for (const unsigned long id : {kSincResamplerGoodID, kLinearResamplerID}) {
        AudioDeviceResamplerCreatorBase* creator = *std::find_if(AudioDeviceResamplerRegistry::GetInstance()->Begin(),
                                                                 AudioDeviceResamplerRegistry::GetInstance()->End(),
                                                                 [&](auto* c) { return c->GetID() == id; });
        const AudioDeviceResamplerPtr resampler(creator->Create(kBlock, rates.input, rates.output));
        resampler->Prime();
        // Atomic because the resetting thread reads it while this one clears it.
        std::atomic<bool> producing{true};
        std::thread resetter([&] {
            while (producing.load())
                resampler->Reset();
        });
        // The output is dropped, since resets fall at arbitrary points in it. What counts is that
        // both threads run through and leave a usable resampler.
        for (int block = 0; block < 200; ++block)
            Convert(*resampler, tone, {kBlock});
        producing.store(false);
        resetter.join();

        // With the other thread joined, this reset is the last one. Silence must then come out as
        // exact zeros; any tone left in the history would show.
        resampler->Reset();
        const std::vector<float> afterReset = Convert(*resampler, silence, {kBlock});
        EXPECT_FALSE(afterReset.empty());
        EXPECT_EQ(std::count(afterReset.begin(), afterReset.end(), 0.0f), static_cast<long>(afterReset.size()));
    }
}

// The residual of a half-scale tone after the best-fitting sine is taken off.
struct ResidualCase {
    unsigned long id;
    double boundDb;
};

// GoogleTest finds this by its name and prints the case with it when a test fails, instead of the
// raw bytes.
void PrintTo(const ResidualCase& c, std::ostream* out)
{
    *out << "resampler " << std::hex << c.id << std::dec << ", bound " << c.boundDb << " dB";
}

class SincResidual : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(SincResidual, StaysBelowItsBoundAtEveryRatePair)
{
    const ResidualCase& c = GetParam();
    // Enough output to measure well past the start-up transient: the history fills after one
    // filter length of input.
    constexpr std::size_t kMeasuredFrames = 8192;
    for (const RatePair& rates : kRatePairs) {
        SCOPED_TRACE(testing::Message() << rates.input << " -> " << rates.output);
        const auto resampler = MakeSinc(c.id, rates);
        const double outPerIn = static_cast<double>(rates.output) / rates.input;
        const long taps = resampler->GetEngine().GetFilterLength();
        // Output frames until the history holds real input only: 30 x 48000 / 44100 = 32.7, so 33
        // for the 29-tap filter.
        const auto settled = static_cast<std::size_t>(std::ceil((taps + 1) * outPerIn));
        // The input needed for that many outputs, with one extra block to cover the rounding: (33
        // + 8192) / 1.0884 gives 7556, plus 512.
        const auto inputFrames = static_cast<std::size_t>((settled + kMeasuredFrames) / outPerIn) + kBlock;
        const std::vector<float> output =
            Convert(*resampler, test::MakeTone(kToneFrequency, rates.input, kToneAmplitude, inputFrames), {kBlock});
        // Must stop the test, because FitTone indexes the signal without checking its length.
        ASSERT_GE(output.size(), settled + kMeasuredFrames);

        const test::ToneFit fit = test::FitTone(output, settled, kMeasuredFrames, kToneFrequency, rates.output);
        EXPECT_LE(fit.residualDb, c.boundDb);
        EXPECT_NEAR(fit.amplitude, kToneAmplitude, 1e-4);
        // The output is the input delayed by the latency (modulo one period of the tone).
        const double period = rates.output / kToneFrequency;
        // The fit sees the delay only within half a period to either side, here about 24 of 48.1
        // frames at 48000 Hz, while the longest filter delays by 559. The difference is therefore
        // folded into that range. The whole-number latency can be matched this closely because the
        // delay's fraction goes into the starting phase.
        const double offset = std::remainder(fit.delayFrames - resampler->GetLatency(), period);
        EXPECT_NEAR(offset, 0.0, 0.01);
        std::printf("residual %.1f dB, delay %+.4f frames from the latency\n", fit.residualDb, offset);
    }
}

// Each quality runs over all three rate pairs and has to meet one bound at every pair. The bounds
// are in dB relative to the fitted tone, so a lower number is stricter.
INSTANTIATE_TEST_SUITE_P(Qualities, SincResidual,
                         ::testing::Values(ResidualCase{kSincResamplerGoodID, -130.0},
                                           ResidualCase{kSincResamplerBetterID, -148.0},
                                           ResidualCase{kSincResamplerBestID, -148.0}));

}  // namespace
}  // namespace zelaudiodevice
