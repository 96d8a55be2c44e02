// The class's remembered choice: its part of the settings string and loading the remembered pair.
// Main thread.

#include "Settings.h"
#include "win/asio/AsioAudioDeviceClass.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace zelaudiodevice {

using zelcore::utility::NumberToString;
using zelcore::utility::String;
using zelcore::utility::StringToNumber;

namespace {

constexpr float kDefaultSettingsSampleRate = 44100.0f;
// StringToNumber: blanks around the number are allowed.
constexpr int kSettingsNumberFlags = zelcore::utility::kNumberSkipBlanks;

const DeviceChoiceKeys kAsioDeviceChoiceKeys = {kAsioInputDeviceUIDKey, kAsioInputDeviceNameKey,
                                                kAsioOutputDeviceUIDKey, kAsioOutputDeviceNameKey,
                                                kAsioMasterDeviceKey};

// Positions count from 1, so the first rate's key ends in "-1" and position 3 gives
// "tbe.io.audio.asio.srvalue-3".
String SampleRateValueKey(std::int32_t position)
{
    return kAsioSampleRateValueKey + u"-" + NumberToString(position);
}

}  // namespace

// ---- The preferences -------------------------------------------------------------------------------

void AsioAudioDeviceClassPrefs::GetIOBlockSizeRange(std::int32_t& minFrames, std::int32_t& maxFrames) const
{
    minFrames = mMinIOBlockSize;
    maxFrames = mMaxIOBlockSize;
}

// The two values are stored as given, with no check of their order or sign. A pair of zeros is a
// legal state here and means that no range is known.
void AsioAudioDeviceClassPrefs::SetIOBlockSizeRange(std::int32_t minFrames, std::int32_t maxFrames)
{
    mMinIOBlockSize = minFrames;
    mMaxIOBlockSize = maxFrames;
}

// ---- The settings string ---------------------------------------------------------------------------

void AsioAudioDeviceClass::ResetPrefsToDefaults()
{
    // The devices come first, because the lookup below goes by the output UID that this step puts
    // into the preferences. The rate is the fixed 44100 even when the listed driver reports
    // another nominal rate.
    mPrefs->TakeDefaultDevices(*this);
    mPrefs->SetIOBlockSize(AsioAudioDeviceClassPrefs::kDefaultIOBlockSize);
    mPrefs->SetSampleRate(kDefaultSettingsSampleRate);

    // Both stay 0, and the rate list stays empty, when the output driver is not listed. A listed
    // driver without block sizes also leaves 0 and 0. LoadDefaultDevice passes neither a zero
    // range nor an empty list on.
    std::int32_t minFrames = 0;
    std::int32_t maxFrames = 0;
    std::vector<float> rates;
    DeviceInfo listed;
    if (GetDeviceInfo(mPrefs->mOutputDeviceUID, listed)) {
        rates = listed.mSampleRates;
        if (!listed.mIOBlockSizes.empty()) {
            // The ends of the list serve as the range, which relies on the sizes being in
            // ascending order: 64, 128, 256 gives 64 to 256.
            minFrames = static_cast<std::int32_t>(listed.mIOBlockSizes.front());
            maxFrames = static_cast<std::int32_t>(listed.mIOBlockSizes.back());
        }
    }
    mPrefs->SetIOBlockSizeRange(minFrames, maxFrames);
    mPrefs->SetSampleRates(rates);
}

String AsioAudioDeviceClass::GetIOSettings()
{
    // Asking for the settings also refreshes mPrefs, so a later LoadDefaultDevice works from the
    // same values as the returned string. The current device counts as one of this class when
    // GetDeviceInfo knows its output UID; having no current device leads to the defaults.
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    const String outputUID = current ? current->GetDeviceUID(false) : String();
    DeviceInfo info;
    if (current && GetDeviceInfo(outputUID, info)) {
        mPrefs->TakeDeviceChoice(*current);
        mPrefs->SetIOBlockSize(static_cast<std::int32_t>(current->GetIOBlockSize()));
        long minFrames = 0;
        long maxFrames = 0;
        current->GetIOBlockSizeRange(minFrames, maxFrames);
        mPrefs->SetIOBlockSizeRange(static_cast<std::int32_t>(minFrames), static_cast<std::int32_t>(maxFrames));
        mPrefs->SetSampleRates(current->GetSupportedSampleRates());
    } else {
        // The current device is not one of ours: the first listed driver stands in.
        ResetPrefsToDefaults();
    }

    std::int32_t minFrames = 0;
    std::int32_t maxFrames = 0;
    mPrefs->GetIOBlockSizeRange(minFrames, maxFrames);
    const std::vector<float> rates = mPrefs->GetSampleRates();

    // The order of the tokens is the format: SetIOSettings takes the values by position and has no
    // key to compare them with after the device choice. A token added, dropped or moved here needs
    // the same change there.
    String settings;
    AppendDeviceChoice(settings, kAsioDeviceChoiceKeys, *mPrefs);
    AppendSettingsToken(settings, kAsioSampleRateKey);
    // Rates are written as whole numbers, so a fractional part does not survive a trip through the
    // string.
    AppendSettingsToken(settings, NumberToString(TruncateToInt32(mPrefs->GetSampleRate())));
    AppendSettingsToken(settings, kAsioIOBlockSizeKey);
    AppendSettingsToken(settings, NumberToString(mPrefs->GetIOBlockSize()));
    AppendSettingsToken(settings, kAsioMinIOBlockSizeKey);
    AppendSettingsToken(settings, NumberToString(minFrames));
    AppendSettingsToken(settings, kAsioMaxIOBlockSizeKey);
    AppendSettingsToken(settings, NumberToString(maxFrames));
    AppendSettingsToken(settings, kAsioNumSampleRatesKey);
    AppendSettingsToken(settings, NumberToString(static_cast<std::int32_t>(rates.size())));
    // Rates of 44100 and 48000 come out as the count 2, then the "-1" key with 44100 and the "-2"
    // key with 48000.
    for (std::size_t i = 0; i < rates.size(); ++i) {
        AppendSettingsToken(settings, SampleRateValueKey(static_cast<std::int32_t>(i + 1)));
        AppendSettingsToken(settings, NumberToString(TruncateToInt32(rates[i])));
    }
    return settings;
}

