#include "Resampler/AudioDeviceResamplerBase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Contract.h"

namespace zelaudiodevice {
namespace {

// Slack of the output buffer beyond the converted length: a call may start just before one
// output position and end just after another.
constexpr std::int64_t kOutputSlack = 2;

double RatioOf(float inputRate, float outputRate)
{
    return static_cast<double>(inputRate) / static_cast<double>(outputRate);
}

// ceil(inFrames / ratio) + slack in 64 bits. A quotient beyond any buffer is held at 2^62 (one of no
// number, from a ratio of 0 with no input, answers that too).
std::int64_t ConvertedFrames(double ratio, std::int64_t inFrames)
{
    constexpr double kBeyondAnyBuffer = 0x1p62;
    const double converted = std::ceil(static_cast<double>(inFrames) / ratio);
    if (std::isnan(converted))
        return static_cast<std::int64_t>(kBeyondAnyBuffer);
    return static_cast<std::int64_t>(std::clamp(converted, -kBeyondAnyBuffer, kBeyondAnyBuffer)) + kOutputSlack;
}

std::int64_t OutputCapacityFor(unsigned long maxInputFrames, double ratio)
{
    const auto frames = static_cast<std::int64_t>(maxInputFrames);
    return std::max(ConvertedFrames(ratio, frames), frames + kOutputSlack);
}

std::int32_t CheckedOutputCapacity(unsigned long maxInputFrames, float inputRate, float outputRate)
{
    ZEL_CONTRACT(AudioDeviceResamplerBase::CanConvert(maxInputFrames, inputRate, outputRate));
    return static_cast<std::int32_t>(OutputCapacityFor(maxInputFrames, RatioOf(inputRate, outputRate)));
}

}  // namespace

bool AudioDeviceResamplerBase::IsUsableRate(float rate)
{
    return std::isfinite(rate) && rate > 0.0f && rate < static_cast<float>(std::numeric_limits<std::int32_t>::max());
}

bool AudioDeviceResamplerBase::CanConvert(unsigned long maxInputFrames, float inputRate, float outputRate)
{
    return IsUsableRate(inputRate) && IsUsableRate(outputRate) &&
           OutputCapacityFor(maxInputFrames, RatioOf(inputRate, outputRate)) <= kMaxOutputCapacity;
}

long AudioDeviceResamplerBase::MaxOutputFramesFor(double ratio, long inFrames)
{
    return static_cast<long>(std::clamp<std::int64_t>(
        ConvertedFrames(ratio, inFrames), std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
}

AudioDeviceResamplerBase::AudioDeviceResamplerBase(unsigned long maxInputFrames, float inputRate, float outputRate)
    : mMaxInputFrames(static_cast<std::uint32_t>(maxInputFrames)),
      mOutputCapacity(CheckedOutputCapacity(maxInputFrames, inputRate, outputRate)),
      mOutputBuffer(static_cast<std::size_t>(mOutputCapacity), 0.0f), mInputRate(inputRate), mOutputRate(outputRate),
      mRatio(RatioOf(inputRate, outputRate))
{
}

AudioDeviceResamplerBase::~AudioDeviceResamplerBase() = default;

long AudioDeviceResamplerBase::GetMaxOutputFrames(long inFrames) const
{
    return MaxOutputFramesFor(mRatio, inFrames);
}

}  // namespace zelaudiodevice
