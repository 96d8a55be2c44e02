// The stacked device at work: moving audio between the sub-devices' rings and its own on the
// master sub-device's audio thread, its handling of the sub-devices' messages, and the recovery of
// a sub-device that stopped working.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>

#include "MultiAudioDevice.h"
#include "NullAudioDevice.h"
#include "Trace.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/Messages.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;

namespace {

using DeviceLock = boost::unique_lock<boost::recursive_mutex>;

constexpr long kNoFrameLimit = std::numeric_limits<std::int32_t>::max();
// Frames copied at a time when a ring is read through the lap-safe copy.
constexpr long kStageFrames = 256;

/// Appends `frames` samples to an input ring in writes that each fit its capacity; an input ring
/// keeps the newest frames, so what does not fit pushes out the oldest. Answers the frames lost.
long WriteWithinCapacity(AudioDevicePhysicalStream& ring, const float* samples, long frames)
{
    const long most = ring.GetCapacity() - 1;
    if (most < 1)
        return std::max(frames, 0L);
    long dropped = 0;
    while (frames > 0) {
        const long part = std::min(frames, most);
        dropped += ring.Write(samples, 1, part);
        samples += part;
        frames -= part;
    }
    return dropped;
}

/// Moves `frames` frames from a ring that the calling thread fills itself, so that its memory
/// holds still while it is copied. Answers the frames lost.
long MoveFromOwnThreadRing(AudioDevicePhysicalStream& from, AudioDevicePhysicalStream& to, long frames)
{
    StreamRegion region;
    const long taken = from.GetReadRegions(&region, frames);
    long dropped = WriteWithinCapacity(to, region.data1, static_cast<long>(region.frames1));
    dropped += WriteWithinCapacity(to, region.data2, static_cast<long>(region.frames2));
    from.AdvanceRead(taken);
    return dropped;
}

/// Moves up to `frames` frames from an input ring that another thread fills and may overwrite
/// while it is read: the ring's own read drops what was overtaken during the copy. Answers the
/// frames lost, overtaken or pushed out.
long MoveFromOtherThreadRing(AudioDevicePhysicalStream& from, AudioDevicePhysicalStream& to, long frames)
{
    float stage[kStageFrames];
    long dropped = 0;
    for (long left = frames; left > 0;) {
        const long piece = std::min(left, kStageFrames);
        const long delivered = from.Read(stage, 1, piece, false, true);
        dropped += (piece - delivered) + WriteWithinCapacity(to, stage, delivered);
        left -= piece;
    }
    return dropped;
}

/// Whether the output device's next block would find less than a block in its rings, counting
/// what this device's rings hold for it. Pairs as in the output move.
bool OutputRunsShort(const PhysicalStreams& device, const PhysicalStreams& own, long block)
{
    const std::size_t pairs = std::min(device.size(), own.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        if (device[i] && own[i] && device[i]->GetReadAvailable() + own[i]->GetReadAvailable() < block)
            return true;
    }
    return false;
}

}  // namespace

// ---- Processing -------------------------------------------------------------------------------

void MultiAudioDevice::OnInputIO(std::uint64_t tick, bool priming)
{
    AudioDevice* const input = mInputDevice.load();
    if (input != nullptr && IsInputMaster() && IsOutputRunning())
        ProcessIO(input, tick, priming);
}

void MultiAudioDevice::OnOutputIO(std::uint64_t tick, bool priming)
{
    // Until the output runs, its priming calls drive also when the input is the master.
    AudioDevice* const output = mOutputDevice.load();
    if (output != nullptr && !(IsInputMaster() && IsOutputRunning()))
        ProcessIO(output, tick, priming);
}

