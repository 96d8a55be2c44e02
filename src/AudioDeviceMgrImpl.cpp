// The manager: construction and destruction, the classes, the current device and selection.
// Group changes, messages, ports and settings live in the files AudioDeviceMgr<Topic>.cpp.
#include "AudioDeviceMgrImpl.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "AudioDeviceError.h"
#include "AudioDeviceMgrLink.h"
#include "Contract.h"
#include "MultiAudioDevice.h"
#include "MultiAudioDeviceClass.h"
#include "NullAudioDevice.h"
#include "Trace.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

// How long a replaced device's other holders get to let go: checks of its reference count,
// with one sleep before each further check.
constexpr int kReleaseWaitChecks = 21;
constexpr auto kReleaseWaitStep = std::chrono::milliseconds(50);

constexpr int kDeviceListSettleTimeMs = 2000;
constexpr int kDropoutWindowMs = 100;

// Guards every write of a manager's current device and the record of the live manager, so that
// a reading thread copies (and so references) a pointer that no one is changing. Held only for
// the copy or the swap. Never destroyed, so that it outlives a manager deleted at process exit.
std::mutex& CurrentDeviceLock()
{
    static auto* const lock = new std::mutex;
    return *lock;
}

// The manager that reading threads may reach; guarded by CurrentDeviceLock. Set when a manager
// is complete and cleared before its fields are destroyed.
AudioDeviceMgrImpl* sLiveManager = nullptr;

// Restores a counter or flag however the scope ends.
class ReloadGuard {
public:
    explicit ReloadGuard(std::int32_t& nesting) : mNesting(nesting) { ++mNesting; }
    ~ReloadGuard() { --mNesting; }
    ReloadGuard(const ReloadGuard&) = delete;
    ReloadGuard& operator=(const ReloadGuard&) = delete;

private:
    std::int32_t& mNesting;
};

}  // namespace

AudioDeviceMgrImpl::AudioDeviceMgrImpl()
    : mCurrentDevice(new NullAudioDevice()), mMainExecutor(zelcore::threads::AdaptCurrentEventLoopAsExecutor(true)),
      mMainThreadID(zelcore::threads::GetCurrentThreadID()), mLink(boost::make_shared<ManagerLink>(this))
{
    mDeviceListTimer.SetTimeout(kDeviceListSettleTimeMs);
    mDeviceListTimerConnection =
        mDeviceListTimer.GetSignal().connect(boost::bind(&AudioDeviceMgrImpl::OnTimedDeviceListChanged, this));
    mDropoutTimer.SetTimeout(kDropoutWindowMs);
    mDropoutTimerConnection = mDropoutTimer.GetSignal().connect(boost::bind(&AudioDeviceMgrImpl::OnDropoutTimer, this));

    const std::lock_guard lock(CurrentDeviceLock());
    sLiveManager = this;
}

AudioDeviceMgrImpl::~AudioDeviceMgrImpl()
{
    // Reports of devices and classes that outlive the manager reach nothing from here on, and
    // work still queued for the main thread never runs against what follows.
    mLink->Cut();
    if (mMainExecutor)
        mMainExecutor->Shutdown();
    mDeferredRequests.clear();

    // A plain null device takes the place of the current one, which closes when nobody else
    // holds it. No wait: the host may keep its reference.
    ExchangeCurrentDevice(AudioDevicePtr(new NullAudioDevice()));
    SetDeviceClasses({});
    mMainExecutor.reset();

    // An open device-list scope ends now, while the signal is still there.
    boost::intrusive_ptr<ScSignalBeginEnd> pendingDeviceListChange;
    pendingDeviceListChange.swap(mPendingDeviceListChange);
    pendingDeviceListChange.reset();

    const std::lock_guard lock(CurrentDeviceLock());
    if (sLiveManager == this)
        sLiveManager = nullptr;
}

// ---- Classes ---------------------------------------------------------------------------------

void AudioDeviceMgrImpl::SetDeviceClasses(const std::vector<AudioDeviceClassPtr>& classes)
{
    using namespace boost::placeholders;
    mClasses = classes;
    for (const AudioDeviceClassPtr& deviceClass : mClasses) {
        deviceClass->SetClassMessageCallback(boost::bind(&ManagerLink::OnDeviceClassMessage, mLink, _1, _2, _3));
        deviceClass->SetDeviceMessageCallback(boost::bind(&ManagerLink::OnDeviceMessage, mLink, _1, _2, _3, _4));
        deviceClass->SetPostToMainThreadFunction(boost::bind(&ManagerLink::PostToMainThread, mLink, _1, _2));
    }
}

void AudioDeviceMgrImpl::PostToMainThread(const boost::function<void()>& work, unsigned value)
{
    if (mMainExecutor)
        mMainExecutor->Post(work, value);
}

void AudioDeviceMgrImpl::GetDeviceClassList(std::vector<unsigned long>& classes) const
{
    for (const AudioDeviceClassPtr& deviceClass : mClasses)
        classes.push_back(deviceClass->GetClassID());
}

