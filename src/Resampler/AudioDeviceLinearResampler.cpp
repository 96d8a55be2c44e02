#include "Resampler/AudioDeviceLinearResampler.h"

#include <cmath>

namespace zelaudiodevice {
namespace {

// The output trails the input by one frame: it interpolates towards the sample at its position.
constexpr long kLinearLatency = 1;

}  // namespace

AudioDeviceLinearResampler::AudioDeviceLinearResampler(unsigned long maxInputFrames, float inputRate, float outputRate)
    : AudioDeviceResamplerBase(maxInputFrames, inputRate, outputRate), mStep(GetRatio())
{
}

long AudioDeviceLinearResampler::GetLatency()
{
    return kLinearLatency;
}

void AudioDeviceLinearResampler::Reset()
{
    boost::mutex::scoped_lock lock(GetMutex());
    mPosition = 0.0;
    mIndex = 0;
    mPreviousSample = 0.0;
}

void AudioDeviceLinearResampler::Prime() {}

long AudioDeviceLinearResampler::Process(const float* in, float* out, long inFrames)
{
    boost::mutex::scoped_lock lock(GetMutex());
    if (inFrames <= 0)
        return 0;

    // Each output interpolates between the input samples at positions i - 1 and i, i the integer
    // part of its position; the sample before this call's first one is the previous call's last.
    long produced = 0;
    for (;;) {
        const double whole = std::floor(mPosition);
        const std::int64_t current = static_cast<std::int64_t>(whole) - mIndex;
        if (current >= inFrames)
            break;
        const double sample = in[current];
        const double before = current > 0 ? static_cast<double>(in[current - 1]) : mPreviousSample;
        out[produced++] = static_cast<float>((mPosition - whole) * (sample - before) + before);
        mPosition += mStep;
    }
    mIndex += inFrames;
    mPreviousSample = in[inFrames - 1];
    return produced;
}

}  // namespace zelaudiodevice