void MultiAudioDevice::ProcessIO(const AudioDevice* caller, std::uint64_t tick, bool priming)
{
    // The load is measured from now: the block's time stamp is 0 when priming and a sample
    // position for some drivers.
    const std::uint64_t start = HighPrecisionTime::GetTickCount();
    DeviceLock lock(mDeviceLock, boost::defer_lock);
    if (mIOSuspended.load() || !lock.try_lock()) {
        // A skipped block still counts for the load: it took next to nothing.
        UpdateCallbackLoad(start, HighPrecisionTime::GetTickCount());
        return;
    }
    // The main thread changes the sub-devices and the ring vectors only under the lock held now.
    AudioDevice* const output = mOutputDevice.load();
    if (AudioDevice* const input = InputSource())
        MoveInput(*input, input == caller);
    const bool waitForInput = !mIgnoreInputFill && (priming || !OutputStarves(output));
    RunIOService(tick, priming, mIOBlockSize, waitForInput);
    if (output != nullptr)
        MoveOutput(*output);
    UpdateCallbackLoad(start, HighPrecisionTime::GetTickCount());
}

void MultiAudioDevice::MoveInput(AudioDevice& source, bool sourceFilledOnThisThread)
{
    // The source's ring vector may change only under its device lock; when its own thread holds
    // that, the frames wait in its rings for the next block.
    DeviceLock sourceLock(DeviceLockOf(source), boost::try_to_lock);
    if (!sourceLock.owns_lock())
        return;
    PhysicalStreams& from = RingsOf(source, true);
    const std::size_t pairs = std::min(from.size(), mInputStreams.size());
    // One count for every pair keeps the channels aligned.
    long frames = kNoFrameLimit;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (from[i] && mInputStreams[i])
            frames = std::min(frames, from[i]->GetReadAvailable());
    }
    if (frames == kNoFrameLimit || frames <= 0)
        return;
    long dropped = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!from[i] || !mInputStreams[i])
            continue;
        if (sourceFilledOnThisThread)
            dropped += MoveFromOwnThreadRing(*from[i], *mInputStreams[i], frames);
        else
            dropped += MoveFromOtherThreadRing(*from[i], *mInputStreams[i], frames);
    }
    // A host that does not take its input in time loses the oldest of it: that is a dropout.
    if (dropped > 0) {
        // The sub-device's own name: the stacked device's GetDeviceName stores what it answers,
        // and the main thread reads and writes that store.
        ZEL_TRACE(kTraceDropout,
                  "Dropout in " << zelcore::utility::UTF16to8(source.GetDeviceName(false)) << " on input stream(s).");
        NotifyMessage(kRequestMessage, kDropout, kDropoutInputLost);
    }
}

// The host is called when its input holds a block, so that it gets a block of input with each
// block of output; but input that is late (a capture may deliver in bursts, and start late) must
// not make a running output play silence: once the output would run short, the host is called
// with the input that is there.
bool MultiAudioDevice::OutputStarves(AudioDevice* output)
{
    if (output == nullptr)
        return false;
    DeviceLock outputLock(DeviceLockOf(*output), boost::try_to_lock);
    return outputLock.owns_lock() && OutputRunsShort(RingsOf(*output, false), mOutputStreams, mIOBlockSize);
}

void MultiAudioDevice::MoveOutput(AudioDevice& destination)
{
    DeviceLock destinationLock(DeviceLockOf(destination), boost::try_to_lock);
    if (!destinationLock.owns_lock())
        return;
    PhysicalStreams& to = RingsOf(destination, false);
    const std::size_t pairs = std::min(to.size(), mOutputStreams.size());
    long frames = kNoFrameLimit;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (to[i] && mOutputStreams[i])
            frames = std::min({frames, mOutputStreams[i]->GetReadAvailable(), to[i]->GetWriteAvailable()});
    }
    if (frames == kNoFrameLimit || frames <= 0)
        return;
    // What does not fit stays in this device's rings for the next block.
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!to[i] || !mOutputStreams[i])
            continue;
        StreamRegion region;
        const long taken = mOutputStreams[i]->GetReadRegions(&region, frames);
        if (region.frames1 > 0)
            to[i]->Write(region.data1, 1, static_cast<long>(region.frames1));
        if (region.frames2 > 0)
            to[i]->Write(region.data2, 1, static_cast<long>(region.frames2));
        mOutputStreams[i]->AdvanceRead(taken);
    }
}