ErrorCode AsioAudioDeviceClass::SetIOSettings(const String& settings)
{
    StringTokenizer tokens(settings, GetSettingsSeparator());
    // A string whose device part cannot be read is not an error: the call ends quietly, and the
    // rate, block size, range and rate list keep their earlier values.
    if (!ReadDeviceChoice(tokens, kAsioInputDeviceUIDKey, *mPrefs))
        return kNoError;

    float rate = kDefaultSettingsSampleRate;
    // Read even though a listed driver's rate replaces it below, because each read also moves the
    // tokens on to the next value.
    StringToNumber(NextSettingsValue(tokens), rate, kSettingsNumberFlags);
    // A listed output driver answers for its own rate and block size.
    long block = 0;
    DeviceInfo listed;
    if (GetDeviceInfo(mPrefs->GetOutputDeviceUID(), listed)) {
        rate = listed.mNominalSampleRate;
        block = listed.mIOBlockSizes.empty() ? 0 : listed.mIOBlockSizes.front();
    }
    mPrefs->SetSampleRate(rate);

    // The block size in the text is stepped over, not used; without this read the minimum below
    // would receive it and every later value would be off by one.
    NextSettingsValue(tokens);
    mPrefs->SetIOBlockSize(static_cast<std::int32_t>(block));

    int minFrames = 0;
    int maxFrames = 0;
    StringToNumber(NextSettingsValue(tokens), minFrames, kSettingsNumberFlags);
    StringToNumber(NextSettingsValue(tokens), maxFrames, kSettingsNumberFlags);
    mPrefs->SetIOBlockSizeRange(minFrames, maxFrames);

    // The count is not trusted: the list ends where the text does.
    int count = 0;
    StringToNumber(NextSettingsValue(tokens), count, kSettingsNumberFlags);
    std::vector<float> rates;
    // Each rate takes two tokens, its key and its value, and the key is not compared. A count of 3
    // with only two pairs left gives two rates, a key without a value adds nothing, and a count of
    // 0 or less gives an empty list.
    for (int i = 0; i < count && tokens.HasMoreTokens(); ++i) {
        tokens.NextToken();
        if (!tokens.HasMoreTokens())
            break;
        int value = 0;
        StringToNumber(tokens.NextToken(), value, kSettingsNumberFlags);
        rates.push_back(static_cast<float>(value));
    }
    mPrefs->SetSampleRates(rates);
    return kNoError;
}

// ---- The remembered pair ---------------------------------------------------------------------------

ErrorCode AsioAudioDeviceClass::LoadDefaultDevice()
{
    // Taken as a copy, so that the steps below use the choice as it stood on entry even if
    // selecting a device leads to mPrefs being rewritten.
    const AsioAudioDeviceClassPrefs remembered = *mPrefs;
    // Checked before anything is selected: on an error here the current device is left as it was.
    ErrorCode result = CheckRememberedDevices(remembered, mHasInputs, mHasOutputs);
    if (result != kNoError)
        return result;

    result = zelaudiodevice::SelectMultiDevice(kClassID, remembered.GetInputDeviceUID(),
                                               remembered.GetOutputDeviceUID(), remembered.GetMasterDevice(),
                                               remembered.GetInputDeviceName(), remembered.GetOutputDeviceName());
    if (result != kNoError)
        return result;

    if (IsNullAudioDevice(false)) {
        // Inside a group change the selection is only recorded: the null device carries the block
        // size, its range, the rate list and the rate to the device that the group change reopens.
        result = zelaudiodevice::SetIOBlockSize(remembered.GetIOBlockSize());
        if (result != kNoError)
            return result;
        const AudioDeviceAccessorPtr current = GetCurrentDevice();
        std::int32_t minFrames = 0;
        std::int32_t maxFrames = 0;
        remembered.GetIOBlockSizeRange(minFrames, maxFrames);
        // A zero at either end means the range was never learned, so the null device keeps the one
        // it has.
        if (current && minFrames != 0 && maxFrames != 0)
            current->SetIOBlockSizeRange(minFrames, maxFrames);
        if (current && !remembered.GetSampleRates().empty())
            current->SetSupportedSampleRates(remembered.GetSampleRates());
        result = zelaudiodevice::SetSampleRate(remembered.GetSampleRate());
        if (result != kNoError)
            return result;
    }
    // A successful selection does not settle the result by itself; it still depends on the
    // remembered devices and on whether the class has inputs and outputs.
    return RememberedDevicesResult(remembered, mHasInputs, mHasOutputs);
}

}  // namespace zelaudiodevice
