// The manager's part of the settings string, and loading the class that the host names.
#include "AudioDeviceMgrImpl.h"
#include "Settings.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::AsciiToUTF16;
using zelcore::utility::String;

constexpr const char* kClassIDKey = "tbe.io.audio.class.id";
constexpr const char* kClassDefaultKey = "tbe.io.audio.class.default";

}  // namespace

String AudioDeviceMgrImpl::GetIOSettings() const
{
    const String separator = GetSettingsSeparator();
    String settings;
    for (const AudioDeviceClassPtr& deviceClass : mClasses) {
        settings += AsciiToUTF16(kClassIDKey) + separator;
        settings += zelcore::utility::NumberToString(deviceClass->GetClassID()) + separator;
        settings += AsciiToUTF16(kClassDefaultKey) + separator;
        settings += AsciiToUTF16(deviceClass->IsDefaultClass() ? "1" : "0") + separator;
        settings += deviceClass->GetIOSettings();
    }
    return settings;
}

ErrorCode AudioDeviceMgrImpl::SetIOSettings(const unsigned long& classID, const String& settings)
{
    // Every class reads its own keys; the named one becomes a default class (earlier marks stay).
    AudioDeviceClassPtr named;
    for (const AudioDeviceClassPtr& deviceClass : mClasses) {
        deviceClass->SetIOSettings(settings);
        if (deviceClass->GetClassID() == classID) {
            deviceClass->SetDefaultClass();
            if (!named)
                named = deviceClass;
        }
    }

    if (named) {
        ErrorCode result = kNoError;
        {
            // Inside the group the class's choice is recorded; the group's end opens it.
            ScSignalBeginEnd group(kGroupChange);
            result = named->LoadDefaultDevice();
            group.SignalSuccess(0, String());
        }
        if (result != kNoError)
            return result;
    }

    if (mLastGroupChangeError != kNoError)
        return mLastGroupChangeError;
    if (IsNullAudioDevice(false) || !IsAudioDeviceWorking(false))
        return settings.empty() ? kNoOutputDeviceAvailable : kSettingsChanged;
    return kNoError;
}

}  // namespace zelaudiodevice