AudioDeviceClassPtr AudioDeviceMgrImpl::FindClass(const unsigned long& classID) const
{
    for (const AudioDeviceClassPtr& deviceClass : mClasses) {
        if (deviceClass->GetClassID() == classID)
            return deviceClass;
    }
    return AudioDeviceClassPtr();
}

AudioDeviceClassPtr AudioDeviceMgrImpl::GetDeviceClass(const unsigned long& classID) const
{
    return FindClass(classID);
}

String AudioDeviceMgrImpl::GetDeviceClassName(const unsigned long& classID) const
{
    const AudioDeviceClassPtr deviceClass = FindClass(classID);
    return deviceClass ? deviceClass->GetClassName() : String();
}

void AudioDeviceMgrImpl::GetDeviceInfoMap(const unsigned long& classID, DeviceInfoMap& devices,
                                          InputOutputType filter) const
{
    const AudioDeviceClassPtr deviceClass = FindClass(classID);
    if (!deviceClass)
        return;
    DeviceInfoMap listed;
    deviceClass->GetDeviceInfoMap(listed, filter);
    devices.swap(listed);
}

// ---- The current device ----------------------------------------------------------------------

AudioDevicePtr AudioDeviceMgrImpl::GetCurrentDevice() const
{
    const std::lock_guard lock(CurrentDeviceLock());
    return mCurrentDevice;
}

AudioDevicePtr AudioDeviceMgrImpl::GetCurrentDevice(std::uint64_t& generation) const
{
    const std::lock_guard lock(CurrentDeviceLock());
    generation = mDeviceGeneration.load();
    return mCurrentDevice;
}

AudioDevicePtr AudioDeviceMgrImpl::GetCurrentDeviceOfLiveManager()
{
    const std::lock_guard lock(CurrentDeviceLock());
    return sLiveManager != nullptr ? sLiveManager->mCurrentDevice : AudioDevicePtr();
}

AudioDevicePtr AudioDeviceMgrImpl::ExchangeCurrentDevice(const AudioDevicePtr& device)
{
    AudioDevicePtr old = device;
    const std::lock_guard lock(CurrentDeviceLock());
    old.swap(mCurrentDevice);
    mDeviceGeneration.fetch_add(1);
    return old;
}

void AudioDeviceMgrImpl::SetCurrentDevice(const AudioDevicePtr& device)
{
    AudioDevicePtr old = ExchangeCurrentDevice(device);
    UpdateChannelMaps();

    // Audio and notification threads may still hold the old device for a moment; it should
    // close here, on the main thread, rather than on one of theirs.
    for (int check = 0; check < kReleaseWaitChecks && old && old->GetRefCount() > 1; ++check) {
        ZEL_TRACE(kTraceLibrary, "Need to wait until last ref of old device is released");
        std::this_thread::sleep_for(kReleaseWaitStep);
    }
    old.reset();
}

void AudioDeviceMgrImpl::CloseCurrentDevice()
{
    if (!IsNullAudioDevice(false))
        SetCurrentDevice(CreateNullStandIn(mCurrentDevice));
}

// ---- Selection -------------------------------------------------------------------------------

ErrorCode AudioDeviceMgrImpl::SelectDevice(const unsigned long& classID, const String& uid, bool force)
{
    if (uid.empty())
        return kDeviceUIDInvalid;

    if (mInGroupChange) {
        ScSignalBeginEnd scope(kNewDeviceSelected);
        auto* const nullDevice = dynamic_cast<NullAudioDevice*>(mCurrentDevice.get());
        ZEL_CONTRACT(nullDevice != 0);
        nullDevice->SetStandInIdentity(classID, 0, String(), uid, false, String(), String());
        scope.SignalSuccess(0, String());
        return kNoError;
    }

    // The null copy of the device asked for has the same identity but nothing open.
    const bool isNullDevice = dynamic_cast<NullAudioDevice*>(mCurrentDevice.get()) != nullptr;
    if (!force && !isNullDevice && mCurrentDevice->GetClassID() == classID &&
        mCurrentDevice->GetDeviceUID(false) == uid)
        return kNoError;

    ScSignalBeginEnd scope(kNewDeviceSelected);
    CloseCurrentDevice();
    const AudioDeviceClassPtr deviceClass = FindClass(classID);
    if (!deviceClass)
        return kDeviceFailedToOpen;

    // The new device is asked for the format of the one it replaces.
    const AudioDeviceClass::CreateDeviceData request(uid, mCurrentDevice->GetIOBlockSize(),
                                                     mCurrentDevice->GetSampleRate(), true);
    return MakeCurrent([&] { return deviceClass->CreateDevice(request); }, scope);
}

ErrorCode AudioDeviceMgrImpl::SelectMultiDevice(const unsigned long& classID, const String& inputUID,
                                                const String& outputUID, bool inputIsMaster, const String& inputName,
                                                const String& outputName)
{
    return SelectMultiDevice(classID, inputUID, outputUID, inputIsMaster, inputName, outputName,
                             mCurrentDevice->GetIOBlockSize(), mCurrentDevice->GetSampleRate());
}

