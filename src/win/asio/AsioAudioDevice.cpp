#include "win/asio/AsioAudioDevice.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "Trace.h"
#include "win/asio/AsioSampleTypes.h"
#include "zelaudiodevice/ErrorCode.h"

namespace zelaudiodevice {

using zelcore::utility::String;

namespace {

// The device that was opened last; the driver's callbacks act on it. Written on the main thread,
// read by the callbacks.
std::atomic<AsioAudioDevice*> sCurrentAsioDevice{nullptr};
// Callbacks between reading sCurrentAsioDevice and counting themselves in its device.
std::atomic<std::int32_t> sCallbacksEntering{0};

constexpr std::int32_t kHostEngineVersion = 2;

// What the device answers to kAsioSelectorSupported.
bool IsSupportedSelector(std::int32_t selector)
{
    switch (selector) {
    case kAsioEngineVersion:
    case kAsioResetRequest:
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
    case kAsioSupportsTimeCode:
    case kAsioSupportsInputMonitor:
        return true;
    default:
        return false;
    }
}

float DriverSampleRate()
{
    ASIOSampleRate rate = 0.0;
    return ASIOGetSampleRate(&rate) == ASE_OK ? static_cast<float>(rate) : 0.0f;
}

std::int32_t DriverPreferredBlockSize()
{
    std::int32_t minSize = 0;
    std::int32_t maxSize = 0;
    std::int32_t preferred = 0;
    std::int32_t granularity = 0;
    return ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity) == ASE_OK ? preferred : 0;
}

// Callbacks inside a device never wait for the main thread, so these waits are short.
void WaitUntilZero(const std::atomic<std::int32_t>& count)
{
    while (count.load() != 0)
        std::this_thread::yield();
}

// Marks the main thread's Open or Start for the callbacks that the driver makes meanwhile.
class InOpenOrStartScope {
public:
    explicit InOpenOrStartScope(std::atomic<bool>& flag) : mFlag(flag) { mFlag.store(true); }
    ~InOpenOrStartScope() { mFlag.store(false); }
    InOpenOrStartScope(const InOpenOrStartScope&) = delete;
    InOpenOrStartScope& operator=(const InOpenOrStartScope&) = delete;

private:
    std::atomic<bool>& mFlag;
};

std::string_view ChannelName(const ASIOChannelInfo& channel)
{
    // A driver may fill all the bytes and leave no terminator.
    const char* const end = std::find(std::begin(channel.name), std::end(channel.name), '\0');
    return {channel.name, static_cast<std::size_t>(end - channel.name)};
}

}  // namespace

// Counts a driver callback in the current device for its lifetime, so that a device leaving
// can wait for it. A callback that finds no device, or a device whose driver is no longer the
// current one, acts on nothing.
class AsioAudioDevice::CallbackEntry {
public:
    CallbackEntry()
    {
        ++sCallbacksEntering;
        mDevice = sCurrentAsioDevice.load();
        if (mDevice != nullptr)
            ++mDevice->mCallbacksInside;
        --sCallbacksEntering;
        if (mDevice != nullptr && !mDevice->OwnsDriver()) {
            --mDevice->mCallbacksInside;
            mDevice = nullptr;
        }
    }
    ~CallbackEntry()
    {
        if (mDevice != nullptr)
            --mDevice->mCallbacksInside;
    }
    CallbackEntry(const CallbackEntry&) = delete;
    CallbackEntry& operator=(const CallbackEntry&) = delete;

    AsioAudioDevice* Device() const { return mDevice; }

private:
    // The driver's thread is an audio path: nothing here waits for the main thread's locks.
    AudioThreadScope mAudioThread;
    AsioAudioDevice* mDevice = nullptr;
};

// ---- Construction -----------------------------------------------------------------------------

