#pragma once

#include <cstdint>
#include <memory>

#include <boost/noncopyable.hpp>

#include "Resampler/AudioDeviceResamplerBase.h"

namespace zelaudiodevice {

/// The modified Bessel function of the first kind, order 0, by the first twenty terms of its
/// power series (enough for the Kaiser window's arguments).
double BesselI0(double x);

/// A polyphase FIR sample-rate converter with one Kaiser-windowed sinc filter per output phase.
/// Rates whose ratio reduces to at most kMaxPhases phases convert exactly; others use kMaxPhases
/// phases and blend the two neighbouring ones linearly. The tables and the input history are
/// 32-byte-aligned double arrays, built by Prepare; Process allocates nothing. No lock of its own:
/// its owner keeps callers apart.
class SincResampleEngine : private boost::noncopyable {
public:
    /// The most polyphase rows a table has.
    static constexpr std::int32_t kMaxPhases = 1000;

    SincResampleEngine();
    ~SincResampleEngine();

    /// Sets the rates (a rate of 0 or less keeps the stored one) and the phase count and step
    /// that follow from them; `roundToInteger` rounds both rates to whole hertz first. Ignored
    /// while prepared.
    void SetRates(float inputRate, float outputRate, bool roundToInteger);
    /// Sets the filter length, made odd by taking one less from an even length. Ignored while
    /// prepared.
    void SetFilterLength(long length);
    /// The stop-band attenuation in dB, from the next table build on.
    void SetAttenuation(double dB);
    /// Ignored while prepared.
    void SetRolloff(double rolloff);
    /// Latency, phase position and input advance from the filter length and the rates.
    void UpdateTiming();

    /// Builds the tables when a parameter changed since the last build; otherwise only clears the
    /// history, so the converter goes on from silence at the phase where it was.
    void Prepare();
    /// One coefficient row: the filter for an output that lies `fraction` of an input frame
    /// before the window's centre, its cutoff lowered by `scale`.
    void DesignFilter(long taps, double fraction, double scale, double* row) const;

    /// Converts. With `countIsOutput` false, takes `count` input frames and answers the outputs
    /// produced; with it true, produces `count` outputs and answers the input frames taken (the
    /// caller supplies enough). The stream carries on seamlessly from call to call.
    long Process(const float* in, float* out, long count, bool countIsOutput);
    long ProcessInputCount(const float* in, float* out, long inFrames) { return Process(in, out, inFrames, false); }
    long ProcessOutputCount(const float* in, float* out, long outFrames) { return Process(in, out, outFrames, true); }

    /// Unprepares, so that the next Prepare runs again; `freeBuffers` also drops the tables.
    void Reset(bool freeBuffers);
    /// Drops the tables and the parameters they were built with.
    void FreeBuffers();

    long GetLatency() const { return mLatency; }
    float GetInputRate() const { return mInputRate; }
    float GetOutputRate() const { return mOutputRate; }
    /// inFrames x output rate / input rate + 2, in single precision.
    long GetMaxOutputFrames(long inFrames) const;

    bool IsPrepared() const { return mPrepared != 0; }
    long GetFilterLength() const { return mTaps; }
    long GetRowStride() const { return mRowStride; }
    /// The number of polyphase rows; 0 for equal rates.
    long GetPhases() const { return mPhases; }
    /// The phase advance per output, in 1/phases of an input frame.
    double GetStep() const { return mStep; }
    double GetPhasePosition() const { return mPhasePosition; }
    /// How much the filters' cutoff lies below the lower rate's Nyquist frequency, as a divisor.
    double GetCutoffScale() const;

private:
    bool HaveTables() const { return mCoefficients != nullptr && mHistory != nullptr; }
    bool RowsInVisitOrder() const;
    std::int32_t RowInSlot(std::int32_t slot) const;
    void ClearCachedParameters();
    bool TablesMatchParameters() const;
    double OutputAt(long windowStart) const;

    std::int32_t mPrepared = 0;
    std::uint8_t mProcessing = 0;  // 1 while Process runs
    std::int32_t mTaps;
    float mInputRate;
    float mOutputRate;
    std::int32_t mPhases = 0;
    double mStep = 0.0;
    std::int32_t mLatency = 0;
    std::int32_t mRowStride;
    std::int32_t mCachedTaps = 0;
    std::int32_t mCachedPhases = 0;
    float mCachedInputRate = 0.0f;
    float mCachedOutputRate = 0.0f;
    double mCachedStep = 0.0;
    double mCachedRolloff = 0.0;
    double mCachedAttenuation = 0.0;
    double mPhasePosition = 0.0;  // row of the next output, 0 <= position < phases
    double mInputAdvance = 0.0;   // input frames to take before the next output
    std::int32_t mHistoryPosition = 0;
    std::uint8_t mInputPending = 0;  // output-count mode: the next frame is already in the history
    // phases x row stride. With exact phases the step is a whole number of rows, prime to their
    // count, so successive outputs visit every row in a fixed cycle: the rows are stored in that
    // order, and the table is read front to back instead of in strides that defeat the cache.
    // With kMaxPhases, row p is the filter of phase p.
    double* mCoefficients = nullptr;
    std::int32_t mRowSlot = 0;   // with exact phases, where the row of the next output is stored
    double* mHistory = nullptr;  // 2 x row stride: the window slides, then moves down once per taps inputs
    double mAttenuation;
    double mRolloff;
    double mPi;
};

/// The library's default resampler: a SincResampleEngine behind the resampler interface.
class AudioDeviceSincResampler : public AudioDeviceResamplerBase {
public:
    /// The filter length of the creators' qualities: 29 taps for quality 0, ten more per step.
    static constexpr long FilterLengthForQuality(long quality) { return 29 + 10 * quality; }

    AudioDeviceSincResampler(unsigned long maxInputFrames, float inputRate, float outputRate);
    ~AudioDeviceSincResampler() override;

    /// The engine's latency, in output frames.
    long GetLatency() override;
    /// Restarts from silence at the current phase. Any thread.
    void Reset() override;
    /// Builds the tables; before the resampler is installed, or under its mutex.
    void Prime() override;
    /// Producer thread.
    long Process(const float* in, float* out, long inFrames) override;
    /// Unprepares the engine; the next Prime builds or clears again.
    virtual void Unprime();

    /// For the creators, which set the filter length before the resampler is primed.
    SincResampleEngine& GetEngine() { return *mEngine; }
    bool IsPrimed() const { return mPrimed; }

private:
    std::unique_ptr<SincResampleEngine> mEngine;
    bool mPrimed = false;
};

}  // namespace zelaudiodevice
