#pragma once

#include <mutex>
#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>

#include "AudioDevice.h"
#include "zelaudiodevice/AudioDeviceClassAccessor.h"

namespace zelaudiodevice {

class AudioDeviceClass;
using AudioDeviceClassPtr = boost::intrusive_ptr<AudioDeviceClass>;

/// A back end's factory and device list. Every operation runs on the main thread, except
/// SendClassMessage, which runs on whatever thread reports and only hands the report on to the
/// manager's callback (installed once, before any device exists). Devices report to the
/// manager through their own copy of the device-message callback.
class AudioDeviceClass : public AudioDeviceClassAccessor {
public:
    /// What a class reports to the manager.
    enum MessageType : std::int32_t {
        kDeviceListChanged = 1,
        kDeviceChanged = 2,
        kStringMessage = 3,
    };

    using ClassMessageCallback = boost::function<void(MessageType, long, zelcore::utility::String)>;

    /// What a class turns into a device.
    class CreateDeviceData {
    public:
        CreateDeviceData(const zelcore::utility::String& uid, long ioBlockSize, float sampleRate, bool startDevice);
        CreateDeviceData(const CreateDeviceData& other) = default;
        virtual ~CreateDeviceData();
        zelcore::utility::String GetDeviceUID() const { return mDeviceUID; }

        zelcore::utility::String mDeviceUID;  // empty for the stacked device
        long mIOBlockSize;
        float mSampleRate;
        bool mStartDevice;
    };

    AudioDeviceClass();
    ~AudioDeviceClass() override;

    unsigned long GetClassID() override = 0;
    zelcore::utility::String GetClassName() override = 0;
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) override = 0;
    bool IsDefaultClass() override;
    zelcore::utility::String GetDefaultDeviceName(bool isInput) override;
    zelcore::utility::String GetDefaultDeviceUID(bool isInput) override;
    zelcore::utility::String GetPreferredDeviceName(bool isInput) override;
    zelcore::utility::String GetPreferredDeviceUID(bool isInput) override;
    bool GetDeviceInfo(const zelcore::utility::String& uid, DeviceInfo& info) override;
    ErrorCode GetDeviceSampleRate(const zelcore::utility::String& uid, float& rate) override;
    zelcore::utility::String GetClockSourceName() override;
    bool HasControlPanel() override;
    void ShowControlPanel() override;
    ErrorCode GetLatency(long& milliseconds) override;
    ErrorCode SetLatency(long milliseconds) override;
    void SetInputEnabled(bool enabled) override;
    void SetAutoStartInput(bool autoStart) override;
    void SetAutoStartOutput(bool autoStart) override;

    /// Creates, opens and (when asked) starts a device; throws AudioDeviceError with the device's
    /// code when opening or starting fails; null when the class cannot make one.
    virtual AudioDevicePtr CreateDevice(const CreateDeviceData& data);
    virtual std::vector<float> GetSupportedSampleRates(const zelcore::utility::String& uid);
    virtual zelcore::utility::String GetIOSettings();
    virtual ErrorCode SetIOSettings(const zelcore::utility::String& settings);
    virtual ErrorCode LoadDefaultDevice();
    /// Settles a device-list change; answers whether anything changed.
    virtual bool HandleDeviceListChange();
    virtual void RebuildDeviceList();
    /// A new, unopened device; null when none can be made.
    virtual AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) = 0;
    /// Whether the current device has these UIDs, regardless of letter case.
    virtual bool IsCurrentDevice(zelcore::utility::String inputUID, zelcore::utility::String outputUID);

    void SetDefaultClass() { mIsDefaultClass = true; }
    bool IsAutoStartInput() const { return mAutoStartInput; }
    bool IsAutoStartOutput() const { return mAutoStartOutput; }
    bool IsInputEnabled() const { return mInputEnabled; }
    void SetClassMessageCallback(const ClassMessageCallback& callback);
    void SetDeviceMessageCallback(const AudioDevice::DeviceMessageCallback& callback);
    void SetPostToMainThreadFunction(const AudioDevice::PostToMainThreadFunction& post);
    /// Any thread.
    void SendClassMessage(MessageType type, long value, zelcore::utility::String text);
    void PostToMainThread(const boost::function<void()>& work, unsigned value);