ErrorCode AudioDeviceMgrImpl::SelectMultiDevice(const unsigned long& classID, const String& inputUID,
                                                const String& outputUID, bool inputIsMaster, const String& inputName,
                                                const String& outputName, long ioBlockSize, float sampleRate)
{
    ScSignalBeginEnd scope(kNewDeviceSelected);

    if (mInGroupChange) {
        auto* const nullDevice = dynamic_cast<NullAudioDevice*>(mCurrentDevice.get());
        ZEL_CONTRACT(nullDevice != 0);
        nullDevice->SetStandInIdentity(kMultiDeviceClassIdentifier, classID, inputUID, outputUID, inputIsMaster,
                                       inputName, outputName);
        scope.SignalSuccess(0, String());
        return kNoError;
    }

    CloseCurrentDevice();
    const AudioDeviceClassPtr subDeviceClass = FindClass(classID);
    if (!subDeviceClass)
        return kDeviceUIDInvalid;

    const MultiAudioDeviceClass::CreateDeviceData request(subDeviceClass, inputUID, outputUID, inputIsMaster,
                                                          ioBlockSize, sampleRate, inputName, outputName);
    return MakeCurrent([&] { return MultiAudioDeviceClass::CreateMultiDevice(request); }, scope);
}

ErrorCode AudioDeviceMgrImpl::MakeCurrent(const boost::function<AudioDevicePtr()>& create, ScSignalBeginEnd& selection)
{
    AudioDevicePtr device;
    try {
        device = create();
    } catch (const AudioDeviceError& error) {
        return error.GetErrorCode();
    }
    if (!device)
        return kDeviceFailedToOpen;

    SetCurrentDevice(device);
    mDropoutCount.store(0);
    selection.SignalSuccess(0, String());
    return kNoError;
}

ErrorCode AudioDeviceMgrImpl::LoadDefaultDevice()
{
    for (const AudioDeviceClassPtr& deviceClass : mClasses) {
        if (deviceClass->IsDefaultClass())
            return deviceClass->LoadDefaultDevice();
    }
    return kNoDeviceAvailable;
}

ErrorCode AudioDeviceMgrImpl::ReloadCurrentDevice()
{
    if (mCurrentDevice->GetClassID() != kMultiDeviceClassIdentifier)
        return kNoError;

    const String outputUID = mCurrentDevice->GetDeviceUID(false);
    std::vector<unsigned long> classIDs;
    GetDeviceClassList(classIDs);
    AudioDeviceClassPtr subDeviceClass;
    DeviceInfo info;
    for (const unsigned long classID : classIDs) {
        const AudioDeviceClassPtr deviceClass = FindClass(classID);
        if (deviceClass && deviceClass->GetDeviceInfo(outputUID, info)) {
            subDeviceClass = deviceClass;
            break;
        }
    }

    if (mReloadNesting >= 1)
        return kUnknown;  // a reload is already running further up the stack
    if (!subDeviceClass)
        return kDeviceUIDInvalid;

    const ReloadGuard guard(mReloadNesting);
    const String inputUID = mCurrentDevice->GetDeviceUID(true);
    const bool inputIsMaster = mCurrentDevice->IsInputMaster();
    const String inputName = mCurrentDevice->GetDeviceName(true);
    const String outputName = mCurrentDevice->GetDeviceName(false);
    const long ioBlockSize = info.mIOBlockSizes.empty() ? mCurrentDevice->GetIOBlockSize() : info.mIOBlockSizes.front();
    return SelectMultiDevice(subDeviceClass->GetClassID(), inputUID, outputUID, inputIsMaster, inputName, outputName,
                             ioBlockSize, info.mNominalSampleRate);
}

void AudioDeviceMgrImpl::ReleaseCurrentDevice()
{
    SetCurrentDevice(CreateNullStandIn(mCurrentDevice));
}

bool AudioDeviceMgrImpl::IsNullAudioDevice(bool isInput) const
{
    AudioDevice* const device = mCurrentDevice.get();
    if (dynamic_cast<NullAudioDevice*>(device) != nullptr)
        return true;
    if (auto* const stacked = dynamic_cast<MultiAudioDevice*>(device)) {
        const AudioDevicePtr side = isInput ? stacked->GetInputDevice() : stacked->GetOutputDevice();
        return side && dynamic_cast<NullAudioDevice*>(side.get()) != nullptr;
    }
    return false;
}

bool AudioDeviceMgrImpl::IsAudioDeviceWorking(bool isInput) const
{
    const bool working = mCurrentDevice->IsWorking();
    auto* const stacked = dynamic_cast<MultiAudioDevice*>(mCurrentDevice.get());
    if (!working || stacked == nullptr)
        return working;

    const AudioDevicePtr input = stacked->GetInputDevice();
    const AudioDevicePtr output = stacked->GetOutputDevice();
    const bool inputWorking = input && input->IsWorking();
    const bool outputWorking = output && output->IsWorking();
    // One device serving both directions answers for either.
    if (isInput)
        return inputWorking || (stacked->IsSameDeviceForInputAndOutput() && outputWorking);
    return outputWorking || (stacked->IsSameDeviceForInputAndOutput() && inputWorking);
}

}  // namespace zelaudiodevice
