#pragma once

#include "AudioDevice.h"
#include "AudioDeviceClass.h"

namespace zelaudiodevice {

/// A device without hardware, clock or thread: the manager's first current device, the null copy
/// that takes a device's place while it is closed for a change (keeping its identity, format,
/// host streams and callback), and the placeholder of a dead sub-device. Main thread.
class NullAudioDevice : public AudioDevice {
public:
    NullAudioDevice();
    /// A null copy of `device`.
    explicit NullAudioDevice(const AudioDevicePtr& device);
    ~NullAudioDevice() override;

    unsigned long GetClassID() override;
    unsigned long GetClassIDForDirection(bool isInput) override;
    /// With the not-working suffix appended for a copy of a real device.
    zelcore::utility::String GetDeviceName(bool isInput) override;
    zelcore::utility::String GetDeviceUID(bool isInput) override;
    bool IsWorking() override;
    zelcore::utility::String GetMasterDeviceUID() override;
    bool IsInputMaster() override;
    double GetElapsedSeconds(std::uint64_t& tick) override;
    ErrorCode Stop() override;
    ErrorCode Open() override;
    ErrorCode Close() override;
    ErrorCode Start() override;

    virtual unsigned long GetSubDeviceClassID();
    /// Records the identity wished for during a group change.
    virtual void SetStandInIdentity(const unsigned long& classID, const unsigned long& subDeviceClassID,
                                    const zelcore::utility::String& inputUID, const zelcore::utility::String& outputUID,
                                    bool inputIsMaster, const zelcore::utility::String& inputName,
                                    const zelcore::utility::String& outputName);

private:
    unsigned long mClassID;
    unsigned long mSubDeviceClassID = 0;
    zelcore::utility::String mInputDeviceUID;
    zelcore::utility::String mMasterDeviceUID;
    zelcore::utility::String mInputDeviceName;
    bool mInputIsMaster = false;
};

/// The null class: lists no devices, makes default null devices.
class NullAudioDeviceClass : public AudioDeviceClass {
public:
    static constexpr unsigned long kClassID = 0x6E756C6C;  // 'null'

    NullAudioDeviceClass();
    ~NullAudioDeviceClass() override;
    unsigned long GetClassID() override;
    zelcore::utility::String GetClassName() override;
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) override;
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override;
};

/// A new null copy of `device`.
AudioDevicePtr CreateNullStandIn(const AudioDevicePtr& device);

/// Reopens the stacked device that the current null device records; 0 when there is nothing to
/// reopen. Main thread, at the end of a group change.
ErrorCode RetryMultiDeviceFromStandIn();

/// Whether the class lists a device with exactly this UID.
bool DeviceUIDExistsInClass(const unsigned long& classID, const zelcore::utility::String& uid);

}  // namespace zelaudiodevice
