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
const char16_t kMasterIsInput[] = u"1";

void AppendToken(String& settings, const String& token)
{
    settings += token;
    settings += GetSettingsSeparator();
}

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
        mPrefs->mInputDeviceUID = current->GetDeviceUID(true);
        mPrefs->mInputDeviceName = current->GetDeviceName(true);
        mPrefs->mOutputDeviceUID = outputUID;
        mPrefs->mOutputDeviceName = current->GetDeviceName(false);
        mPrefs->SetMasterDevice(current->IsInputMaster());
        mPrefs->SetSampleRate(current->GetSampleRate());
    } else {
        // The current device is not one of ours: the Windows preferred devices stand in.
        mPrefs->mInputDeviceUID = GetDefaultDeviceUID(true);
        mPrefs->mInputDeviceName = GetDefaultDeviceName(true);
        mPrefs->mOutputDeviceUID = GetDefaultDeviceUID(false);
        mPrefs->mOutputDeviceName = GetDefaultDeviceName(false);
        mPrefs->SetMasterDevice(false);
        mPrefs->SetSampleRate(kDefaultSettingsSampleRate);
    }

    using zelcore::utility::NumberToString;
    String settings;
    AppendToken(settings, kMMEInputDeviceUIDKey);
    AppendToken(settings, EscapeSettingsToken(mPrefs->mInputDeviceUID));
    AppendToken(settings, kMMEInputDeviceNameKey);
    AppendToken(settings, EscapeSettingsToken(mPrefs->mInputDeviceName));
    AppendToken(settings, kMMEOutputDeviceUIDKey);
    AppendToken(settings, EscapeSettingsToken(mPrefs->mOutputDeviceUID));
    AppendToken(settings, kMMEOutputDeviceNameKey);
    AppendToken(settings, EscapeSettingsToken(mPrefs->mOutputDeviceName));
    AppendToken(settings, kMMEMasterDeviceKey);
    AppendToken(settings, mPrefs->GetMasterDevice() ? String(kMasterIsInput) : String(u"0"));
    AppendToken(settings, kMMESampleRateKey);
    AppendToken(settings, NumberToString(TruncateToInt32(mPrefs->GetSampleRate())));
    AppendToken(settings, kMMELatencyKey);
    AppendToken(settings, NumberToString(TruncateToInt32(mPrefs->GetLatency())));
    return settings;
}

ErrorCode MMEAudioDeviceClass::SetIOSettings(const String& settings)
{
    StringTokenizer tokens(settings, GetSettingsSeparator());
    bool found = false;
    while (!found && tokens.HasMoreTokens())
        found = tokens.NextToken() == kMMEInputDeviceUIDKey;
    if (!found)
        return kNoError;

    // From here on the tokens are taken by position: each value follows a key that is not compared.
    const auto nextValue = [&tokens](bool skipKey) {
        if (skipKey)
            tokens.NextToken();
        return tokens.NextToken();
    };
    mPrefs->mInputDeviceUID = UnescapeSettingsToken(nextValue(false));
    mPrefs->mInputDeviceName = UnescapeSettingsToken(nextValue(true));
    mPrefs->mOutputDeviceUID = UnescapeSettingsToken(nextValue(true));
    mPrefs->mOutputDeviceName = UnescapeSettingsToken(nextValue(true));
    mPrefs->SetMasterDevice(nextValue(true) == kMasterIsInput);

    float rate = kDefaultSettingsSampleRate;
    zelcore::utility::StringToNumber(nextValue(true), rate, kSettingsNumberFlags);
    mPrefs->SetSampleRate(rate);

    double latency = MMEAudioDeviceClassPrefs::kDefaultLatency;
    zelcore::utility::StringToNumber(nextValue(true), latency, kSettingsNumberFlags);
    mPrefs->SetLatency(latency);
    return kNoError;
}

ErrorCode MMEAudioDeviceClass::LoadDefaultDevice()
{
    const String inputUID = mPrefs->GetInputDeviceUID();
    const String inputName = mPrefs->GetInputDeviceName();
    const String outputUID = mPrefs->GetOutputDeviceUID();
    const String outputName = mPrefs->GetOutputDeviceName();
    const bool inputPair = !inputUID.empty() && !inputName.empty();
    const bool outputPair = !outputUID.empty() && !outputName.empty();
    const bool hasInputs = waveInGetNumDevs() != 0;
    const bool hasOutputs = waveOutGetNumDevs() != 0;

    if (!hasOutputs && !outputPair)
        return hasInputs || inputPair ? kNoOutputDeviceAvailable : kNoDeviceAvailable;

    ErrorCode result = zelaudiodevice::SelectMultiDevice(kClassID, inputUID, outputUID, mPrefs->GetMasterDevice(),
                                                         inputName, outputName);
    if (result != kNoError)
        return result;

    if (IsNullAudioDevice(false)) {
        // Inside a group change the selection is only recorded: the null device carries the rate
        // list and the rate to the device that the group change reopens.
        const AudioDeviceAccessorPtr current = GetCurrentDevice();
        if (current)
            current->SetSupportedSampleRates(GetSupportedSampleRates(outputUID));
        result = zelaudiodevice::SetSampleRate(mPrefs->GetSampleRate());
        if (result != kNoError)
            return result;
    }

    if ((!hasInputs && inputPair && !outputPair) || (!hasOutputs && outputPair))
        return kSettingsChanged;
    return kNoError;
}

}  // namespace zelaudiodevice
