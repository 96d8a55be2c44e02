#pragma once

// The tone judge: tells by machine whether a recording holds one clean, continuous sine.
//
//     ExpectCleanTone(played, 48000.0, 440.0);
//     ExpectCleanTone(recorded, 48000.0, 440.0, {.settleSeconds = 0.5});
//
// It finds where the tone begins and ends, fits its frequency, amplitude and phase, and walks the
// tone in windows of a few periods: a run of near-silence is a gap, a sample far off the fitted
// sine is a click, and a step in phase between windows is a repeated or dropped block. A pure sine
// looks the same one period later, so a block of a whole number of periods cannot be seen, and
// whether a block was repeated or dropped can be told only modulo a period: the finding says by
// how much the tone jumped instead. It depends on nothing of the library, so that any test, and
// the command-line judge, can use it.

#include <source_location>
#include <span>
#include <string>
#include <vector>

namespace zelaudiodevice::test {

/// What the tone should be, and how much a recording may deviate from it.
struct ToneExpectation {
    double amplitude = 0.2;
    double frequencyTolerance = 0.5;   // Hz
    double amplitudeTolerance = 0.01;  // absolute, in full scale
    double settleSeconds = 0.0;        // skipped after the tone begins (e.g. until clocks settle)
    double edgeSeconds = 0.01;         // skipped at either end, where a resampler rings
    double minSeconds = 0.0;           // the judged tone must last at least this long
    double gapLevel = 0.1;             // near-silence: below this fraction of the amplitude...
    double gapPeriods = 0.25;          // ...for longer than this many periods
    double clickLevel = 0.05;          // a sample this fraction of the amplitude off the local sine
    double phaseJump = 0.1;            // radians between neighbouring windows
    double levelChange = 0.1;          // a window whose amplitude is off by this fraction
};

enum class ToneFault {
    kNoTone,
    kTooShort,
    kWrongFrequency,
    kWrongAmplitude,
    kGap,
    kClick,
    kBlockJump,  // a repeated or dropped block
    kLevelChange,
};

/// One thing wrong with a tone, where it was found and in words.
struct ToneFinding {
    ToneFault fault;
    double atSeconds;  // from the first sample given
    std::string text;
};

/// The judge's verdict: the fitted tone and what is wrong with it.
struct ToneVerdict {
    double beginSeconds = 0.0;  // where the tone begins and ends, from the first sample given
    double endSeconds = 0.0;
    double frequency = 0.0;  // fitted over the judged part
    double amplitude = 0.0;
    double phase = 0.0;  // radians of the fitted sine at beginSeconds
    std::vector<ToneFinding> findings;
    long moreFindings = 0;  // findings left out of the list, which keeps only the first few

    bool Clean() const { return findings.empty(); }
    bool Has(ToneFault fault) const;
    /// One line, e.g. "440.00 Hz at 0.200 from 0.100 s to 10.100 s: gap of 5.0 ms at 1.234 s".
    std::string Describe() const;
};

/// Judges mono samples at `rate` against a sine of `frequency`.
ToneVerdict JudgeTone(std::span<const float> samples, double rate, double frequency,
                      const ToneExpectation& expectation = {});

/// Judges the tone and adds a test failure, at the caller's line, that describes every fault.
ToneVerdict ExpectCleanTone(std::span<const float> samples, double rate, double frequency,
                            const ToneExpectation& expectation = {},
                            std::source_location where = std::source_location::current());

/// One channel of interleaved frames.
std::vector<float> ChannelOf(std::span<const float> interleaved, long channels, long channel);

}  // namespace zelaudiodevice::test
