// The public messages and what devices and classes report: the report callbacks run on the
// reporting thread and do the least possible there; the rest is posted to the main thread.
#include <exception>
#include <iterator>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "AudioDeviceMgrImpl.h"
#include "Trace.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

struct MessageTypeName {
    MessageType type;
    const char* name;
};

constexpr MessageTypeName kMessageTypeNames[] = {
    {kGroupChange, "kGroupChange"},
    {kDeviceListChanged, "kDeviceListChanged"},
    {kDeviceDied, "kDeviceDied"},
    {kNewDeviceSelected, "kNewDeviceSelected"},
    {kDeviceSampleRateChanged, "kDeviceSampleRateChanged"},
    {kDeviceIOBlockSizeChanged, "kDeviceIOBlockSizeChanged"},
    {kDeviceClockSourceChanged, "kDeviceClockSourceChanged"},
    {kDeviceChannelConfigChanged, "kDeviceChannelConfigChanged"},
    {kDeviceNameChanged, "kDeviceNameChanged"},
    {kDeviceChanged, "kDeviceChanged"},
    {kDeviceClassLatencyChanged, "kDeviceClassLatencyChanged"},
    {kDeviceDropout, "kDeviceDropout"},
    {kDeviceStringMessage, "kDeviceStringMessage"},
};
static_assert(std::size(kMessageTypeNames) == 13);

// The device notifications that the host hears, and as what.
struct DeviceNotification {
    AudioDevice::MessageType deviceType;
    MessageType publicType;
    bool carriesName;  // the text is the reporting device's output name
};

constexpr DeviceNotification kDeviceNotifications[] = {
    {AudioDevice::kSampleRateChanged, kDeviceSampleRateChanged, false},
    {AudioDevice::kIOBlockSizeChanged, kDeviceIOBlockSizeChanged, false},
    {AudioDevice::kClockSourceChanged, kDeviceClockSourceChanged, false},
    {AudioDevice::kChannelConfigChanged, kDeviceChannelConfigChanged, false},
    {AudioDevice::kNameChanged, kDeviceNameChanged, true},
};

const DeviceNotification* FindDeviceNotification(AudioDevice::MessageType type)
{
    for (const DeviceNotification& notification : kDeviceNotifications) {
        if (notification.deviceType == type)
            return &notification;
    }
    return nullptr;
}

// A dropout window restarts its timer for the first two reports only, so that a stream of
// dropouts still ends the window and gives one message.
constexpr std::int32_t kDropoutReportsThatExtendTheWindow = 2;

// A device reference that travels with posted work. Every copy of the work shares the one
// holder, and the work empties it on the main thread: however the copies on the reporting thread
// and in the queue end, the device is never released last on the reporting thread (which may be
// its own audio thread).
using HeldDevice = boost::shared_ptr<AudioDevicePtr>;

HeldDevice Hold(AudioDevicePtr device)
{
    auto held = boost::make_shared<AudioDevicePtr>();
    held->swap(device);
    return held;
}

void Release(const HeldDevice& held)
{
    held->reset();
}

}  // namespace

// ---- Sending ---------------------------------------------------------------------------------