// ---- The sub-devices' messages ----------------------------------------------------------------

void MultiAudioDevice::ForwardSubDeviceMessage(const MessageLinkPtr& link, AudioDevicePtr sender, MessageWhat what,
                                               MessageType type, long data)
{
    const std::shared_lock<std::shared_mutex> lock(link->mutex);
    if (link->device != nullptr)
        link->device->OnSubDeviceMessage(link, std::move(sender), what, type, data);
}

void MultiAudioDevice::FinishPostedSubDeviceChange(const MessageLinkPtr& link, const AudioDevicePtr& sender,
                                                   MessageType type)
{
    const std::shared_lock<std::shared_mutex> lock(link->mutex);
    if (link->device != nullptr)
        link->device->FinishSubDeviceChange(sender, type);
}

void MultiAudioDevice::OnSubDeviceMessage(const MessageLinkPtr& link, AudioDevicePtr sender, MessageWhat what,
                                          MessageType type, long data)
{
    if (type == kSampleRateChanged || type == kChannelConfigChanged) {
        if (what == kBeginMessage) {
            if (mSuspendNesting.fetch_add(1) + 1 == 1) {
                mSavedIOSuspended.store(mIOSuspended.load());
                mIOSuspended.store(true);
            }
        } else if (what == kEndMessage) {
            if (AudioThreadScope::IsActive() && !mPostToMainThreadFunction.empty()) {
                // An audio path must not wait for this device's locks: the main thread may hold
                // them while it waits for that very path. The suspension lasts until the main
                // thread has followed the change.
                PostToMainThread(boost::bind(&MultiAudioDevice::FinishPostedSubDeviceChange, link, sender, type), 0);
            } else {
                FinishSubDeviceChange(sender, type);
            }
        }
    }
    if (!mSubDeviceMessageCallback.empty())
        mSubDeviceMessageCallback(sender, what, type, data);
}

void MultiAudioDevice::FinishSubDeviceChange(const AudioDevicePtr& sender, MessageType type)
{
    {
        // Waits for a processing pass that began before the suspension.
        const boost::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
        const boost::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
        if (type == kChannelConfigChanged)
            MirrorSubDeviceChannels();
        else if (sender)
            FollowSubDeviceRate(*sender);
    }
    if (mSuspendNesting.fetch_sub(1) - 1 == 0)
        mIOSuspended.store(mSavedIOSuspended.load());
}

void MultiAudioDevice::FollowSubDeviceRate(AudioDevice& sender)
{
    AudioDevice* const input = mInputDevice.load();
    AudioDevice* const output = mOutputDevice.load();
    const bool rateLocked =
        (input != nullptr && input->IsSampleRateLocked()) || (output != nullptr && output->IsSampleRateLocked());
    if (sender.GetDeviceUID(false) != GetMasterDeviceUID()) {
        // Only the master sets the rate; a slave is set back to it.
        if (!rateLocked)
            sender.SetSampleRate(mSampleRate);
        return;
    }

    DeviceMessageScope rateScope(AudioDevicePtr(this), GetMessageCallback(), kSampleRateChanged);
    mSampleRate = sender.GetSampleRate();
    ReconfigureStreams(mSampleRate);
    rateScope.SignalSuccess(static_cast<long>(mSampleRate));

    long minFrames = kWidestMinIOBlockSize;
    long maxFrames = kWidestMaxIOBlockSize;
    if (input != nullptr && output != nullptr) {
        minFrames = std::max(input->GetMinIOBlockSize(), output->GetMinIOBlockSize());
        maxFrames = std::min(input->GetMaxIOBlockSize(), output->GetMaxIOBlockSize());
    } else if (AudioDevice* const only = input != nullptr ? input : output) {
        minFrames = only->GetMinIOBlockSize();
        maxFrames = only->GetMaxIOBlockSize();
    }
    SetIOBlockSizeRange(minFrames, maxFrames);
    const long clamped = std::min(std::max(mIOBlockSize.load(), GetMinIOBlockSize()), GetMaxIOBlockSize());
    if (clamped != mIOBlockSize) {
        DeviceMessageScope blockScope(AudioDevicePtr(this), GetMessageCallback(), kIOBlockSizeChanged);
        mIOBlockSize = clamped;
        blockScope.SignalSuccess(clamped);
    }
    if (AudioDevice* const slave = SlaveDevice(); slave != nullptr && !rateLocked)
        slave->SetSampleRate(mSampleRate);
}

