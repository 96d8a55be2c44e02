#include "AudioDeviceClass.h"

#include <algorithm>

#include "AudioDeviceError.h"
#include "Contract.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace zelaudiodevice {

using zelcore::utility::String;

namespace {

constexpr long kFallbackIOBlockSize = 512;
constexpr float kFallbackSampleRate = 44100.0f;

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

AudioDeviceClass::CreateDeviceData::CreateDeviceData(const String& uid, long ioBlockSize, float sampleRate,
                                                     bool startDevice)
    : mDeviceUID(uid), mIOBlockSize(ioBlockSize), mSampleRate(sampleRate), mStartDevice(startDevice)
{
}

AudioDeviceClass::CreateDeviceData::~CreateDeviceData() = default;

AudioDeviceClassPrefs::~AudioDeviceClassPrefs() = default;

void AudioDeviceClassPrefs::TakeDeviceChoice(AudioDeviceAccessor& device)
{
    mInputDeviceUID = device.GetDeviceUID(true);
    mInputDeviceName = device.GetDeviceName(true);
    mOutputDeviceUID = device.GetDeviceUID(false);
    mOutputDeviceName = device.GetDeviceName(false);
    mMasterDevice = device.IsInputMaster();
    mSampleRate = device.GetSampleRate();
}

void AudioDeviceClassPrefs::TakeDefaultDevices(AudioDeviceClassAccessor& deviceClass)
{
    mInputDeviceUID = deviceClass.GetDefaultDeviceUID(true);
    mInputDeviceName = deviceClass.GetDefaultDeviceName(true);
    mOutputDeviceUID = deviceClass.GetDefaultDeviceUID(false);
    mOutputDeviceName = deviceClass.GetDefaultDeviceName(false);
    mMasterDevice = false;
}

// ---- The class base -------------------------------------------------------------------------------

AudioDeviceClass::AudioDeviceClass() = default;

AudioDeviceClass::~AudioDeviceClass()
{
    mPostToMainThreadFunction.clear();
    mDeviceMessageCallback.clear();
    const std::lock_guard<std::mutex> lock(mClassMessageCallbackLock);
    mClassMessageCallback.clear();
}

bool AudioDeviceClass::IsDefaultClass()
{
    return mIsDefaultClass;
}

// The four questions about default and preferred devices, and LoadDefaultDevice, belong to every
// class that lists devices; reaching the base is a broken precondition.
String AudioDeviceClass::GetDefaultDeviceName(bool /*isInput*/)
{
    ZEL_CONTRACT(false);
    return u"AudioDeviceClass";
}

String AudioDeviceClass::GetDefaultDeviceUID(bool /*isInput*/)
{
    ZEL_CONTRACT(false);
    return {};
}

String AudioDeviceClass::GetPreferredDeviceName(bool /*isInput*/)
{
    ZEL_CONTRACT(false);
    return {};
}

String AudioDeviceClass::GetPreferredDeviceUID(bool /*isInput*/)
{
    ZEL_CONTRACT(false);
    return {};
}

bool AudioDeviceClass::GetDeviceInfo(const String& /*uid*/, DeviceInfo& /*info*/)
{
    return false;
}

ErrorCode AudioDeviceClass::GetDeviceSampleRate(const String& /*uid*/, float& rate)
{
    rate = kFallbackSampleRate;
    return kUnknown;
}

String AudioDeviceClass::GetClockSourceName()
{
    return GetAudioDeviceString(kInternalClockString);
}

bool AudioDeviceClass::HasControlPanel()
{
    return false;
}

void AudioDeviceClass::ShowControlPanel() {}

ErrorCode AudioDeviceClass::GetLatency(long& /*milliseconds*/)
{
    return kDeviceFeatureNotSupported;
}

ErrorCode AudioDeviceClass::SetLatency(long /*milliseconds*/)
{
    return kDeviceFeatureNotSupported;
}

void AudioDeviceClass::SetInputEnabled(bool enabled)
{
    mInputEnabled = enabled;
}

void AudioDeviceClass::SetAutoStartInput(bool autoStart)
{
    mAutoStartInput = autoStart;
}

void AudioDeviceClass::SetAutoStartOutput(bool autoStart)
{
    mAutoStartOutput = autoStart;
}

// A device that fails to open or start loses its only reference as the error leaves, and so is
// destroyed. The message callback comes last: what a device reports while it opens goes nowhere.
// The device reports through its own copy of the class's device-message callback, as it posts
// through its own copy of the post function: the host may hold a device past Shutdown, when the
// class is gone, and the callback then reaches the manager's link, which the manager has cut.
AudioDevicePtr AudioDeviceClass::CreateDevice(const CreateDeviceData& data)
{
    AudioDevicePtr device = CreateDeviceInstance(data);
    if (!device)
        return {};
    device->SetPostToMainThreadFunction(mPostToMainThreadFunction);
    ErrorCode code = device->Open();
    if (code != kNoError)
        throw AudioDeviceError(code);
    if (data.mStartDevice) {
        code = device->Start();
        if (code != kNoError)
            throw AudioDeviceError(code);
    }
    device->SetMessageCallback(mDeviceMessageCallback);
    return device;
}

std::vector<float> AudioDeviceClass::GetSupportedSampleRates(const String& /*uid*/)
{
    return BuildStandardSampleRates();
}

String AudioDeviceClass::GetIOSettings()
{
    return {};
}

ErrorCode AudioDeviceClass::SetIOSettings(const String& /*settings*/)
{
    return kNoError;
}

ErrorCode AudioDeviceClass::LoadDefaultDevice()
{
    ZEL_CONTRACT(false);
    return kDeviceFeatureNotSupported;
}

bool AudioDeviceClass::HandleDeviceListChange()
{
    return false;
}

void AudioDeviceClass::RebuildDeviceList() {}

bool AudioDeviceClass::IsCurrentDevice(String inputUID, String outputUID)
{
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    if (!current)
        return false;
    const String currentOutput = current->GetDeviceUID(false);
    const String currentInput = current->GetDeviceUID(true);
    using zelcore::utility::UpperCase;
    return UpperCase(outputUID) == UpperCase(currentOutput) && UpperCase(inputUID) == UpperCase(currentInput);
}

void AudioDeviceClass::SetClassMessageCallback(const ClassMessageCallback& callback)
{
    const std::lock_guard<std::mutex> lock(mClassMessageCallbackLock);
    mClassMessageCallback = callback;
}

void AudioDeviceClass::SetDeviceMessageCallback(const AudioDevice::DeviceMessageCallback& callback)
{
    mDeviceMessageCallback = callback;
}

void AudioDeviceClass::SetPostToMainThreadFunction(const AudioDevice::PostToMainThreadFunction& post)
{
    mPostToMainThreadFunction = post;
}

void AudioDeviceClass::SendClassMessage(MessageType type, long value, String text)
{
    ClassMessageCallback callback;
    {
        const std::lock_guard<std::mutex> lock(mClassMessageCallbackLock);
        callback = mClassMessageCallback;
    }
    if (callback)
        callback(type, value, std::move(text));
}

void AudioDeviceClass::PostToMainThread(const boost::function<void()>& work, unsigned value)
{
    if (mPostToMainThreadFunction)
        mPostToMainThreadFunction(work, value);
}

// ---- Choices --------------------------------------------------------------------------------------

bool PassesDirectionFilter(const DeviceInfo& info, InputOutputType filter)
{
    const bool hasInputs = info.mNumInputs > 0;
    const bool hasOutputs = info.mNumOutputs > 0;
    switch (filter) {
    case kAnyInputOutput:
        return true;
    case kInputOnly:
        return hasInputs && !hasOutputs;
    case kHasInput:
        return hasInputs;
    case kOutputOnly:
        return hasOutputs && !hasInputs;
    case kHasOutput:
        return hasOutputs;
    }
    return false;
}

namespace {

// A remembered device counts when both its UID and its name are known.
bool HasInputPair(const AudioDeviceClassPrefs& prefs)
{
    return !prefs.GetInputDeviceUID().empty() && !prefs.GetInputDeviceName().empty();
}

bool HasOutputPair(const AudioDeviceClassPrefs& prefs)
{
    return !prefs.GetOutputDeviceUID().empty() && !prefs.GetOutputDeviceName().empty();
}

// The wish when the list holds it or is empty, else the fallback when listed, else the last entry.
template <typename Value>
Value PickListed(const std::vector<Value>& listed, Value wanted, Value fallback)
{
    if (listed.empty())
        return wanted;
    if (std::find(listed.begin(), listed.end(), wanted) != listed.end())
        return wanted;
    if (std::find(listed.begin(), listed.end(), fallback) != listed.end())
        return fallback;
    return listed.back();
}

}  // namespace

ErrorCode CheckRememberedDevices(const AudioDeviceClassPrefs& prefs, bool hasInputs, bool hasOutputs)
{
    if (hasOutputs || HasOutputPair(prefs))
        return kNoError;
    return hasInputs || HasInputPair(prefs) ? kNoOutputDeviceAvailable : kNoDeviceAvailable;
}

ErrorCode RememberedDevicesResult(const AudioDeviceClassPrefs& prefs, bool hasInputs, bool hasOutputs)
{
    const bool inputPair = HasInputPair(prefs);
    const bool outputPair = HasOutputPair(prefs);
    if ((!hasInputs && inputPair && !outputPair) || (!hasOutputs && outputPair))
        return kSettingsChanged;
    return kNoError;
}

long PickIOBlockSize(const std::vector<long>& sizes, long wanted)
{
    return PickListed(sizes, wanted, kFallbackIOBlockSize);
}

float PickSampleRate(const std::vector<float>& rates, float wanted)
{
    return PickListed(rates, wanted, kFallbackSampleRate);
}

// ---- The registry ---------------------------------------------------------------------------------

AudioDeviceClassCreatorBase::~AudioDeviceClassCreatorBase() = default;

AudioDeviceClassRegistry* AudioDeviceClassRegistry::Instance()
{
    static AudioDeviceClassRegistry registry;
    return &registry;
}

AudioDeviceClassRegistry::~AudioDeviceClassRegistry() = default;

void AudioDeviceClassRegistry::Register(AudioDeviceClassCreatorBase* const& creator)
{
    mCreators.push_back(creator);
}

void AudioDeviceClassRegistry::CreateAllClasses(std::vector<AudioDeviceClassPtr>& classes)
{
    for (AudioDeviceClassCreatorBase* creator : mCreators)
        classes.push_back(AudioDeviceClassPtr(creator->Create()));
}

AudioDeviceClassRegistration::AudioDeviceClassRegistration(AudioDeviceClassCreatorBase* creator)
{
    AudioDeviceClassRegistry::Instance()->Register(creator);
}

}  // namespace zelaudiodevice
