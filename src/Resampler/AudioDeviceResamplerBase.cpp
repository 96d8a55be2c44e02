#include "Resampler/AudioDeviceResamplerBase.h"

#include <algorithm>
#include <cmath>

namespace zelaudiodevice {
namespace {

// Slack of the output buffer beyond the converted length: a call may start just before one
// output position and end just after another.
constexpr std::int32_t kOutputSlack = 2;

double RatioOf(float inputRate, float outputRate)
{
    return static_cast<double>(inputRate) / static_cast<double>(outputRate);
}

std::int32_t OutputCapacityFor(unsigned long maxInputFrames, double ratio)
{
    const auto converted = static_cast<std::int32_t>(std::ceil(static_cast<double>(maxInputFrames) / ratio));
    return std::max(converted + kOutputSlack, static_cast<std::int32_t>(maxInputFrames) + kOutputSlack);
}

}  // namespace

AudioDeviceResamplerBase::AudioDeviceResamplerBase(unsigned long maxInputFrames, float inputRate, float outputRate)
    : mMaxInputFrames(static_cast<std::uint32_t>(maxInputFrames)),
      mOutputCapacity(OutputCapacityFor(maxInputFrames, RatioOf(inputRate, outputRate))),
      mOutputBuffer(static_cast<std::size_t>(mOutputCapacity), 0.0f), mInputRate(inputRate), mOutputRate(outputRate),
      mRatio(RatioOf(inputRate, outputRate))
{
}

AudioDeviceResamplerBase::~AudioDeviceResamplerBase() = default;

long AudioDeviceResamplerBase::GetMaxOutputFrames(long inFrames) const
{
    return static_cast<long>(std::ceil(static_cast<double>(inFrames) / mRatio)) + kOutputSlack;
}

}  // namespace zelaudiodevice
