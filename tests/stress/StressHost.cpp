#include "StressHost.h"

#include <algorithm>
#include <chrono>

#include "zelasioloop/Loopback.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::stress {

namespace {

using Clock = std::chrono::steady_clock;

// The machine announces its changes on threads of its own; the host lets them arrive first.
constexpr std::uint32_t kNotificationsSettleMs = 10000;
// How long one turn of the loop waits before it looks at the deadline again.
constexpr std::uint32_t kLoopSliceMs = 50;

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