// ---- Recovery ---------------------------------------------------------------------------------

ErrorCode MultiAudioDevice::OnDeviceListChanged()
{
    // The class settles the change first; its answer (an identity it changed) needs no more here,
    // since the recovery check below runs in any case.
    if (mSubDeviceClass)
        mSubDeviceClass->HandleDeviceListChange();
    if (AudioDevice* const input = mInputDevice.load(); input != nullptr && !input->IsWorking())
        ReplaceDeadSubDevice(true);
    if (AudioDevice* const output = mOutputDevice.load(); output != nullptr && !output->IsWorking())
        ReplaceDeadSubDevice(false);
    // The recovery check runs even for a side replaced just now: a device that was unplugged and
    // plugged back while the list settled is listed again at once, and no later list change
    // would come to bring it back. One that is still gone is not listed, and nothing restarts.
    return CheckSubDevicesRecoverable();
}

void MultiAudioDevice::ReplaceDeadSubDevice(bool isInput)
{
    std::atomic<AudioDevice*>& slot = isInput ? mInputDevice : mOutputDevice;
    AudioDevice* const dead = slot.load();
    const bool wasSuspended = mIOSuspended.exchange(true);
    {
        const boost::intrusive_ptr<ScSignalBeginEnd> died(new ScSignalBeginEnd(kDeviceDied));
        const AudioDevicePtr standIn = CreateNullStandIn(AudioDevicePtr(dead));
        {
            const boost::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
            const boost::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
            mSubDeviceOwners.push_back(standIn);
            slot.store(standIn.get());
            if (isInput) {
                mNumInputChannels = 0;
                mInputStreams.clear();
            } else {
                mNumOutputChannels = 0;
                mOutputStreams.clear();
            }
        }
        // The dead device is stopped and closed but kept until this device goes: the other
        // sub-device's thread may still be looking at it.
        dead->SetIOCallback(IOCallback());
        dead->StopIOThread();
        dead->Close();
        died->SignalSuccess(0, String());
    }
    mIOSuspended.store(wasSuspended);
}

ErrorCode MultiAudioDevice::CheckSubDevicesRecoverable()
{
    // A replaced side can come back once its class lists its device again.
    const auto listedAgain = [](AudioDevice* device) {
        auto* const standIn = dynamic_cast<NullAudioDevice*>(device);
        if (standIn == nullptr)
            return false;
        const String uid = standIn->GetDeviceUID(false);
        const unsigned long classID = standIn->GetClassID();
        return !uid.empty() && classID != kNullDeviceClassIdentifier && DeviceUIDExistsInClass(classID, uid);
    };
    bool recoverable = false;
    // A side that was never opened counts as recoverable as long as its UID is known.
    if (AudioDevice* const input = mInputDevice.load())
        recoverable = listedAgain(input);
    else
        recoverable = !mInputDeviceUID.empty() && !IsSameDeviceForInputAndOutput();
    if (AudioDevice* const output = mOutputDevice.load()) {
        recoverable = listedAgain(output) || recoverable;
        if (!recoverable)
            return kNoError;
    } else if (mOutputDeviceUID.empty() && !recoverable) {
        return kNoError;
    }
    // The manager suspends this device now and reopens it later as a group change.
    NotifyMessage(kRequestMessage, kRestartRequest, 0);
    return GetErrorOccuredDuringLastGroupChange();
}

}  // namespace zelaudiodevice