AsioAudioDevice::AsioAudioDevice(const AsioDeviceInfo& info, long ioBlockSize, float sampleRate,
                                 const AsioDriverChangedFunction& driverChanged)
    : AudioDevice(ioBlockSize, sampleRate), mInfo(info), mDriverChanged(driverChanged)
{
    // The class loaded the driver just before making the device: that load is the device's.
    mLoader = GetAsioDrivers();
    mLoad = mLoader != nullptr ? mLoader->GetCurrentLoad() : 0;

    AudioDevice::SetDeviceUID(mInfo.mDeviceInfo.mUID, false);
    AudioDevice::SetDeviceName(mInfo.mDeviceInfo.mName, false);
    const std::vector<long>& sizes = mInfo.mDeviceInfo.mIOBlockSizes;
    if (!sizes.empty())
        AudioDevice::SetIOBlockSizeRange(sizes.front(), sizes.back());
    AsioAudioDevice::SetIOBlockSize(ioBlockSize);
    AsioAudioDevice::SetSampleRate(sampleRate);
    mNumInputChannels = mInfo.mDeviceInfo.mNumInputs;
    mNumOutputChannels = mInfo.mDeviceInfo.mNumOutputs;
    mInfo.mTotalChannels = static_cast<std::int32_t>(mInfo.mDeviceInfo.mNumInputs + mInfo.mDeviceInfo.mNumOutputs);
    mInfo.mCallbacks.bufferSwitch = &AsioAudioDevice::AsioBufferSwitch;
    mInfo.mCallbacks.sampleRateDidChange = &AsioAudioDevice::AsioSampleRateDidChange;
    mInfo.mCallbacks.asioMessage = &AsioAudioDevice::AsioMessage;
    mInfo.mCallbacks.bufferSwitchTimeInfo = &AsioAudioDevice::AsioBufferSwitchTimeInfo;
}

// A device may outlive its turn (a host still holds it) or the library's shutdown: it then
// leaves alone the driver that is current, which is not its own.
AsioAudioDevice::~AsioAudioDevice()
{
    DisconnectCallbacks();
    SetIOCallback(IOCallback());
    if (OwnsDriver()) {
        ASIOStop();
        ASIODisposeBuffers();
        ASIOExit();
    }
}

unsigned long AsioAudioDevice::GetClassID()
{
    return kClassID;
}

// ---- The driver that belongs to the device ---------------------------------------------------

// The device's own loader may be gone (after a shutdown): only the installed one is asked, and
// load numbers are never given twice, so a later loader at the same address answers another.
bool AsioAudioDevice::OwnsDriver() const
{
    AsioDrivers* const loader = GetAsioDrivers();
    return mLoad != 0 && loader != nullptr && loader == mLoader && loader->GetCurrentLoad() == mLoad;
}

void AsioAudioDevice::DisconnectCallbacks()
{
    AsioAudioDevice* expected = this;
    sCurrentAsioDevice.compare_exchange_strong(expected, nullptr);
    // Once no callback is between reading the pointer and counting itself, none can still
    // enter this device; then wait for those inside to leave.
    WaitUntilZero(sCallbacksEntering);
    WaitUntilZero(mCallbacksInside);
}

// ---- Attributes --------------------------------------------------------------------------------

std::vector<String>& AsioAudioDevice::GetChannelNames(bool isInput, std::vector<String>& names)
{
    if (!mInfo.mChannelInfo)
        return names;
    names.clear();
    const ASIOBool wanted = isInput ? ASIOTrue : ASIOFalse;
    for (std::int32_t k = 0; k < mDescribedChannels; ++k) {
        const ASIOChannelInfo& channel = mInfo.mChannelInfo[static_cast<std::size_t>(k)];
        if ((channel.isInput != ASIOFalse ? ASIOTrue : ASIOFalse) == wanted)
            names.push_back(zelcore::utility::AsciiToUTF16(ChannelName(channel)));
    }
    return names;
}

std::vector<float> AsioAudioDevice::GetSupportedSampleRates()
{
    return mInfo.mDeviceInfo.mSampleRates;
}

bool AsioAudioDevice::HardwareSettingsChanged()
{
    if (!OwnsDriver())
        return false;
    const float rate = DriverSampleRate();
    const std::int32_t size = DriverPreferredBlockSize();
    return rate != GetSampleRate() || size != GetIOBlockSize();
}

ErrorCode AsioAudioDevice::SetSampleRate(float rate)
{
    if (!OwnsDriver() || ASIOCanSampleRate(static_cast<ASIOSampleRate>(rate)) != ASE_OK)
        return kDeviceFailedToSetSampleRate;
    mInfo.mDeviceInfo.mNominalSampleRate = rate;
    mInfo.mDeviceInfo.mSampleRates = {rate};
    return AudioDevice::SetSampleRate(rate);
}

