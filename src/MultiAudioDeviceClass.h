#pragma once

#include "AudioDevice.h"
#include "AudioDeviceClass.h"

namespace zelaudiodevice {

/// The class of the stacked device: turns a request for an input and an output device of one
/// other class into one MultiAudioDevice. Lists no devices of its own. Main thread.
class MultiAudioDeviceClass : public AudioDeviceClass {
public:
    /// The request of a stacked device.
    class CreateDeviceData : public AudioDeviceClass::CreateDeviceData {
    public:
        CreateDeviceData(AudioDeviceClassPtr subClass, zelcore::utility::String inputUID,
                         zelcore::utility::String outputUID, bool inputIsMaster, long ioBlockSize, float sampleRate,
                         const zelcore::utility::String& inputName, const zelcore::utility::String& outputName);
        CreateDeviceData(const CreateDeviceData& other);
        ~CreateDeviceData() override;

        AudioDeviceClassPtr GetDeviceClass() const { return mDeviceClass; }
        zelcore::utility::String GetInputDeviceUID() const { return mInputDeviceUID; }
        zelcore::utility::String GetOutputDeviceUID() const { return mOutputDeviceUID; }
        zelcore::utility::String GetInputDeviceName() const { return mInputDeviceName; }
        zelcore::utility::String GetOutputDeviceName() const { return mOutputDeviceName; }
        bool IsInputMaster() const { return mInputIsMaster; }

        AudioDeviceClassPtr mDeviceClass;
        zelcore::utility::String mInputDeviceUID;
        zelcore::utility::String mOutputDeviceUID;
        bool mInputIsMaster;
        zelcore::utility::String mInputDeviceName;
        zelcore::utility::String mOutputDeviceName;
    };

    /// 'mult', the four characters read as a big-endian number.
    static constexpr unsigned long kClassID = 0x6D756C74;

    MultiAudioDeviceClass();
    ~MultiAudioDeviceClass() override;

    unsigned long GetClassID() override;
    zelcore::utility::String GetClassName() override;
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) override;
    /// The latency of the class whose devices the current device runs on; 20 when there is none.
    ErrorCode GetLatency(long& milliseconds) override;
    ErrorCode SetLatency(long milliseconds) override;
    AudioDevicePtr CreateDevice(const AudioDeviceClass::CreateDeviceData& data) override;
    AudioDevicePtr CreateDeviceInstance(const AudioDeviceClass::CreateDeviceData& data) override;

    /// Creates, opens and starts a stacked device through the class instance; throws
    /// AudioDeviceError as CreateDevice does. A contract failure before the registry has made the
    /// class.
    static AudioDevicePtr CreateMultiDevice(const AudioDeviceClass::CreateDeviceData& data);

private:
    friend class MultiAudioDeviceClassRegistrar;
    /// Where a latency question goes; null when nowhere.
    AudioDeviceClassAccessorPtr FindLatencyClass(bool forSetting);

    // The class that the registry made last; the manager's class list owns it. Main thread.
    static MultiAudioDeviceClass* sInstance;
};

/// The stacked class's creator; records the instance it makes.
class MultiAudioDeviceClassRegistrar : public AudioDeviceClassCreator<MultiAudioDeviceClass, false> {
public:
    MultiAudioDeviceClassRegistrar();
    ~MultiAudioDeviceClassRegistrar() override;
    AudioDeviceClass* Create() override;
};

}  // namespace zelaudiodevice
