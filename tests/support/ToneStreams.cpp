/*
 * Plays a continuous sine through the current device and records the first frames of its input, if
 * it has one, into a ring buffer. Attach creates the streams, sizes the buffers, sets the callback
 * and starts the device; from then on OnIO does the playing and recording. TakeRecorded empties
 * the ring from the other side. The two share only atomic counters and the ring: OnIO alone moves
 * the write counter and TakeRecorded the read counter. Detach removes the callback before it lets
 * the streams go.
 */
#include "ToneStreams.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelaudiodevice::test {

namespace {

// About 40 seconds at 48 kHz: more than any test leaves between two takes.
constexpr std::size_t kRecordedCapacity = std::size_t{1} << 21;
constexpr long kToneChannels = 2;
constexpr long kRecordedChannels = 1;

// A device that already runs counts as started.
bool Started(ErrorCode result)
{
    return result == kNoError || result == kDeviceFailedToStartIsAlreadyRunning;
}

}  // namespace

// The ring gets its full size here, so OnIO never has to allocate.
ToneStreams::ToneStreams(float streamRate) : mStreamRate(streamRate), mRecorded(kRecordedCapacity, 0.0f) {}

ToneStreams::~ToneStreams()
{
    Detach();
}

bool ToneStreams::Attach()
{
    Detach();
    AudioDeviceAccessorPtr device = GetCurrentDevice();
    if (!device)
        return false;
    const long outputs = std::min(kToneChannels, device->GetNumChannels(false));
    if (outputs < 1)
        return false;
    mOutput = device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(outputs), mStreamRate);
    if (!mOutput)
        return false;
    // Input is optional: without it mInput stays empty and the tone is only played.
    if (device->GetNumChannels(true) >= kRecordedChannels)
        mInput = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(kRecordedChannels), mStreamRate);
    mDevice = device;
    mRate = mStreamRate > 0.0f ? mStreamRate : device->GetSampleRate();
    mOutput->EnableMetering(true);
    if (mInput)
        mInput->EnableMetering(true);

    // At least one frame, because OnIO writes in chunks of this size and a chunk of zero would
    // never end its loop.
    const auto outFrames = static_cast<std::size_t>(std::max(mOutput->GetBufferSize(), 1L));
    mOut.assign(static_cast<std::size_t>(outputs), std::vector<float>(outFrames, 0.0f));
    mOutChannels.clear();
    for (std::vector<float>& channel : mOut)
        mOutChannels.push_back(channel.data());
    mIn.assign(static_cast<std::size_t>(mInput ? std::max(mInput->GetBufferSize(), 1L) : 1L), 0.0f);
    mInChannel = mIn.data();

    // Set only once the buffers are ready, and before any start below, as OnIO uses them from its
    // first processing call.
    device->SetIOCallback([this](std::uint64_t tick, bool priming, bool process) { OnIO(tick, priming, process); });
    const bool running = device->IsOutputAutoStart() || device->IsRunning() || Started(device->StartOutput());
    if (!running || (mInput && !Started(device->StartInput()))) {
        Detach();
        return false;
    }
    return true;
}

// Frames not yet taken stay in the ring, so TakeRecorded still works afterwards.
void ToneStreams::Detach()
{
    if (!mDevice)
        return;
    // Once SetIOCallback has returned no call runs, and the buffers are the main thread's again.
    mDevice->SetIOCallback(IOCallback());
    mDevice->DestroyAllStreams();
    mOutput.reset();
    mInput.reset();
    mDevice.reset();
}

std::vector<float> ToneStreams::TakeRecorded()
{
    // Acquire pairs with the release in OnIO, so the samples below this count are visible here.
    const std::uint64_t write = mRecordedWrite.load(std::memory_order_acquire);
    const std::uint64_t read = mRecordedRead.load(std::memory_order_relaxed);
    std::vector<float> taken;
    taken.reserve(static_cast<std::size_t>(write - read));
    for (std::uint64_t at = read; at < write; ++at)
        taken.push_back(mRecorded[static_cast<std::size_t>(at % kRecordedCapacity)]);
    // Stored after the copying, since OnIO may overwrite these slots as soon as it sees the new
    // count.
    mRecordedRead.store(write, std::memory_order_release);
    return taken;
}

std::uint64_t ToneStreams::RecordedFrames() const
{
    return mRecordedWrite.load(std::memory_order_acquire) - mRecordedRead.load(std::memory_order_acquire);
}

void ToneStreams::OnIO(std::uint64_t, bool, bool process)
{
    mProcessCalls.fetch_add(1, std::memory_order_relaxed);
    mAudioThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    if (!process)
        return;

    const auto chunk = static_cast<long>(mOut.front().size());
    const double step = 2.0 * std::numbers::pi * kFrequency / mRate;
    // Fills all the stream will take, in chunks: 1000 writable frames with a chunk of 512 go out
    // as 512 and 488.
    for (long left = std::max(mOutput->GetWritableFrames(), 0L); left > 0;) {
        const long frames = std::min(left, chunk);
        for (long i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(kAmplitude * std::sin(mPhase));
            for (float* channel : mOutChannels)
                channel[i] = sample;
            // The phase carries over to the next call, so the sine has no seam, and wrapping it
            // keeps it precise on long runs.
            mPhase = std::fmod(mPhase + step, 2.0 * std::numbers::pi);
        }
        mOutput->WriteAudio(mOutChannels.data(), static_cast<long>(mOutChannels.size()), frames);
        left -= frames;
    }

    if (!mInput)
        return;
    const auto inChunk = static_cast<long>(mIn.size());
    for (long left = mInput->GetReadableFrames(); left > 0;) {
        const long got = mInput->ReadAudio(&mInChannel, kRecordedChannels, std::min(left, inChunk), false);
        // Without this a read that gives nothing would loop forever.
        if (got <= 0)
            break;
        left -= got;
        const std::uint64_t write = mRecordedWrite.load(std::memory_order_relaxed);
        // The counters only grow, so their difference is the number of frames waiting. With room
        // for 100 and 512 read, 100 are kept and 412 counted as lost; older frames are not
        // overwritten.
        const std::uint64_t room = kRecordedCapacity - (write - mRecordedRead.load(std::memory_order_acquire));
        const auto kept = static_cast<std::uint64_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(got)));
        for (std::uint64_t i = 0; i < kept; ++i)
            mRecorded[static_cast<std::size_t>((write + i) % kRecordedCapacity)] = mInChannel[i];
        mRecordedWrite.store(write + kept, std::memory_order_release);
        if (kept < static_cast<std::uint64_t>(got))
            mLostFrames.fetch_add(static_cast<std::uint64_t>(got) - kept, std::memory_order_relaxed);
    }
}

}  // namespace zelaudiodevice::test
