/*
 * Converts the sample rate of a float stream by running a window of recent input against a table
 * of windowed-sinc filter rows, which stand for the possible output positions between two input
 * frames. The setters fix rates, filter length and timing while the engine is unprepared, and
 * Prepare turns them into tables and a silent history. Process then moves the input window and the
 * phase position forward together and keeps both from call to call. Unpreparing without freeing
 * lets the next Prepare reuse the tables if no parameter has changed. AudioDeviceSincResampler
 * owns one engine and holds its mutex during conversion and reset.
 */
#include "Resampler/AudioDeviceSincResampler.h"

#include <cmath>

#include "kernels/SampleOps.h"

namespace zelaudiodevice {
namespace {

using namespace zelaudiodevice::kernels;

constexpr std::int32_t kDefaultTaps = 255;
constexpr float kDefaultInputRate = 48000.0f;
constexpr float kDefaultOutputRate = 44100.0f;
constexpr double kDefaultAttenuation = 150.0;
constexpr double kDefaultRolloff = 0.3;
// Nineteen terms from the loop and the leading 1 make up the twenty of the series.
constexpr int kBesselTerms = 19;
// From this attenuation on the filters are Kaiser-windowed, below it Blackman-windowed.
constexpr double kKaiserMinimumAttenuation = 60.0;
// Keeps the starting phase just above a whole row when it is one in exact arithmetic.
constexpr double kPhaseNudge = 1e-12;
// The filter's transition width in taps: k = kTransitionTaps / taps.
constexpr double kTransitionTaps = 12.5;

std::int32_t RowStrideFor(std::int32_t taps)
{
    // Rounds up to a multiple of 8 doubles (64 bytes), so that each row keeps the alignment of the
    // table's start: 29 taps give 32, 255 give 256. DesignFilter writes only the taps; the spare
    // entries stay zero from Prepare.
    return (taps + 7) & ~7;
}

// Euclid's method: for 48000 and 44100 the rests are 3900, 1200, 300 and 0, so the answer is 300.
std::int64_t GreatestCommonDivisor(std::int64_t a, std::int64_t b)
{
    while (b != 0) {
        const std::int64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

std::int64_t RoundRate(float rate)
{
    return static_cast<std::int64_t>(rate + 0.5);
}

// fmod(x, period) for x >= 0, without the library call in the common cases: below one period
// x is the result, and below two x - period is exact (the operands are within a factor of two),
// so both equal what fmod answers.
double WrapPhase(double x, double period)
{
    if (x < period)
        return x;
    if (x < 2.0 * period)
        return x - period;
    return std::fmod(x, period);
}

}  // namespace

double BesselI0(double x)
{
    const double half = x / 2.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= kBesselTerms; ++k) {
        // term is (x/2)^k / k!, carried over from the previous round so that no large power or
        // factorial is formed; the series adds its square. For x = 2 the sum runs 1, 2, 2.25,
        // 2.278 and so on.
        term = term * half / k;
        sum += term * term;
    }
    return sum;
}

// ---- SincResampleEngine -----------------------------------------------------------------------

SincResampleEngine::SincResampleEngine()
    : mTaps(kDefaultTaps), mInputRate(kDefaultInputRate), mOutputRate(kDefaultOutputRate),
      mRowStride(RowStrideFor(kDefaultTaps)), mAttenuation(kDefaultAttenuation), mRolloff(kDefaultRolloff),
      mPi(4.0 * std::atan(1.0))
{
    SetRates(kDefaultInputRate, kDefaultOutputRate, true);
    // With no phases Prepare builds nothing and Process answers 0, until SetRates supplies a phase
    // count.
    mPhases = 0;
}

SincResampleEngine::~SincResampleEngine()
{
    FreeBuffers();
}

void SincResampleEngine::SetRates(float inputRate, float outputRate, bool roundToInteger)
{
    // The tables are laid out for the current phase count and step; changing either under a
    // prepared engine would make Process index them wrongly.
    if (mPrepared != 0)
        return;
    if (inputRate > 0.0f)
        mInputRate = inputRate;
    if (outputRate > 0.0f)
        mOutputRate = outputRate;
    if (mInputRate == mOutputRate) {
        mPhases = 0;
        mLatency = 0;
        return;
    }

    bool integral = false;
    if (roundToInteger) {
        mInputRate = static_cast<float>(RoundRate(mInputRate));
        mOutputRate = static_cast<float>(RoundRate(mOutputRate));
        integral = true;
    } else {
        integral = mInputRate == std::floor(mInputRate) && mOutputRate == std::floor(mOutputRate);
    }

    if (integral) {
        const std::int64_t input = RoundRate(mInputRate);
        const std::int64_t output = RoundRate(mOutputRate);
        const std::int64_t divisor = GreatestCommonDivisor(input, output);
        const std::int64_t phases = output / divisor;
        // 48000 to 44100 reduces to 160/147: 147 phases, and a step of 160 phases per output.
        // 48000 to 44101 has no common divisor, so it gets 1000 phases and a step of about
        // 1088.41, which falls between rows.
        if (phases <= kMaxPhases) {
            mPhases = static_cast<std::int32_t>(phases);
            mStep = static_cast<double>(input / divisor);
        } else {
            mPhases = kMaxPhases;
            mStep = static_cast<double>(input) * kMaxPhases / static_cast<double>(output);
        }
    } else {
        mPhases = kMaxPhases;
        mStep = static_cast<double>(mInputRate) * kMaxPhases / static_cast<double>(mOutputRate);
    }
    UpdateTiming();
}

void SincResampleEngine::SetFilterLength(long length)
{
    if (mPrepared != 0)
        return;
    // An odd length has a centre tap, which puts the filter's delay at a whole number of input
    // frames: 256 becomes 255, and 255 stays. The result is odd for any argument.
    mTaps = static_cast<std::int32_t>(((length - 1) / 2) * 2 + 1);
    mRowStride = RowStrideFor(mTaps);
    UpdateTiming();
}

void SincResampleEngine::SetAttenuation(double dB)
{
    // Accepted while prepared, because only the table build uses it. The running tables stay as
    // they are until a later Prepare sees that the cached value differs.
    mAttenuation = dB;
}

void SincResampleEngine::SetRolloff(double rolloff)
{
    if (mPrepared != 0)
        return;
    mRolloff = rolloff;
}

void SincResampleEngine::UpdateTiming()
{
    mHistoryPosition = 0;
    mInputPending = 0;
    // Tested here as well as in SetRates, since rounding can make two different rates equal:
    // 44100.2 and 44100.4 both become 44100.
    if (mInputRate == mOutputRate) {
        mPhases = 0;
        mLatency = 0;
        return;
    }
    // The filter's centre lies (taps - 1) / 2 input frames back; the first output is placed so
    // that the whole delay is a whole number of output frames.
    const double delay = (mTaps - 1) * 0.5 * mOutputRate / mInputRate;
    // With 255 taps, 48000 to 44100, the delay is 127 * 0.91875 = 116.68125 outputs. The latency
    // is 116, and the remaining 0.68125 * 160 = 109 phases become the starting position. Adding
    // mPhases makes start 256, so the advance is 256 / 147 - 1 = 0.74; without it the advance
    // could be negative.
    mLatency = static_cast<std::int32_t>(delay);
    const double start = (delay - mLatency + kPhaseNudge) * mStep + mPhases;
    mPhasePosition = std::fmod(start, static_cast<double>(mPhases));
    mInputAdvance = start / mPhases - 1.0;
    mRowSlot = 0;
}

double SincResampleEngine::GetCutoffScale() const
{
    // A longer filter has a smaller k and so a scale nearer the plain rate ratio. With 255 taps
    // and a rolloff of 0.3, 48000 to 44100 gives about 1.088, and converting upwards gives about
    // 1.009.
    const double k = kTransitionTaps / mTaps;
    if (mInputRate > mOutputRate)
        return mStep / (mPhases - (mRolloff - 0.31) * k * mStep);
    return mPhases / (mPhases - mRolloff * 0.6 * k * mPhases);
}

bool SincResampleEngine::TablesMatchParameters() const
{
    return mTaps == mCachedTaps && mPhases == mCachedPhases && mInputRate == mCachedInputRate &&
           mOutputRate == mCachedOutputRate && mRolloff == mCachedRolloff && mAttenuation == mCachedAttenuation &&
           mStep == mCachedStep;
}

void SincResampleEngine::ClearCachedParameters()
{
    // mTaps is odd, so a cached length of 0 matches no filter and forces the next Prepare to
    // build.
    mCachedTaps = 0;
    mCachedPhases = 0;
    mCachedInputRate = 0.0f;
    mCachedOutputRate = 0.0f;
    mCachedStep = 0.0;
    mCachedRolloff = 0.0;
    mCachedAttenuation = 0.0;
}

void SincResampleEngine::Prepare()
{
    mPrepared = 0;
    // Phase position, row slot and history position are left alone here; they still agree with the
    // kept tables, and only the old samples have to go.
    if (TablesMatchParameters()) {
        if (mHistory != nullptr)
            ZeroFloat64(mHistory, 2 * mRowStride);
        mPrepared = 1;
        mInputPending = 0;
        return;
    }

    FreeBuffers();
    // Equal rates need no table. mPrepared stays 0, so the setters remain open and Process comes
    // through here at each call.
    if (mPhases == 0) {
        mInputPending = 0;
        return;
    }

    mCoefficients = AllocFloat64(mPhases * mRowStride);
    mHistory = AllocFloat64(2 * mRowStride);
    if (!HaveTables()) {
        // Prepared without tables: Process then answers 0 instead of trying again on the audio
        // thread at every call. The cleared parameters make the next Prepare (a Reset) try again.
        FreeBuffers();
        mPrepared = 1;
        mInputPending = 0;
        return;
    }
    ZeroFloat64(mCoefficients, mPhases * mRowStride);
    ZeroFloat64(mHistory, 2 * mRowStride);

    const double scale = GetCutoffScale();
    for (std::int32_t slot = 0; slot < mPhases; ++slot)
        DesignFilter(mTaps, static_cast<double>(RowInSlot(slot)) / mPhases, scale, mCoefficients + slot * mRowStride);

    mPrepared = 1;
    mInputPending = 0;
    mCachedTaps = mTaps;
    mCachedPhases = mPhases;
    mCachedInputRate = mInputRate;
    mCachedOutputRate = mOutputRate;
    mCachedStep = mStep;
    mCachedRolloff = mRolloff;
    mCachedAttenuation = mAttenuation;
}

void SincResampleEngine::DesignFilter(long taps, double fraction, double scale, double* row) const
{
    const long half = (taps - 1) / 2;
    // The Kaiser window reaches zero one tap beyond each end of the filter.
    const long windowHalf = (taps + 1) / 2;
    const double beta = (mAttenuation - 8.7) * 0.1102;
    // Dividing by this value scales the Kaiser window to 1 at its centre.
    const double besselBeta = BesselI0(beta);
    for (long i = 0; i < taps; ++i) {
        // The sinc peaks at tap half + fraction, which lies between two taps unless the fraction
        // is 0.
        const double t = static_cast<double>(i - half) - fraction;
        // Since half is (taps - 1) / 2, this comes to pi * t / scale. A larger scale widens the
        // sinc and lowers the cutoff, and the division by scale below keeps the gain level.
        const double x = t / half * mPi * (taps - 1) / (scale * 2);
        const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
        if (mAttenuation >= kKaiserMinimumAttenuation) {
            // A fraction below 1 keeps t short of windowHalf in size, so the square root never
            // sees a negative number. Dividing by half would break this: with 255 taps t can reach
            // nearly -128, while half is 127.
            const double r = t / windowHalf;
            row[i] = BesselI0(std::sqrt(1.0 - r * r) * beta) / besselBeta * sinc / scale;
        } else {
            row[i] = (0.42 + 0.5 * std::cos(t / half * mPi) + 0.08 * std::cos(t * 2 / half * mPi)) * sinc / scale;
        }
    }
}

bool SincResampleEngine::RowsInVisitOrder() const
{
    return mPhases != kMaxPhases;
}

std::int32_t SincResampleEngine::RowInSlot(std::int32_t slot) const
{
    if (!RowsInVisitOrder())
        return slot;
    // Slot mRowSlot holds the row of the next output; each slot after it the row one step on.
    const std::int64_t currentRow = static_cast<std::int64_t>(mPhasePosition);
    // mPhases is added so that slots behind mRowSlot do not give a negative remainder. With 147
    // phases, step 160 and position 109 in slot 0, slots 0 to 3 hold rows 109, 122, 135 and 1.
    const std::int64_t slotsAhead = (slot - mRowSlot + mPhases) % mPhases;
    return static_cast<std::int32_t>((currentRow + slotsAhead * static_cast<std::int64_t>(mStep)) % mPhases);
}

double SincResampleEngine::OutputAt(long windowStart) const
{
    if (RowsInVisitOrder()) {
        double y = 0.0;
        DotProductFloat64(mCoefficients + mRowSlot * mRowStride, mHistory + windowStart, mTaps, &y);
        return y;
    }

    const auto row = static_cast<std::int32_t>(mPhasePosition);
    double y1 = 0.0;
    DotProductFloat64(mCoefficients + row * mRowStride, mHistory + windowStart, mTaps, &y1);

    // Between two rows: blend with the next one, which past the last row is the first row one
    // input frame later. The fraction is exactly what fmod(position, 1.0) gives.
    const double fraction = mPhasePosition - std::trunc(mPhasePosition);
    std::int32_t neighbour = row + 1;
    long neighbourStart = windowStart;
    if (neighbour == mPhases) {
        neighbour = 0;
        neighbourStart = windowStart + 1;
    }
    double y2 = 0.0;
    DotProductFloat64(mCoefficients + neighbour * mRowStride, mHistory + neighbourStart, mTaps, &y2);
    return (1.0 - fraction) * y1 + fraction * y2;
}

long SincResampleEngine::Process(const float* in, float* out, long count, bool countIsOutput)
{
    if (count <= 0 || in == nullptr || out == nullptr)
        return 0;
    if (mPrepared == 0)
        Prepare();
    // Must come before the table check, because equal rates have no tables and would otherwise
    // yield 0 frames.
    if (mInputRate == mOutputRate) {
        for (long i = 0; i < count; ++i)
            out[i] = in[i];
        return count;
    }
    if (mPrepared == 0 || mPhases == 0 || !HaveTables())
        return 0;

    mProcessing = 1;
    const auto phases = static_cast<double>(mPhases);
    const double phaseFraction = 1.0 / phases;
    long consumed = 0;
    long produced = 0;
    for (;;) {
        if (mInputPending == 0)
            mHistory[mHistoryPosition + mTaps - 1] = in[consumed++];
        mInputPending = 0;

        bool outputsDone = false;
        while (mInputAdvance < 1.0) {
            out[produced++] = static_cast<float>(OutputAt(mHistoryPosition));
            // Uses the position before it wraps, as the whole part says how many input frames to
            // take first. From position 109, (109 + 160) / 147 = 1.83: one new frame, then an
            // output at position 122.
            mInputAdvance = (mPhasePosition + mStep) * phaseFraction;
            mPhasePosition = WrapPhase(mPhasePosition + mStep, phases);
            // Moves in step with mPhasePosition, so a rebuild in mid-stream can still work out
            // which row belongs in which slot.
            if (++mRowSlot == mPhases)
                mRowSlot = 0;
            if (countIsOutput && produced == count && mInputAdvance < 1.0) {
                // More outputs are due from this input frame: keep it for the next call.
                mInputPending = 1;
                outputsDone = true;
                break;
            }
        }
        if (outputsDone)
            break;

        mInputAdvance -= 1.0;
        // With 3 taps the window starts at 0, 1, then 2, where its newest sample is at index 4. At
        // 3 the upper half moves down to index 0, and the next frame goes to index 2.
        if (++mHistoryPosition == mTaps) {
            CopyFloat64(mHistory + mTaps, mHistory, mTaps);
            mHistoryPosition = 0;
        }
        if (!countIsOutput && consumed == count)
            break;
        if (countIsOutput && produced == count) {
            // The frame after the last output is taken at once and counted as consumed; the flag
            // stops the next call from reading another in its place.
            if (mInputPending == 0) {
                mHistory[mHistoryPosition + mTaps - 1] = in[consumed++];
                mInputPending = 1;
            }
            break;
        }
    }
    mProcessing = 0;
    return countIsOutput ? consumed : produced;
}

void SincResampleEngine::Reset(bool freeBuffers)
{
    mPrepared = 0;
    if (freeBuffers)
        FreeBuffers();
}

void SincResampleEngine::FreeBuffers()
{
    FreeAligned(mCoefficients);
    FreeAligned(mHistory);
    mCoefficients = nullptr;
    mHistory = nullptr;
    // Without this Prepare could find matching parameters and report a prepared engine that has no
    // tables.
    ClearCachedParameters();
    mPrepared = 0;
}

long SincResampleEngine::GetMaxOutputFrames(long inFrames) const
{
    // 512 frames from 48000 to 44100 give 470.4 + 2, truncated to 472.
    return static_cast<long>(static_cast<float>(inFrames) * mOutputRate / mInputRate + 2.0f);
}

// ---- AudioDeviceSincResampler -------------------------------------------------------------------

AudioDeviceSincResampler::AudioDeviceSincResampler(unsigned long maxInputFrames, float inputRate, float outputRate)
    : AudioDeviceResamplerBase(maxInputFrames, inputRate, outputRate), mEngine(std::make_unique<SincResampleEngine>())
{
    // Rates stay unrounded, so a fractional one such as 44100.5 uses kMaxPhases and blended rows.
    mEngine->SetRates(inputRate, outputRate, false);
}

AudioDeviceSincResampler::~AudioDeviceSincResampler() = default;

long AudioDeviceSincResampler::GetLatency()
{
    return mEngine->GetLatency();
}

void AudioDeviceSincResampler::Reset()
{
    boost::mutex::scoped_lock lock(GetMutex());
    // Unprime and Prime take no lock themselves, so both run under this one and Process cannot
    // come between them. The tables survive Unprime, so normally only the history is cleared.
    Unprime();
    Prime();
}

void AudioDeviceSincResampler::Prime()
{
    mEngine->Prepare();
    // Records that Prime has run, not that tables exist: it is also set for equal rates and after
    // a failed allocation.
    mPrimed = true;
}

long AudioDeviceSincResampler::Process(const float* in, float* out, long inFrames)
{
    boost::mutex::scoped_lock lock(GetMutex());
    return mEngine->ProcessInputCount(in, out, inFrames);
}

void AudioDeviceSincResampler::Unprime()
{
    mEngine->Reset(false);
    mPrimed = false;
}

}  // namespace zelaudiodevice
