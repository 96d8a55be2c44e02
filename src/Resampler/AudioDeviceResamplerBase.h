#pragma once

#include <cstdint>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include "zelcore/RefCountedObject.h"

namespace zelaudiodevice {

/// Converts the sample rate of one channel. Process runs on the producer thread of the ring that
/// holds the resampler; Reset may come from any thread: both run under the resampler's mutex.
class AudioDeviceResamplerBase : public zelcore::utility::RefCountedObject, private boost::noncopyable {
public:
    /// The longest output buffer a resampler gets, in frames: as long as the largest stream ring.
    static constexpr std::int64_t kMaxOutputCapacity = std::int64_t{1} << 24;

    /// Whether a rate can be converted from or to: finite, above 0 and below 2^31 Hz, so that the
    /// whole hertz the converters work with fit their arithmetic.
    static bool IsUsableRate(float rate);
    /// Whether a resampler can be made for these figures: both rates are usable, and the output
    /// buffer for `maxInputFrames` input frames stays within kMaxOutputCapacity (rates so far apart
    /// that one block converts into more frames cannot be served).
    static bool CanConvert(unsigned long maxInputFrames, float inputRate, float outputRate);
    /// ceil(inFrames / ratio) + 2, the most frames `inFrames` input frames convert into, worked out
    /// in 64 bits and held to the range of long.
    static long MaxOutputFramesFor(double ratio, long inFrames);

    /// `maxInputFrames` is the most one Process call may take (the device block size); the output
    /// buffer is sized for it. The figures must pass CanConvert (a contract).
    AudioDeviceResamplerBase(unsigned long maxInputFrames, float inputRate, float outputRate);
    ~AudioDeviceResamplerBase() override;

    /// The delay of the output, in frames.
    virtual long GetLatency() = 0;
    /// Forgets the stream, so that the next Process starts afresh.
    virtual void Reset() = 0;
    /// Prepares what Process needs (tables); called once after creation.
    virtual void Prime() = 0;
    /// Converts `inFrames` (at most GetMaxInputFrames) frames of `in` into `out` and answers the
    /// number of output frames, never more than the output capacity. State carries over between
    /// calls. Allocates nothing.
    virtual long Process(const float* in, float* out, long inFrames) = 0;

    float GetInputRate() const { return mInputRate; }
    float GetOutputRate() const { return mOutputRate; }
    long GetMaxInputFrames() const { return static_cast<long>(mMaxInputFrames); }
    /// Input rate / output rate.
    double GetRatio() const { return mRatio; }
    /// MaxOutputFramesFor(GetRatio(), inFrames).
    long GetMaxOutputFrames(long inFrames) const;
    /// Where the ring's Write lets Process put its output: output-capacity floats.
    float* GetOutputBuffer() { return mOutputBuffer.data(); }
    long GetOutputCapacity() const { return mOutputCapacity; }

protected:
    boost::mutex& GetMutex() { return mMutex; }

private:
    std::uint32_t mMaxInputFrames;
    std::int32_t mOutputCapacity;
    std::vector<float> mOutputBuffer;
    boost::mutex mMutex;
    float mInputRate;
    float mOutputRate;
    double mRatio;
};

using AudioDeviceResamplerPtr = boost::intrusive_ptr<AudioDeviceResamplerBase>;

}  // namespace zelaudiodevice