// The size takes effect at the next Open: the open buffers keep theirs.
ErrorCode AsioAudioDevice::SetIOBlockSize(long frames)
{
    mInfo.mIOBlockSize = static_cast<std::int32_t>(frames);
    mInfo.mDeviceInfo.mIOBlockSizes = {frames};
    return AudioDevice::SetIOBlockSize(frames);
}

// ---- Lifecycle ---------------------------------------------------------------------------------

ErrorCode AsioAudioDevice::Open()
{
    const InOpenOrStartScope scope(mInOpenOrStart);
    // Reopening replaces the arrays that the callbacks read.
    DisconnectCallbacks();
    if (!OwnsDriver() || !CreateBuffers())
        return kDeviceFailedToOpen;
    ZEL_TRACE(kTraceAsio, "Running sample rate =  " << GetSampleRate());
    sCurrentAsioDevice.store(this);
    return kNoError;
}

bool AsioAudioDevice::CreateBuffers()
{
    const std::int32_t total = mInfo.mTotalChannels;
    const std::int32_t frames = mInfo.mIOBlockSize;
    if (total < 0 || frames < 1)
        return false;
    const auto count = static_cast<std::size_t>(total);
    const std::int32_t inputs = static_cast<std::int32_t>(mInfo.mDeviceInfo.mNumInputs);
    mInfo.mBufferInfo.reset(new ASIOBufferInfo[count]());
    mInfo.mChannelInfo.reset(new ASIOChannelInfo[count]());
    mDescribedChannels = 0;
    for (std::int32_t k = 0; k < total; ++k) {
        ASIOBufferInfo& buffer = mInfo.mBufferInfo[static_cast<std::size_t>(k)];
        buffer.isInput = k < inputs ? ASIOTrue : ASIOFalse;
        buffer.channelNum = k < inputs ? k : k - inputs;
    }
    if (mBuffersCreated) {
        ASIODisposeBuffers();
        mBuffersCreated = false;
    }
    if (ASIOCreateBuffers(mInfo.mBufferInfo.get(), total, frames, &mInfo.mCallbacks) != ASE_OK)
        return false;
    mBuffersCreated = true;
    mBufferFrames = frames;

    // A channel that the driver could not describe, and every one after it, is left alone.
    for (std::int32_t k = 0; k < total; ++k) {
        ASIOChannelInfo& channel = mInfo.mChannelInfo[static_cast<std::size_t>(k)];
        channel.channel = mInfo.mBufferInfo[static_cast<std::size_t>(k)].channelNum;
        channel.isInput = mInfo.mBufferInfo[static_cast<std::size_t>(k)].isInput;
        if (ASIOGetChannelInfo(&channel) != ASE_OK)
            break;
        mDescribedChannels = k + 1;
        ZEL_TRACE(kTraceAsio, "Channel index " << channel.channel << " name is " << ChannelName(channel));
    }

    std::int32_t inputLatency = 0;
    std::int32_t outputLatency = 0;
    const bool latenciesKnown = ASIOGetLatencies(&inputLatency, &outputLatency) == ASE_OK;
    if (latenciesKnown) {
        SetLatency(true, inputLatency);
        SetLatency(false, outputLatency);
        mScratch.reset(new float[static_cast<std::size_t>(frames)]());
        {
            const std::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
            const std::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
            mInputStreams.resize(static_cast<std::size_t>(mInfo.mDeviceInfo.mNumInputs));
            mOutputStreams.resize(static_cast<std::size_t>(mInfo.mDeviceInfo.mNumOutputs));
        }
        TraceSampleType();
    }
    ZEL_TRACE(kTraceAsio, "Running IO Block Size =  " << mInfo.mIOBlockSize);
    return latenciesKnown;
}

// No callback runs in the device from here on, and the driver is stopped before its buffers
// go and it is released.
ErrorCode AsioAudioDevice::Close()
{
    DisconnectCallbacks();
    mRunning.store(0);
    if (!OwnsDriver())
        return kNoError;
    ASIOStop();
    ASIODisposeBuffers();
    mBuffersCreated = false;
    return ASIOExit() == ASE_OK ? kNoError : kDeviceFailedToCloseProperly;
}

