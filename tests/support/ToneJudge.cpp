#include "ToneJudge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <sstream>

namespace zelaudiodevice::test {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Periods per analysis window: enough for a steady fit, short enough to place a fault.
constexpr double kWindowPeriods = 4.0;
constexpr std::ptrdiff_t kMinWindowSamples = 16;
// The judged part must hold at least this many windows for a fit worth reporting.
constexpr std::size_t kMinWindows = 3;
// Frequency refinements from the phase steps between windows; two take any start within an
// eighth of the frequency to the last digit.
constexpr int kRefinements = 3;
// Findings listed in full; the rest are only counted.
constexpr std::size_t kMaxFindings = 8;

double Wrap(double radians)
{
    return std::remainder(radians, kTwoPi);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The least-squares sine of one window, x[t] ~ amplitude * cos(omega * t + phase), with t counted
// from the start of the judged part so that the phases of all windows share one origin.
struct WindowFit {
    std::ptrdiff_t begin = 0;  // sample index
    std::ptrdiff_t end = 0;
    double amplitude = 0.0;
    double phase = 0.0;
    double maxResidual = 0.0;
    std::ptrdiff_t maxResidualAt = 0;
    bool explained = false;  // part of a finding already made
};

WindowFit FitWindow(std::span<const float> x, std::ptrdiff_t origin, std::ptrdiff_t begin, std::ptrdiff_t end,
                    double omega)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const double angle = omega * static_cast<double>(i - origin);
        const double c = std::cos(angle), s = std::sin(angle);
        const double v = x[static_cast<std::size_t>(i)];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += v * c;
        xs += v * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;  // x ~ a cos + b sin
    const double b = (xs * cc - xc * cs) / det;
    WindowFit fit;
    fit.begin = begin;
    fit.end = end;
    fit.amplitude = std::hypot(a, b);
    fit.phase = -std::atan2(b, a);
    fit.maxResidualAt = begin;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const double angle = omega * static_cast<double>(i - origin);
        const double residual =
            std::abs(static_cast<double>(x[static_cast<std::size_t>(i)]) - a * std::cos(angle) - b * std::sin(angle));
        if (residual > fit.maxResidual) {
            fit.maxResidual = residual;
            fit.maxResidualAt = i;
        }
    }
    return fit;
}

std::vector<WindowFit> FitWindows(std::span<const float> x, std::ptrdiff_t begin, std::ptrdiff_t end,
                                  std::ptrdiff_t length, double omega)
{
    std::vector<WindowFit> fits;
    for (std::ptrdiff_t start = begin; start + length <= end; start += length)
        fits.push_back(FitWindow(x, begin, start, start + length, omega));
    return fits;
}

// The frequency from the upward zero crossings, with hysteresis so that noise near zero does not count.
double CountedFrequency(std::span<const float> x, std::ptrdiff_t begin, std::ptrdiff_t end, double hysteresis,
                        double rate, double fallback)
{
    bool armed = false;
    long crossings = 0;
    double first = 0.0, last = 0.0;
    for (std::ptrdiff_t i = begin + 1; i < end; ++i) {
        const double previous = x[static_cast<std::size_t>(i - 1)], current = x[static_cast<std::size_t>(i)];
        if (current < -hysteresis)
            armed = true;
        if (armed && previous < 0.0 && current >= 0.0) {
            const double at = static_cast<double>(i - 1) + previous / (previous - current);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
            armed = false;
        }
    }
    if (crossings < 3 || last <= first)
        return fallback;
    return static_cast<double>(crossings - 1) / (last - first) * rate;
}

class Judge {
public:
    Judge(std::span<const float> samples, double rate, double frequency, const ToneExpectation& expectation)
        : mX(samples), mRate(rate), mFrequency(frequency), mExpect(expectation)
    {
    }

