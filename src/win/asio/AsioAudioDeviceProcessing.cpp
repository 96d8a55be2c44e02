/*
 * Moves audio between the driver's buffer halves and the device's per-channel rings at each buffer
 * switch. A switch is given a time, then every described channel is converted through one shared
 * scratch buffer: inputs go from half to ring, outputs from ring to half. The device lock is only
 * tried for, so a switch that fails to get it still leaves silence in the output halves it can
 * size. The I/O callback service follows the conversion, and a deferred reset is handled last,
 * once the lock taken here is released.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Trace.h"
#include "win/asio/AsioAudioDevice.h"
#include "win/asio/AsioSampleTypes.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

using zelcore::utility::HighPrecisionTime;

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The tick of a switch: from the driver's sample position when it gave one, else now.
std::uint64_t SwitchTick(const ASIOTime& time, float sampleRate)
{
    // The rate must be positive because it divides the position. Position 96000 at 48000 Hz is 2
    // seconds, which at 10,000,000 ticks a second gives tick 20,000,000.
    if ((time.timeInfo.flags & kSamplePositionValid) != 0 && sampleRate > 0.0f) {
        const ASIOSamples& position = time.timeInfo.samplePosition;
        const double samples = static_cast<double>(position.hi) * kTwoTo32 + static_cast<double>(position.lo);
        const double tick =
            samples / static_cast<double>(sampleRate) * static_cast<double>(HighPrecisionTime::GetFrequency());
        // Converting a double outside the range of the 64-bit integer is undefined, so such a
        // value falls back to the current time. The upper bound is exclusive since 2^64 itself
        // does not fit.
        if (tick >= 0.0 && tick < kTwoTo64)
            return static_cast<std::uint64_t>(tick);
    }
    return HighPrecisionTime::GetTickCount();
}

bool IsFloatAligned(const void* half)
{
    return reinterpret_cast<std::uintptr_t>(half) % alignof(float) == 0;
}

}  // namespace

// The halves touched are those the driver named for positions it described, each exactly
// mBufferFrames samples of its type; the rings are used only under the device lock. A switch
// naming neither half is no switch at all.
void AsioAudioDevice::ProcessBuffers(const ASIOTime& time, std::int32_t doubleBufferIndex)
{
    if (doubleBufferIndex != 0 && doubleBufferIndex != 1)
        return;
    const std::uint64_t tick = SwitchTick(time, GetSampleRate());
    bool dropout = false;
    {
        // Waiting here could make the driver's thread miss its deadline. Without the lock the
        // channels are still visited, but with no ring: input samples are dropped and outputs get
        // zeros.
        std::unique_lock<boost::recursive_mutex> lock(mDeviceLock, std::try_to_lock);
        if (!mIOSuspended.load() && mInfo.mTotalChannels >= 1) {
            for (std::int32_t k = 0; k < mDescribedChannels; ++k)
                ConvertChannel(k, doubleBufferIndex, lock.owns_lock(), dropout);
        }
        ServiceIOCallback(tick, false, mBufferFrames);
        // Must follow the conversion, as it tells the driver that the output halves are ready to
        // be played.
        if (mInfo.mOutputReady)
            ASIOOutputReady();
        // The flag gathers all channels, so one switch sends at most one message however many
        // rings ran short.
        if (dropout && IsRunning()) {
            ZEL_TRACE(kTraceDropout,
                      "Dropout in " << zelcore::utility::UTF16to8(GetDeviceName(false)) << " on output stream(s).");
            NotifyMessage(kRequestMessage, kDropout, kDropoutShortRing);
        }
    }
    HandleDeferredReset();
}

void AsioAudioDevice::ConvertChannel(std::int32_t position, std::int32_t doubleBufferIndex, bool locked, bool& dropout)
{
    const auto k = static_cast<std::size_t>(position);
    const ASIOBufferInfo& buffer = mInfo.mBufferInfo[k];
    const ASIOChannelInfo& channel = mInfo.mChannelInfo[k];
    void* const half = buffer.buffers[doubleBufferIndex];
    if (half == nullptr)
        return;
    const long frames = mBufferFrames;
    float* const scratch = mScratch.get();
    const AsioSampleFormat* const format = FindAsioSampleFormat(channel.type);
    const bool isInput = buffer.isInput != ASIOFalse;
    const PhysicalStreams& rings = isInput ? mInputStreams : mOutputStreams;
    const std::int32_t ch = channel.channel;
    // Rings are indexed by the driver's channel number within its direction, not by the position
    // in the tables: with two inputs described first, position 2 can be output channel 0.
    AudioDevicePhysicalStream* const ring = locked && ch >= 0 && static_cast<std::size_t>(ch) < rings.size()
                                                ? rings[static_cast<std::size_t>(ch)].get()
                                                : nullptr;

    if (isInput) {
        const float* source = scratch;
        // Float halves are handed to the ring without a copy. A misaligned one takes the converter
        // instead, which copies byte-wise.
        if (format != nullptr && format->readInPlace && IsFloatAligned(half))
            source = static_cast<const float*>(half);
        else if (format != nullptr && format->toFloat != nullptr)
            format->toFloat(half, scratch, frames);
        else
            std::fill(scratch, scratch + frames, 0.0f);
        if (ring != nullptr)
            ring->Write(source, 1, frames);
        return;
    }

    if (ring != nullptr) {
        // Only a partial read counts as a dropout: with 256 frames, 100 read sets the flag, while
        // 0 or 256 does not.
        const long read = ring->Read(scratch, 1, frames, false, true);
        if (read > 0 && read < frames)
            dropout = true;
    }
    if (format == nullptr)
        return;  // a type the device does not know: its half is not written
    // Zero bytes are silence in the integer and float types alike. The length follows the sample
    // size, so 256 frames of 24 bits clear 768 bytes.
    if (ring != nullptr && format->fromFloat != nullptr)
        format->fromFloat(scratch, half, frames);
    else
        std::memset(half, 0, format->bytesPerSample * static_cast<std::size_t>(frames));
}

}  // namespace zelaudiodevice
