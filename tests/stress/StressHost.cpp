#include "StressHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "zelasioloop/Loopback.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::stress {

namespace {

using Clock = std::chrono::steady_clock;

// About 40 seconds at 48 kHz: more than any test leaves between two takes.
constexpr std::size_t kRecordedCapacity = std::size_t{1} << 21;
constexpr long kToneChannels = 2;
constexpr long kRecordedChannels = 1;
// The machine announces its changes on threads of its own; the host lets them arrive first.
constexpr std::uint32_t kNotificationsSettleMs = 10000;
// How long one turn of the loop waits before it looks at the deadline again.
constexpr std::uint32_t kLoopSliceMs = 50;

bool Started(ErrorCode result)
{
    return result == kNoError || result == kDeviceFailedToStartIsAlreadyRunning;
}

// COM and the library, before the host's receiver is made. The library is initialized even when
// COM did not start, so that a failed CoInitializeEx shows as the classes' own errors.
bool StartComAndLibrary()
{
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    Initialize();
    return com;
}

// The default machine, with the same endpoint GUIDs in every host's life: a settings string that
// an earlier host stored names these devices again.
constexpr char16_t kOutputGuid[] = u"{5A1E0001-0000-4000-8000-000000000001}";
constexpr char16_t kInputGuid[] = u"{5A1E0001-0000-4000-8000-000000000002}";

sim::SoundDeviceId UseDefaultMachine()
{
    zelasio::loopback::UseDefaultDrivers();
    zelasio::loopback::Configure(zelasio::loopback::kLoopbackName, zelasio::loopback::Config());
    // Its flags, clock and capture as the default machine has them; then the pair made again.
    sim::UseDefaultSoundMachine();
    sim::RemoveAllSoundDevices();
    sim::SoundDeviceDescription output;
    output.name = u"Speakers (Simulated Sound Device)";
    output.endpointGuid = kOutputGuid;
    sim::SoundDeviceDescription input;
    input.direction = sim::SoundDirection::Input;
    input.name = u"Microphone (Simulated Sound Device)";
    input.endpointGuid = kInputGuid;
    const sim::SoundDeviceId outputId = sim::AddSoundDevice(output);
    sim::SetCaptureLoopback(sim::AddSoundDevice(input), outputId);
    return outputId;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

MessageTally::Counts MessageTally::Of(MessageType type) const
{
    const auto found = mCounts.find(type);
    return found == mCounts.end() ? Counts() : found->second;
}

bool MessageTally::TakeDeviceChange()
{
    return std::exchange(mDeviceChanged, false);
}

bool MessageTally::InGroupChange() const
{
    const Counts group = Of(kGroupChange);
    return group.begins > group.ends;
}

void MessageTally::OnAudioIOBeginMessage(bool outermost, MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOBeginMessage(outermost, type, data, text);
    ++mCounts[type].begins;
    ++mOpen;
}

void MessageTally::OnAudioIOEndMessage(bool outermost, MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOEndMessage(outermost, type, data, text);
    Counts& counts = mCounts[type];
    if (counts.ends >= counts.begins)
        mEndWithoutBegin = true;
    ++counts.ends;
    if (data == 0)
        ++counts.failedEnds;
    --mOpen;
    switch (type) {
    case kGroupChange:
    case kDeviceDied:
    case kNewDeviceSelected:
    case kDeviceSampleRateChanged:
    case kDeviceIOBlockSizeChanged:
    case kDeviceChannelConfigChanged:
    case kDeviceChanged:
    case kDeviceClassLatencyChanged:
        mDeviceChanged = true;
        break;
    default:
        break;
    }
}

void MessageTally::OnAudioIOProcessChange(MessageType type, long data, String text)
{
    AudioDeviceMessageReceiver::OnAudioIOProcessChange(type, data, text);
    ++mCounts[type].changes;
}

// ---------------------------------------------------------------------------------------------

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
    if (device->GetNumChannels(true) >= kRecordedChannels)
        mInput = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(kRecordedChannels), mStreamRate);
    mDevice = device;
    mRate = mStreamRate > 0.0f ? mStreamRate : device->GetSampleRate();
    mOutput->EnableMetering(true);
    if (mInput)
        mInput->EnableMetering(true);