protected:
    bool mIsDefaultClass = false;
    // Set by the manager on the main thread once the classes exist, while a class's notification
    // threads may already be sending: guarded by its own small lock.
    ClassMessageCallback mClassMessageCallback;
    std::mutex mClassMessageCallbackLock;
    AudioDevice::DeviceMessageCallback mDeviceMessageCallback;
    AudioDevice::PostToMainThreadFunction mPostToMainThreadFunction;
    bool mAutoStartInput = true;
    bool mAutoStartOutput = true;
    bool mInputEnabled = true;
};

/// A class's remembered choice; the MME and ASIO classes extend it.
class AudioDeviceClassPrefs {
public:
    virtual ~AudioDeviceClassPrefs();
    zelcore::utility::String GetInputDeviceUID() const { return mInputDeviceUID; }
    zelcore::utility::String GetOutputDeviceUID() const { return mOutputDeviceUID; }
    zelcore::utility::String GetInputDeviceName() const { return mInputDeviceName; }
    zelcore::utility::String GetOutputDeviceName() const { return mOutputDeviceName; }
    float GetSampleRate() const { return mSampleRate; }
    void SetSampleRate(float rate) { mSampleRate = rate; }
    bool GetMasterDevice() const { return mMasterDevice; }
    void SetMasterDevice(bool inputIsMaster) { mMasterDevice = inputIsMaster; }
    /// Takes the UIDs, names, master flag and rate of the device.
    void TakeDeviceChoice(AudioDeviceAccessor& device);
    /// Takes the class's default devices of both directions, with the output as the master.
    void TakeDefaultDevices(AudioDeviceClassAccessor& deviceClass);

    zelcore::utility::String mInputDeviceUID;
    zelcore::utility::String mOutputDeviceUID;
    zelcore::utility::String mInputDeviceName;
    zelcore::utility::String mOutputDeviceName;
    float mSampleRate = 0.0f;
    bool mMasterDevice = false;  // true: the input device is the clock master
};

/// Whether a device with these channel counts passes a GetDeviceInfoMap filter.
bool PassesDirectionFilter(const DeviceInfo& info, InputOutputType filter);

/// The first step of a class's LoadDefaultDevice, from its remembered pair and whether it lists
/// any input and any output device: kNoError to go on and select the pair; kNoOutputDeviceAvailable
/// when there is no output to select but something for input; kNoDeviceAvailable when there is nothing.
ErrorCode CheckRememberedDevices(const AudioDeviceClassPrefs& prefs, bool hasInputs, bool hasOutputs);
/// The answer of LoadDefaultDevice once the pair is selected: kSettingsChanged when a remembered
/// device stands for a direction in which the class lists none, else kNoError.
ErrorCode RememberedDevicesResult(const AudioDeviceClassPrefs& prefs, bool hasInputs, bool hasOutputs);

/// The wanted block size when listed, else 512 when listed, else the last; wanted for an empty list.
long PickIOBlockSize(const std::vector<long>& sizes, long wanted);
/// The wanted rate when listed, else 44100 when listed, else the last; wanted for an empty list.
float PickSampleRate(const std::vector<float>& rates, float wanted);

class AudioDeviceClassCreatorBase : private boost::noncopyable {
public:
    virtual ~AudioDeviceClassCreatorBase();
    /// A new class object, reference count 0.
    virtual AudioDeviceClass* Create() = 0;
};

template <class DeviceClass, bool isDefault>
class AudioDeviceClassCreator : public AudioDeviceClassCreatorBase {
public:
    AudioDeviceClass* Create() override
    {
        auto* deviceClass = new DeviceClass();
        if (mIsDefault)
            deviceClass->SetDefaultClass();
        return deviceClass;
    }

private:
    bool mIsDefault = isDefault;
};

/// The class creators in registration order (ASIO, null, MME, stacked). Made on first use; it
/// does not own the creators, which live until the process ends.
class AudioDeviceClassRegistry : private boost::noncopyable {
public:
    static AudioDeviceClassRegistry* Instance();
    virtual ~AudioDeviceClassRegistry();
    void Register(AudioDeviceClassCreatorBase* const& creator);
    /// Appends one new class per creator, in registration order.
    void CreateAllClasses(std::vector<AudioDeviceClassPtr>& classes);

private:
    AudioDeviceClassRegistry() = default;
    std::vector<AudioDeviceClassCreatorBase*> mCreators;
};

/// Registers a creator when the library loads (the registrations stand together in
/// Registrations.cpp, in their order).
class AudioDeviceClassRegistration {
public:
    explicit AudioDeviceClassRegistration(AudioDeviceClassCreatorBase* creator);
};

}  // namespace zelaudiodevice