    ToneVerdict Run()
    {
        if (!FindTone())
            return mVerdict;
        if (!FitTone())
            return mVerdict;
        CheckFrequencyAndAmplitude();
        FindGaps();
        FindJumps();
        FindClicksAndLevels();
        std::stable_sort(mVerdict.findings.begin(), mVerdict.findings.end(),
                         [](const ToneFinding& a, const ToneFinding& b) { return a.atSeconds < b.atSeconds; });
        if (mVerdict.findings.size() > kMaxFindings) {
            mVerdict.moreFindings += static_cast<long>(mVerdict.findings.size() - kMaxFindings);
            mVerdict.findings.resize(kMaxFindings);
        }
        return mVerdict;
    }

private:
    double Seconds(std::ptrdiff_t index) const { return static_cast<double>(index) / mRate; }
    std::ptrdiff_t Samples(double seconds) const { return static_cast<std::ptrdiff_t>(std::lround(seconds * mRate)); }
    float At(std::ptrdiff_t index) const { return mX[static_cast<std::size_t>(index)]; }

    void Add(ToneFault fault, std::ptrdiff_t index, const std::string& text)
    {
        mVerdict.findings.push_back({fault, Seconds(index), text});
    }

    static std::string Format(double value, int decimals)
    {
        std::ostringstream out;
        out.setf(std::ios::fixed);
        out.precision(decimals);
        out << value;
        return out.str();
    }
    std::string AtText(std::ptrdiff_t index) const { return " at " + Format(Seconds(index), 3) + " s"; }

    // Where the tone begins and ends: the first and last samples above the gap level of the
    // expected amplitude; then the part to judge, without the settling time and the edges.
    bool FindTone()
    {
        const double level = mExpect.gapLevel * mExpect.amplitude;
        const auto loud = [level](float v) { return std::abs(v) > level; };
        const auto first = std::find_if(mX.begin(), mX.end(), loud);
        if (first == mX.end()) {
            Add(ToneFault::kNoTone, 0, "no tone: no sample above " + Format(level, 4));
            return false;
        }
        const auto last = std::find_if(mX.rbegin(), mX.rend(), loud);
        mFirst = first - mX.begin();
        mLast = mX.rend() - last;  // one past the last loud sample
        mVerdict.beginSeconds = Seconds(mFirst);
        mVerdict.endSeconds = Seconds(mLast);

        mBegin = mFirst + Samples(mExpect.settleSeconds + mExpect.edgeSeconds);
        mEnd = mLast - Samples(mExpect.edgeSeconds);
        mWindow =
            std::max(kMinWindowSamples, static_cast<std::ptrdiff_t>(std::lround(kWindowPeriods * mRate / mFrequency)));
        const double judged = Seconds(mEnd - mBegin);
        if (mEnd - mBegin < static_cast<std::ptrdiff_t>(kMinWindows) * mWindow) {
            Add(ToneFault::kTooShort, mFirst,
                "too short: the tone lasts " + Format(Seconds(mLast - mFirst), 3) + " s, " + Format(judged, 3) +
                    " s of it judged");
            return false;
        }
        if (judged < mExpect.minSeconds)
            Add(ToneFault::kTooShort, mFirst,
                "too short: " + Format(judged, 3) + " s judged, less than " + Format(mExpect.minSeconds, 3) + " s");
        return true;
    }

    static double MedianAmplitude(const std::vector<WindowFit>& fits)
    {
        std::vector<double> amplitudes;
        for (const WindowFit& fit : fits)
            amplitudes.push_back(fit.amplitude);
        return Median(amplitudes);
    }

    // Refines a frequency from the phase steps between windows; leaves the windows fitted at it.
    double Refine(double frequency)
    {
        for (int round = 0; round < kRefinements; ++round) {
            mFits = FitWindows(mX, mBegin, mEnd, mWindow, kTwoPi * frequency / mRate);
            const double typical = MedianAmplitude(mFits);
            std::vector<double> steps;
            for (std::size_t k = 1; k < mFits.size(); ++k)
                if (mFits[k].amplitude > 0.5 * typical && mFits[k - 1].amplitude > 0.5 * typical)
                    steps.push_back(Wrap(mFits[k].phase - mFits[k - 1].phase));
            frequency += Median(steps) / (kTwoPi * static_cast<double>(mWindow)) * mRate;
        }
        mFits = FitWindows(mX, mBegin, mEnd, mWindow, kTwoPi * frequency / mRate);
        return frequency;
    }