    const auto outFrames = static_cast<std::size_t>(std::max(mOutput->GetBufferSize(), 1L));
    mOut.assign(static_cast<std::size_t>(outputs), std::vector<float>(outFrames, 0.0f));
    mOutChannels.clear();
    for (std::vector<float>& channel : mOut)
        mOutChannels.push_back(channel.data());
    mIn.assign(static_cast<std::size_t>(mInput ? std::max(mInput->GetBufferSize(), 1L) : 1L), 0.0f);
    mInChannel = mIn.data();

    device->SetIOCallback([this](std::uint64_t tick, bool priming, bool process) { OnIO(tick, priming, process); });
    const bool running = device->IsOutputAutoStart() || device->IsRunning() || Started(device->StartOutput());
    if (!running || (mInput && !Started(device->StartInput()))) {
        Detach();
        return false;
    }
    return true;
}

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
    const std::uint64_t write = mRecordedWrite.load(std::memory_order_acquire);
    const std::uint64_t read = mRecordedRead.load(std::memory_order_relaxed);
    std::vector<float> taken;
    taken.reserve(static_cast<std::size_t>(write - read));
    for (std::uint64_t at = read; at < write; ++at)
        taken.push_back(mRecorded[static_cast<std::size_t>(at % kRecordedCapacity)]);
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
    const double step = 2.0 * std::numbers::pi * kToneFrequency / mRate;
    for (long left = std::max(mOutput->GetWritableFrames(), 0L); left > 0;) {
        const long frames = std::min(left, chunk);
        for (long i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(kToneAmplitude * std::sin(mPhase));
            for (float* channel : mOutChannels)
                channel[i] = sample;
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
        if (got <= 0)
            break;
        left -= got;
        const std::uint64_t write = mRecordedWrite.load(std::memory_order_relaxed);
        const std::uint64_t room = kRecordedCapacity - (write - mRecordedRead.load(std::memory_order_acquire));
        const auto kept = static_cast<std::uint64_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(got)));
        for (std::uint64_t i = 0; i < kept; ++i)
            mRecorded[static_cast<std::size_t>((write + i) % kRecordedCapacity)] = mInChannel[i];
        mRecordedWrite.store(write + kept, std::memory_order_release);
        if (kept < static_cast<std::uint64_t>(got))
            mLostFrames.fetch_add(static_cast<std::uint64_t>(got) - kept, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------------------------

StressHost::StressHost(float streamRate)
    : mOutput(UseDefaultMachine()), mInput(sim::GetSoundMachine().preferredInput),
      mComInitialized(StartComAndLibrary()), mTone(streamRate)
{
}

StressHost::~StressHost()
{
    mTone.Detach();
    // A host's loop runs until it shuts down: what the machine still announces arrives first.
    zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, kNotificationsSettleMs);
    Shutdown();
    if (mComInitialized)
        CoUninitialize();
}

ErrorCode StressHost::RestoreSettings(const unsigned long& classID, const String& settings)
{
    mTone.Detach();
    const ErrorCode result = SetIOSettings(classID, settings);
    mTally.TakeDeviceChange();
    mTone.Attach();
    return result;
}

void StressHost::Play(std::uint32_t milliseconds)
{
    PlayUntil([] { return false; }, milliseconds);
}

bool StressHost::PlayUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        FollowDeviceChanges();
        if (done())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        const auto slice = static_cast<std::uint32_t>(std::min<long long>(left, kLoopSliceMs));
        zelcore::threads::RunEventLoopUntil(
            [&] { return (mTally.DeviceChangePending() && !mTally.InGroupChange()) || done(); }, std::max(slice, 1u));
    }
}

std::vector<float> StressHost::TakePlayed()
{
    sim::PlayedSound played = sim::TakePlayedSound(mOutput);
    mPlayedRate = played.rate;
    if (played.channels.empty())
        return {};
    return std::move(played.channels.front());
}

void StressHost::FollowDeviceChanges()
{
    // Inside a group change the current device is a stand-in: the end of the group brings the new one.
    if (mTally.InGroupChange() || !mTally.TakeDeviceChange())
        return;
    mTone.Detach();
    mTone.Attach();
}

}  // namespace zelaudiodevice::stress
