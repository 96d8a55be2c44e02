// The class's remembered choice: latency, the settings string and loading the remembered pair.
// Main thread.

#include "Settings.h"
#include "win/mme/MMEAudioDeviceClass.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/Messages.h"

namespace zelaudiodevice {

using zelcore::utility::String;

namespace {

constexpr float kDefaultSettingsSampleRate = 44100.0f;
// StringToNumber: blanks around the number are allowed.
constexpr int kSettingsNumberFlags = zelcore::utility::kNumberSkipBlanks;

const DeviceChoiceKeys kMMEDeviceChoiceKeys = {kMMEInputDeviceUIDKey, kMMEInputDeviceNameKey, kMMEOutputDeviceUIDKey,
                                               kMMEOutputDeviceNameKey, kMMEMasterDeviceKey};

}  // namespace

ErrorCode MMEAudioDeviceClass::GetLatency(long& milliseconds)
{
    milliseconds = TruncateToInt32(mPrefs->GetLatency());
    return kNoError;
}

ErrorCode MMEAudioDeviceClass::SetLatency(long milliseconds)
{
    // The group change closes the hardware at its begin and reopens it with the new latency at its end.
    ScSignalBeginEnd group(kGroupChange);
    {
        ScSignalBeginEnd latency(kDeviceClassLatencyChanged);
        mPrefs->SetLatency(static_cast<double>(milliseconds));
        latency.SignalSuccess(milliseconds, String());
        group.SignalSuccess(0, String());
    }
    return kNoError;
}

String MMEAudioDeviceClass::GetIOSettings()
{
    const AudioDevicePtr current = GetCurrentAudioDevice();
    const String outputUID = current ? current->GetDeviceUID(false) : String();
    DeviceInfo info;
    if (current && GetDeviceInfo(outputUID, info)) {
        mPrefs->TakeDeviceChoice(*current);
    } else {
        // The current device is not one of ours: the Windows preferred devices stand in.
        mPrefs->TakeDefaultDevices(*this);
        mPrefs->SetSampleRate(kDefaultSettingsSampleRate);
    }

    using zelcore::utility::NumberToString;
    String settings;
    AppendDeviceChoice(settings, kMMEDeviceChoiceKeys, *mPrefs);
    AppendSettingsToken(settings, kMMESampleRateKey);
    AppendSettingsToken(settings, NumberToString(TruncateToInt32(mPrefs->GetSampleRate())));
    AppendSettingsToken(settings, kMMELatencyKey);
    AppendSettingsToken(settings, NumberToString(TruncateToInt32(mPrefs->GetLatency())));
    return settings;
}

ErrorCode MMEAudioDeviceClass::SetIOSettings(const String& settings)
{
    StringTokenizer tokens(settings, GetSettingsSeparator());
    if (!ReadDeviceChoice(tokens, kMMEInputDeviceUIDKey, *mPrefs))
        return kNoError;

    float rate = kDefaultSettingsSampleRate;
    zelcore::utility::StringToNumber(NextSettingsValue(tokens), rate, kSettingsNumberFlags);
    mPrefs->SetSampleRate(rate);

    double latency = MMEAudioDeviceClassPrefs::kDefaultLatency;
    zelcore::utility::StringToNumber(NextSettingsValue(tokens), latency, kSettingsNumberFlags);
    mPrefs->SetLatency(latency);
    return kNoError;
}

ErrorCode MMEAudioDeviceClass::LoadDefaultDevice()
{
    const AudioDeviceClassPrefs remembered = *mPrefs;
    const String outputUID = remembered.GetOutputDeviceUID();
    const bool hasInputs = waveInGetNumDevs() != 0;
    const bool hasOutputs = waveOutGetNumDevs() != 0;

    ErrorCode result = CheckRememberedDevices(remembered, hasInputs, hasOutputs);
    if (result != kNoError)
        return result;

    result = zelaudiodevice::SelectMultiDevice(kClassID, remembered.GetInputDeviceUID(), outputUID,
                                               remembered.GetMasterDevice(), remembered.GetInputDeviceName(),
                                               remembered.GetOutputDeviceName());
    if (result != kNoError)
        return result;

    if (IsNullAudioDevice(false)) {
        // Inside a group change the selection is only recorded: the null device carries the rate
        // list and the rate to the device that the group change reopens.
        const AudioDeviceAccessorPtr current = GetCurrentDevice();
        if (current)
            current->SetSupportedSampleRates(GetSupportedSampleRates(outputUID));
        result = zelaudiodevice::SetSampleRate(remembered.GetSampleRate());
        if (result != kNoError)
            return result;
    }

    return RememberedDevicesResult(remembered, hasInputs, hasOutputs);
}

}  // namespace zelaudiodevice
