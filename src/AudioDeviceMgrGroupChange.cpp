// Group changes: the outermost kGroupChange scope closes the current device at its first begin
// (a null copy takes its place and records what the operations inside wish) and reopens the
// recorded stacked device at its own last end, also when a scope begun inside it (a device-list
// change, which lasts across turns of the loop) ends later.
#include <cmath>
#include <limits>

#include "AudioDeviceMgrImpl.h"
#include "Contract.h"
#include "NullAudioDevice.h"
#include "Trace.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

// The whole hertz of a rate, as the change message carries it; never undefined for a rate that
// is not finite or does not fit.
long TruncateToLong(float rate)
{
    if (!std::isfinite(rate))
        return 0;
    const double whole = std::trunc(static_cast<double>(rate));
    if (whole <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<long>(whole);
}

// Puts the message switch back however the reopening ends.
class MessageSwitchGuard {
public:
    explicit MessageSwitchGuard(bool& enabled) : mEnabled(enabled), mSaved(enabled) { mEnabled = false; }
    ~MessageSwitchGuard() { mEnabled = mSaved; }
    MessageSwitchGuard(const MessageSwitchGuard&) = delete;
    MessageSwitchGuard& operator=(const MessageSwitchGuard&) = delete;

private:
    bool& mEnabled;
    bool mSaved;
};

}  // namespace

void AudioDeviceMgrImpl::OnFirstBeginMessage(MessageType type, long /*data*/, const String& /*text*/)
{
    if (type != kGroupChange)
        return;
    mLastGroupChangeError = kNoError;
    // The device stays open when no stand-in can be made, and the group's end reopens nothing.
    AudioDevicePtr standIn = CreateNullStandIn(mCurrentDevice);
    mInGroupChange = true;
    mGroupDepth = 1;
    SetCurrentDevice(standIn);
}

void AudioDeviceMgrImpl::OnGroupEnd()
{
    mInGroupChange = false;
    // The reopening below is the restart that a device asked for meanwhile.
    mRestartDeferred = false;

    // The scopes of the reopening send nothing and are not counted.
    const MessageSwitchGuard messagesOff(mMessagesEnabled);
    try {
        mLastGroupChangeError = RetryMultiDeviceFromStandIn();
    } catch (...) {
        mLastGroupChangeError = kUnknown;
        throw;
    }
}

ErrorCode AudioDeviceMgrImpl::SetIOBlockSize(long frames)
{
    return ChangeInGroup(kDeviceIOBlockSizeChanged, frames, [&] { return mCurrentDevice->SetIOBlockSize(frames); });
}

ErrorCode AudioDeviceMgrImpl::SetSampleRate(float rate)
{
    return ChangeInGroup(kDeviceSampleRateChanged, TruncateToLong(rate),
                         [&] { return mCurrentDevice->SetSampleRate(rate); });
}

ErrorCode AudioDeviceMgrImpl::ChangeInGroup(MessageType type, long value, const boost::function<ErrorCode()>& change)
{
    boost::intrusive_ptr<ScSignalBeginEnd> group;
    if (!mInGroupChange)
        group = new ScSignalBeginEnd(kGroupChange);

    ErrorCode result = kNoError;
    {
        ScSignalBeginEnd scope(type);
        ZEL_CONTRACT(IsNullAudioDevice());
        result = change();
        scope.SignalSuccess(value, String());
        if (group)
            group->SignalSuccess(0, String());
    }
    group.reset();  // the group's end reopens the device with the new value
    return result;
}

void AudioDeviceMgrImpl::RestartDevice()
{
    ZEL_TRACE(kTraceLibrary, "Restart device");
    // Inside a scope of another kind the group below cannot close the device: the restart is
    // then carried out once the last open scope has ended.
    const bool deferred = MustDeferRequest();
    {
        ScSignalBeginEnd group(kGroupChange);
        ScSignalBeginEnd selection(kNewDeviceSelected);
        selection.SignalSuccess(0, String());
        group.SignalSuccess(0, String());
    }
    if (deferred) {
        mRestartDeferred = true;
        mRestartDeferredGeneration = mDeviceGeneration.load();
    }
}

bool AudioDeviceMgrImpl::MustDeferRequest() const
{
    // Inside a group change the group's own end reopens the device with what was recorded.
    return !mInGroupChange && (mBeginCount.load() != 0 || !mMessagesEnabled);
}

void AudioDeviceMgrImpl::PostDeferredRequests()
{
    std::vector<boost::function<void()>> requests;
    requests.swap(mDeferredRequests);
    if (mRestartDeferred) {
        mRestartDeferred = false;
        // Nothing to restart once the device was replaced since.
        const std::uint64_t generation = mRestartDeferredGeneration;
        requests.push_back([this, generation] {
            if (generation == mDeviceGeneration.load())
                RestartDevice();
        });
    }
    for (const boost::function<void()>& request : requests)
        PostToMainThread(request, 0);
}

}  // namespace zelaudiodevice