ErrorCode AsioAudioDevice::Start()
{
    const InOpenOrStartScope scope(mInOpenOrStart);
    if (!OwnsDriver() || ASIOStart() != ASE_OK)
        return kDeviceFailedToStart;
    mRunning.store(1);
    return kNoError;
}

ErrorCode AsioAudioDevice::Stop()
{
    const ASIOError result = OwnsDriver() ? ASIOStop() : ASE_OK;
    mRunning.store(0);
    return result == ASE_OK ? kNoError : kDeviceFailedToStop;
}

// ---- Resets --------------------------------------------------------------------------------------

// Inside Open or Start, or before the class has connected the device's messages, a reload
// request would go nowhere or be made again by the next start: the report waits for a buffer
// switch.
bool AsioAudioDevice::CanReportReset() const
{
    return !mInOpenOrStart.load() && !GetMessageCallback().empty();
}

void AsioAudioDevice::OnDriverReset()
{
    if (mControlPanelOpen.load())
        return;
    if (!CanReportReset()) {
        mResetDeferred.store(true);
        return;
    }
    mResetDeferred.store(false);
    SetIOSuspended(true);
    const float rate = DriverSampleRate();
    const std::int32_t size = DriverPreferredBlockSize();
    if (rate > 0.0f && size != 0 && mDriverChanged)
        mDriverChanged(mInfo.mDeviceInfo.mUID, rate, size);
    ZEL_TRACE(kTraceAsio, "Received message from device to reload.");
    NotifyMessage(kRequestMessage, kReloadRequest, 0);
}

// Drivers report "latencies changed" several times around a start: only a report after which
// the driver runs otherwise than the device asks for a reload.
void AsioAudioDevice::HandleDeferredReset()
{
    if (!mResetDeferred.load() || !CanReportReset() || mControlPanelOpen.load())
        return;
    mResetDeferred.store(false);
    if (DriverSampleRate() != GetSampleRate() || DriverPreferredBlockSize() != mBufferFrames)
        OnDriverReset();
}

void AsioAudioDevice::TraceSampleType()
{
    if (!mInfo.mChannelInfo || mInfo.mTotalChannels < 1 || mDescribedChannels < 1)
        return;
    ZEL_TRACE(kTraceAsio, "ASIO device sample type is " << AsioSampleTypeText(mInfo.mChannelInfo[0].type));
}

// ---- The driver's callbacks -----------------------------------------------------------------------

void AsioAudioDevice::AsioBufferSwitch(std::int32_t doubleBufferIndex, ASIOBool /*directProcess*/)
{
    const CallbackEntry entry;
    if (entry.Device() == nullptr)
        return;
    ASIOTime time{};
    if (ASIOGetSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime) == ASE_OK)
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    entry.Device()->ProcessBuffers(time, doubleBufferIndex);
}

ASIOTime* AsioAudioDevice::AsioBufferSwitchTimeInfo(ASIOTime* params, std::int32_t doubleBufferIndex,
                                                    ASIOBool /*directProcess*/)
{
    const CallbackEntry entry;
    if (entry.Device() != nullptr) {
        ASIOTime time{};
        if (params != nullptr)
            time = *params;
        entry.Device()->ProcessBuffers(time, doubleBufferIndex);
    }
    return nullptr;
}

void AsioAudioDevice::AsioSampleRateDidChange(ASIOSampleRate /*rate*/)
{
    const CallbackEntry entry;
    if (entry.Device() != nullptr)
        entry.Device()->OnDriverReset();
}

std::int32_t AsioAudioDevice::AsioMessage(std::int32_t selector, std::int32_t value, void* /*message*/, double* /*opt*/)
{
    ZEL_TRACE(kTraceAsio, "AsioMessage - selector = " << selector);
    const CallbackEntry entry;
    AsioAudioDevice* const device = entry.Device();
    if (device == nullptr)
        return 0;
    switch (selector) {
    case kAsioSelectorSupported:
        return IsSupportedSelector(value) ? 1 : 0;
    case kAsioEngineVersion:
        return kHostEngineVersion;
    case kAsioResetRequest:
    case kAsioLatenciesChanged:
        device->OnDriverReset();
        return 1;
    case kAsioResyncRequest:
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

}  // namespace zelaudiodevice