void AudioDeviceMgrImpl::SendMessage(MessageWhat what, MessageType type, long data, String text)
{
    if (!mMessagesEnabled)
        return;

    if (what == kBeginMessage) {
        const std::int32_t count = mBeginCount.fetch_add(1) + 1;
        // A group begun inside the group change counts before its receivers run: the scope sends
        // its end also when one of them raises.
        if (type == kGroupChange && mInGroupChange)
            ++mGroupDepth;
        mSignal(what, type, data, text);
        TraceMessageCount(type, true, count);
        if (count == 1)
            OnFirstBeginMessage(type, data, text);
        return;
    }

    if (what == kEndMessage) {
        const std::int32_t count = mBeginCount.fetch_sub(1) - 1;
        TraceMessageCount(type, false, count);
        // The end message goes out even when the reopening fails, so that every receiver's
        // nesting stays right; the failure is passed on afterwards.
        std::exception_ptr failure;
        if (type == kGroupChange && mInGroupChange && --mGroupDepth == 0) {
            try {
                OnGroupEnd();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (count == 0)
            PostDeferredRequests();
        mSignal(what, type, data, std::move(text));
        if (failure)
            std::rethrow_exception(failure);
        return;
    }

    mSignal(what, type, data, std::move(text));
}

void AudioDeviceMgrImpl::TraceMessageCount(MessageType type, bool begin, long count) const
{
    for (const MessageTypeName& row : kMessageTypeNames) {
        if (row.type == type) {
            ZEL_TRACE(kTraceLibrary,
                      "Message Count: " << count << " - "
                                        << (begin ? "Begin Message Received: " : "End Message Received: ") << row.name);
            return;
        }
    }
}

// ---- Class reports ---------------------------------------------------------------------------

void AudioDeviceMgrImpl::OnDeviceClassMessage(AudioDeviceClass::MessageType type, long data, String text)
{
    PostToMainThread(boost::bind(&AudioDeviceMgrImpl::HandleDeviceClassMessage, this, type, data, std::move(text)), 0);
}

void AudioDeviceMgrImpl::HandleDeviceClassMessage(AudioDeviceClass::MessageType type, long data, String text)
{
    ZEL_TRACE(kTraceLibrary, "Received Device Class Message=" << static_cast<long>(type) << " and data=" << data
                                                              << " and string:" << zelcore::utility::UTF16to8(text));
    switch (type) {
    case AudioDeviceClass::kDeviceListChanged:
        // One scope covers a burst of reports: each report only pushes its end back.
        mDeviceListTimer.Start();
        if (!mPendingDeviceListChange)
            mPendingDeviceListChange = new ScSignalBeginEnd(kDeviceListChanged);
        break;
    case AudioDeviceClass::kDeviceChanged: {
        ScSignalBeginEnd scope(kDeviceChanged);
        scope.SignalSuccess(data, text);
        break;
    }
    case AudioDeviceClass::kStringMessage: {
        ScSignalBeginEnd scope(kDeviceStringMessage);
        scope.SignalSuccess(data, text);
        break;
    }
    default:
        break;
    }
}

void AudioDeviceMgrImpl::OnTimedDeviceListChanged()
{
    ZEL_TRACE(kTraceLibrary, "Received timed device list changed");
    boost::intrusive_ptr<ScSignalBeginEnd> scope;
    scope.swap(mPendingDeviceListChange);
    try {
        const AudioDevicePtr device = mCurrentDevice;
        device->OnDeviceListChanged();
        if (scope)
            scope->SignalSuccess(0, String());
    } catch (...) {
        // The scope then ends without success; the device-list change itself is over.
    }
    scope.reset();
}

// ---- Device reports --------------------------------------------------------------------------

void AudioDeviceMgrImpl::OnDeviceMessage(AudioDevicePtr device, AudioDevice::MessageWhat what,
                                         AudioDevice::MessageType type, long data)
{
    if (what == AudioDevice::kRequestMessage) {
        switch (type) {
        case AudioDevice::kRestartRequest:
        case AudioDevice::kReloadRequest:
        case AudioDevice::kSetSampleRateRequest:
        case AudioDevice::kSetIOBlockSizeRequest: {
            // Silence at once; the device stays suspended until the request has been carried out.
            const std::uint64_t generation = SuspendCurrentDevice();
            PostToMainThread(boost::bind(&AudioDeviceMgrImpl::HandleDeviceRequest, this, type, data, generation), 0);
            break;
        }
        case AudioDevice::kDropout:
            if (mDropoutCount.fetch_add(1) + 1 <= kDropoutReportsThatExtendTheWindow)
                mDropoutTimer.Start();
            break;
        default:
            break;
        }
        return;
    }

    if (mPendingDeviceMessages.fetch_add(1) + 1 == 1)
        SuspendCurrentDevice();
    ZEL_TRACE(kTraceLibrary, "Received Device Message=" << static_cast<long>(what) << " with type="
                                                        << static_cast<long>(type) << " and data=" << data);
    PostToMainThread(
        boost::bind(&AudioDeviceMgrImpl::OnDeviceMessagePosted, this, Hold(std::move(device)), what, type, data), 0);
}

void AudioDeviceMgrImpl::OnDeviceMessagePosted(const boost::shared_ptr<AudioDevicePtr>& heldDevice,
                                               AudioDevice::MessageWhat what, AudioDevice::MessageType type, long data)
{
    AudioDevicePtr device;
    device.swap(*heldDevice);
    // The pending count is balanced however the sending ends, so that I/O always resumes.
    const auto handled = [this] {
        if (mPendingDeviceMessages.fetch_sub(1) - 1 == 0)
            mCurrentDevice->SetIOSuspended(false);
    };
    try {
        const DeviceNotification* const notification = FindDeviceNotification(type);
        if (mMessagesEnabled && notification != nullptr) {
            const MessageWhat publicWhat = what == AudioDevice::kBeginMessage ? kBeginMessage
                                           : what == AudioDevice::kEndMessage ? kEndMessage
                                                                              : kProcessChangeMessage;
            SendMessage(publicWhat, notification->publicType, data,
                        notification->carriesName && device ? device->GetDeviceName(false) : String());
        }
    } catch (...) {
        handled();
        throw;
    }
    handled();
}

void AudioDeviceMgrImpl::OnDropoutTimer()
{
    mDropoutCount.exchange(0);
    ScSignalBeginEnd scope(kDeviceDropout);
    scope.SignalSuccess(0, String());
}

void AudioDeviceMgrImpl::HandleDeviceRequest(AudioDevice::MessageType type, long data, std::uint64_t generation)
{
    // A restart or reload asked for by a device that was replaced meanwhile is moot: the
    // replacement is a fresh open, and this request did not suspend it. A rate or block size
    // asked for is the hardware's new value and still holds.
    const bool reopens = type == AudioDevice::kRestartRequest || type == AudioDevice::kReloadRequest;
    if (reopens && generation != mDeviceGeneration.load()) {
        ZEL_TRACE(kTraceLibrary, "Dropped the request " << static_cast<long>(type) << " of a replaced device");
        return;
    }
    // Compared by generation: holding the device would make its replacement wait for us, and a
    // replacement may be made at the address of the device it replaced.
    const std::uint64_t requesterGeneration = mDeviceGeneration.load();
    bool deferred = false;
    switch (type) {
    case AudioDevice::kRestartRequest:
        deferred = MustDeferRequest();
        RestartDevice();
        break;
    case AudioDevice::kReloadRequest:
        ReloadCurrentDevice();
        break;
    case AudioDevice::kSetSampleRateRequest:
    case AudioDevice::kSetIOBlockSizeRequest:
        // A rate or block-size change needs to close the device, which an open scope of another
        // kind prevents: it waits for the last scope to end.
        if (MustDeferRequest()) {
            deferred = true;
            mDeferredRequests.push_back(
                boost::bind(&AudioDeviceMgrImpl::HandleDeviceRequest, this, type, data, generation));
        } else if (type == AudioDevice::kSetSampleRateRequest) {
            SetSampleRate(static_cast<float>(data));
        } else {
            SetIOBlockSize(data);
        }
        break;
    default:
        break;
    }
    // A request that did not replace the device (a reload of a device that is not stacked, a
    // selection that failed with a null output side) must not leave it silent.
    if (!deferred && mDeviceGeneration.load() == requesterGeneration && mPendingDeviceMessages.load() == 0)
        mCurrentDevice->SetIOSuspended(false);
}

std::uint64_t AudioDeviceMgrImpl::SuspendCurrentDevice()
{
    std::uint64_t generation = 0;
    AudioDevicePtr device = GetCurrentDevice(generation);
    device->SetIOSuspended(true);
    DropOffMainThread(device);
    return generation;
}

void AudioDeviceMgrImpl::DropOffMainThread(AudioDevicePtr& device)
{
    if (!device)
        return;
    if (zelcore::threads::GetCurrentThreadID() == mMainThreadID) {
        device.reset();
        return;
    }
    // Off the main thread a look at the reference count would not do: the main thread (or a
    // host thread) may let go between the look and the release, which would then destroy the
    // device here, perhaps on its own audio thread. The reference is always handed to the main
    // thread, queued ahead of the work that the report posts next, so that it is gone before
    // that work replaces the device and waits for its holders.
    PostToMainThread(boost::bind(&Release, Hold(std::move(device))), 0);
}

}  // namespace zelaudiodevice
