#include "MMEAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "AudioDeviceClass.h"
#include "Wave.h"

namespace zelaudiodevice {

namespace {

constexpr float kDefaultMinSampleRate = 8000.0f;
constexpr float kDefaultMaxSampleRate = 96000.0f;
constexpr float kPreferredSampleRate = 44100.0f;
// The default block is the first one longer than this.
constexpr double kDefaultBlockSeconds = 0.02;
// At this latency (ms) or less the default block is a quarter as long.
constexpr double kLowLatency = 100.0;
constexpr long kLowLatencyBlockDivisor = 4;

// Latency figures are 32-bit frame counts in the product.
long ClampFrames(std::int64_t frames)
{
    return static_cast<long>(std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::int32_t>::max()));
}

// The rate that the wave opens with: truncated; 0 for a value that is not finite or not positive,
// and the largest 32-bit value for one beyond it.
std::uint32_t WaveRateFromFloat(float rate)
{
    if (!std::isfinite(rate) || !(rate > 0.0f))
        return 0;
    const double truncated = std::trunc(static_cast<double>(rate));
    constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
    return truncated >= kLargest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(truncated);
}

}  // namespace

MMEAudioDevice::MMEAudioDevice(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate)
    : AudioDevice(blockSize, sampleRate), mDeviceInfo(entry), mInterfaceName(entry.mInterfaceName),
      mWaveDeviceID(entry.mWaveDeviceID), mNotInDirectSound(entry.mNotInDirectSound),
      mMinSampleRate(kDefaultMinSampleRate), mMaxSampleRate(kDefaultMaxSampleRate), mLatency(latency)
{
    // The conversion buffer is sized by the derived constructors, from the block they choose: the
    // block asked for here is never used for the wave's buffers.
    AudioDevice::SetDeviceUID(entry.mUID, false);
    AudioDevice::SetDeviceName(entry.mName, false);
    if (kMMEIOBlockSizes.empty())
        FillMMEIOBlockSizes();
    AudioDevice::SetIOBlockSizeRange(kMMEIOBlockSizes.front(), kMMEIOBlockSizes.back());
}

MMEAudioDevice::~MMEAudioDevice() = default;

unsigned long MMEAudioDevice::GetClassID()
{
    return kClassID;
}

bool MMEAudioDevice::IsRunning()
{
    return AudioDevice::IsRunning();
}

ErrorCode MMEAudioDevice::Stop()
{
    return AudioDevice::Stop();
}

ErrorCode MMEAudioDevice::Start()
{
    return AudioDevice::Start();
}

std::uint32_t MMEAudioDevice::SetUpFormat(float& sampleRate, long& block)
{
    if (sampleRate == 0.0f)
        sampleRate = PickSampleRate(mDeviceInfo.mSampleRates, kPreferredSampleRate);
    block = PickIOBlockSize(mDeviceInfo.mIOBlockSizes, GetDefaultIOBlockSize(sampleRate));
    AudioDevice::SetIOBlockSize(block);
    AudioDevice::SetSampleRate(sampleRate);
    return WaveRateFromFloat(sampleRate);
}

void MMEAudioDevice::SetUpConversion(std::uint32_t channels, long block)
{
    // A wave device that reports no range (its caps could not be read) keeps the default one.
    float minRate = 0.0f;
    float maxRate = 0.0f;
    GetWave().GetSampleRateRange(minRate, maxRate);
    if (maxRate > 0.0f) {
        mMinSampleRate = minRate;
        mMaxSampleRate = maxRate;
    }
    // Room for the largest block the device accepts, so that a block raised later can never make
    // a conversion run past the end, and the audio threads never allocate.
    const long frames = std::max({block, GetMaxIOBlockSize(), 1L});
    mConversionBuffer.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames), 0.0f);
}

long MMEAudioDevice::ConversionFramesFor(std::uint32_t channels) const
{
    if (channels == 0)
        return 0;
    return static_cast<long>(mConversionBuffer.size() / channels);
}

void MMEAudioDevice::SetUpChannels(long channels)
{
    const bool isInput = IsInputDevice();
    const std::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
    const std::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
    mNumInputChannels = isInput ? channels : 0;
    mNumOutputChannels = isInput ? 0 : channels;
    (isInput ? mInputStreams : mOutputStreams).resize(static_cast<std::size_t>(channels));
    (isInput ? mOutputStreams : mInputStreams).clear();
    mChannelNamesDirty = true;
}

ErrorCode MMEAudioDevice::SetSampleRate(float rate)
{
    if (!(rate >= mMinSampleRate && rate <= mMaxSampleRate))
        return kDeviceSampleRateNotSupported;
    GetWave().SetSampleRate(WaveRateFromFloat(rate));
    AudioDevice::SetSampleRate(rate);
    return kNoError;
}

ErrorCode MMEAudioDevice::SetIOBlockSize(long frames)
{
    if (frames < GetMinIOBlockSize() || frames > GetMaxIOBlockSize())
        return kParameterOutOfRange;
    if (frames == GetIOBlockSize())
        return kNoError;
    AudioDevice::SetIOBlockSize(frames);
    GetWave().SetFramesPerBuffer(static_cast<std::uint32_t>(frames));
    ReportLatency();
    return kNoError;
}

ErrorCode MMEAudioDevice::SetWaveLatency(double latency)
{
    // A NaN never equals the wave's latency, and so always counts as a change.
    if (latency == GetWave().GetLatency())
        return kNoError;
    GetWave().SetLatency(latency);
    ReportLatency();
    return kNoError;
}

void MMEAudioDevice::ReportLatency()
{
    const std::int64_t frames = std::int64_t{GetIOBlockSize()} * std::int64_t{GetWave().GetNumBuffers()};
    AudioDevice::SetLatency(IsInputDevice(), ClampFrames(frames));
}

long MMEAudioDevice::GetBitDepth(bool /*isInput*/, long /*channel*/)
{
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint32_t frames = 0;
    std::uint32_t bufferBytes = 0;
    int formatIndex = -1;
    GetWave().GetFormatInfo(channels, bytesPerSample, frames, bufferBytes, formatIndex);
    switch (formatIndex) {
    case kWaveFormat8Bit:
        return 8;
    case kWaveFormat16Bit:
        return 16;
    case kWaveFormat32BitInt:
        return 32;
    default:
        return 24;  // 24-bit PCM; float carries 24 bits of mantissa; unknown formats alike
    }
}

void MMEAudioDevice::StopIOThread()
{
    if (GetWave().HasThread())
        GetWave().StopThread();
}

long MMEAudioDevice::GetDefaultIOBlockSize(float rate) const
{
    const long smallest = GetMinIOBlockSize();
    const long largest = GetMaxIOBlockSize();
    // Compared in double, so that no rate overflows the frame count.
    const double target = std::trunc(static_cast<double>(rate) * kDefaultBlockSeconds);
    long block = smallest;
    if (static_cast<double>(block) <= target) {
        for (;;) {
            const long next = 2 * block;
            if (next > largest)
                break;
            block = next;
            if (!(static_cast<double>(next) <= target))
                break;
        }
    }
    if (mLatency <= kLowLatency)
        return std::max(block / kLowLatencyBlockDivisor, smallest);
    return block;
}

}  // namespace zelaudiodevice