    // The frequency, refined from the median phase step between windows, which a gap or a jump
    // leaves alone; the amplitude as the median of the windows. It starts from the zero crossings
    // and from the expected frequency, and keeps the fit that explains more of the signal: many
    // jumps make the crossings lie.
    bool FitTone()
    {
        const double counted =
            CountedFrequency(mX, mBegin, mEnd, 0.5 * mExpect.gapLevel * mExpect.amplitude, mRate, mFrequency);
        double frequency = Refine(counted);
        std::vector<WindowFit> fits = std::move(mFits);
        double amplitude = MedianAmplitude(fits);
        if (const double other = Refine(mFrequency); MedianAmplitude(mFits) > amplitude) {
            frequency = other;
            amplitude = MedianAmplitude(mFits);
        } else {
            mFits = std::move(fits);
        }
        mOmega = kTwoPi * frequency / mRate;
        mAmplitude = amplitude;
        mVerdict.frequency = frequency;
        mVerdict.amplitude = mAmplitude;
        // The phase most windows agree with (the circular median), carried back to the tone's start
        // and told as the phase of a sine.
        double best = 0.0, bestSpread = HUGE_VAL;
        for (const WindowFit& candidate : mFits) {
            double spread = 0.0;
            for (const WindowFit& fit : mFits)
                spread += std::abs(Wrap(fit.phase - candidate.phase));
            if (spread < bestSpread) {
                bestSpread = spread;
                best = candidate.phase;
            }
        }
        const double atStart = best - mOmega * static_cast<double>(mBegin - mFirst) + std::numbers::pi / 2.0;
        mVerdict.phase = Wrap(atStart) < 0.0 ? Wrap(atStart) + kTwoPi : Wrap(atStart);
        if (mAmplitude <= 0.0) {
            Add(ToneFault::kNoTone, mBegin, "no tone: the fitted amplitude is zero");
            return false;
        }
        return true;
    }

    void CheckFrequencyAndAmplitude()
    {
        if (std::abs(mVerdict.frequency - mFrequency) > mExpect.frequencyTolerance)
            Add(ToneFault::kWrongFrequency, mBegin,
                "wrong frequency: " + Format(mVerdict.frequency, 2) + " Hz, expected " + Format(mFrequency, 2) +
                    " +- " + Format(mExpect.frequencyTolerance, 2) + " Hz");
        if (std::abs(mAmplitude - mExpect.amplitude) > mExpect.amplitudeTolerance)
            Add(ToneFault::kWrongAmplitude, mBegin,
                "wrong amplitude: " + Format(mAmplitude, 4) + ", expected " + Format(mExpect.amplitude, 4) + " +- " +
                    Format(mExpect.amplitudeTolerance, 4));
    }

    void Explain(std::ptrdiff_t begin, std::ptrdiff_t end)
    {
        for (WindowFit& fit : mFits)
            if (fit.begin < end && fit.end > begin)
                fit.explained = true;
    }

    // A sine is near zero only briefly at each crossing; a longer run of near-silence is a gap.
    void FindGaps()
    {
        const double level = mExpect.gapLevel * std::min(mAmplitude, mExpect.amplitude);
        const auto longest = static_cast<std::ptrdiff_t>(std::ceil(mExpect.gapPeriods * mRate / mVerdict.frequency));
        std::ptrdiff_t run = 0;
        for (std::ptrdiff_t i = mBegin; i <= mEnd; ++i) {
            if (i < mEnd && std::abs(At(i)) < level) {
                ++run;
                continue;
            }
            if (run > longest) {
                const std::ptrdiff_t start = i - run;
                Add(ToneFault::kGap, start,
                    "gap of " + Format(1000.0 * Seconds(run), 1) + " ms of near-silence" + AtText(start));
                // The tone may resume in another phase: that belongs to the gap.
                Explain(start - mWindow, i + mWindow);
            }
            run = 0;
        }
    }

    // A step in phase between neighbouring windows (or across one, when the step falls inside a
    // window) is a block of samples repeated or lost.
    void FindJumps()
    {
        for (std::size_t k = 1; k < mFits.size(); ++k) {
            if (mFits[k].explained || mFits[k - 1].explained)
                continue;
            double jump = Wrap(mFits[k].phase - mFits[k - 1].phase);
            std::size_t from = k - 1;
            if (std::abs(jump) <= mExpect.phaseJump && k >= 2 && !mFits[k - 2].explained) {
                jump = Wrap(mFits[k].phase - mFits[k - 2].phase);
                from = k - 2;
            }
            if (std::abs(jump) <= mExpect.phaseJump)
                continue;
            const WindowFit* worst = &mFits[from];
            for (std::size_t j = from; j <= k; ++j)
                if (mFits[j].maxResidual > worst->maxResidual)
                    worst = &mFits[j];
            const std::ptrdiff_t at =
                worst->maxResidual > mExpect.clickLevel * mAmplitude ? worst->maxResidualAt : mFits[k].begin;
            const double periods = jump / kTwoPi;
            Add(ToneFault::kBlockJump, at,
                "repeated or dropped block" + AtText(at) + ": the tone jumps " + (periods > 0 ? "ahead" : "back") +
                    " by " + Format(std::abs(periods), 3) + " periods (" +
                    Format(1000.0 * std::abs(periods) / mVerdict.frequency, 3) + " ms, modulo a period)");
            for (std::size_t j = from; j <= std::min(k + 1, mFits.size() - 1); ++j)
                mFits[j].explained = true;
        }
    }

    void FindClicksAndLevels()
    {
        for (WindowFit& fit : mFits) {
            if (fit.explained)
                continue;
            if (fit.maxResidual > mExpect.clickLevel * mAmplitude) {
                Add(ToneFault::kClick, fit.maxResidualAt,
                    "click" + AtText(fit.maxResidualAt) + ": a sample " + Format(fit.maxResidual, 4) + " off the sine");
            } else if (std::abs(fit.amplitude - mAmplitude) > mExpect.levelChange * mAmplitude) {
                Add(ToneFault::kLevelChange, fit.begin,
                    "level change" + AtText(fit.begin) + ": " + Format(fit.amplitude, 4) + " against " +
                        Format(mAmplitude, 4));
            }
        }
    }

    std::span<const float> mX;
    double mRate;
    double mFrequency;
    ToneExpectation mExpect;
    ToneVerdict mVerdict;
    std::ptrdiff_t mFirst = 0, mLast = 0;  // the tone: first loud sample, one past the last
    std::ptrdiff_t mBegin = 0, mEnd = 0;   // the judged part
    std::ptrdiff_t mWindow = 0;
    double mOmega = 0.0;
    double mAmplitude = 0.0;
    std::vector<WindowFit> mFits;
};

}  // namespace

bool ToneVerdict::Has(ToneFault fault) const
{
    return std::any_of(findings.begin(), findings.end(), [fault](const ToneFinding& f) { return f.fault == fault; });
}

std::string ToneVerdict::Describe() const
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    out << frequency << " Hz at ";
    out.precision(3);
    out << amplitude << " from " << beginSeconds << " s to " << endSeconds << " s: ";
    if (findings.empty())
        out << "clean";
    for (std::size_t i = 0; i < findings.size(); ++i)
        out << (i > 0 ? "; " : "") << findings[i].text;
    if (moreFindings > 0)
        out << "; and " << moreFindings << " more";
    return out.str();
}

ToneVerdict JudgeTone(std::span<const float> samples, double rate, double frequency, const ToneExpectation& expectation)
{
    return Judge(samples, rate, frequency, expectation).Run();
}

std::vector<float> ChannelOf(std::span<const float> interleaved, long channels, long channel)
{
    std::vector<float> out;
    if (channels <= 0 || channel < 0 || channel >= channels)
        return out;
    const auto stride = static_cast<std::size_t>(channels);
    out.reserve(interleaved.size() / stride);
    for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size(); i += stride)
        out.push_back(interleaved[i]);
    return out;
}

}  // namespace zelaudiodevice::test
