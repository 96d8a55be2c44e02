/*
 * Writes and reads settings as one flat text of keys and values, each followed by a separator.
 * Free text is escaped before it is appended and unescaped after it is read, so a separator inside
 * a device name cannot split a token. AppendDeviceChoice and ReadDeviceChoice share a fixed order:
 * the reader looks for the first key only and takes the rest by position, so a change to one needs
 * the same change in the other.
 */
#include "Settings.h"

#include <cstdint>

#include "AudioDeviceClass.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::AsciiToUTF16;
using zelcore::utility::String;

constexpr const char* kSettingsSeparator = ";";
constexpr const char* kSettingsEscapeToken = "#@#";
constexpr char16_t kMasterIsInput[] = u"1";
constexpr char16_t kMasterIsOutput[] = u"0";

}  // namespace

String GetSettingsSeparator()
{
    return AsciiToUTF16(kSettingsSeparator);
}

String EscapeSettingsToken(const String& value)
{
    String escaped = value;
    // "USB;1" becomes "USB#@#1", which the tokenizer sees as one token.
    zelcore::utility::ReplaceAllStringInString(escaped, GetSettingsSeparator(), AsciiToUTF16(kSettingsEscapeToken));
    return escaped;
}

String UnescapeSettingsToken(const String& value)
{
    String unescaped = value;
    zelcore::utility::ReplaceAllStringInString(unescaped, AsciiToUTF16(kSettingsEscapeToken), GetSettingsSeparator());
    return unescaped;
}

StringTokenizer::StringTokenizer(const String& source, const String& delimiters, std::size_t startPosition,
                                 bool collapseDelimiters)
    : mSource(source), mDelimiters(delimiters), mPosition(startPosition), mCollapseDelimiters(collapseDelimiters)
{
    // A start at the very end still yields one empty token; one beyond it yields none.
    if (mPosition > mSource.size())
        mPosition = kExhausted;
}

String StringTokenizer::NextToken()
{
    if (mPosition == kExhausted)
        return String();

    std::size_t end = mSource.find_first_of(mDelimiters, mPosition);
    if (end == String::npos)
        end = mSource.size();
    String token = mSource.substr(mPosition, end - mPosition);

    // For "a;;b;" the position goes from 0 to 2, 3 and 5; 5 is the size, so the text is used up
    // and the final separator yields no token.
    mPosition = end + 1;
    // Runs are skipped only after a token, so ";;a" still begins with an empty one. With several
    // delimiters the flag has no effect.
    if (mCollapseDelimiters && mDelimiters.size() == 1) {
        while (mPosition < mSource.size() && mSource[mPosition] == mDelimiters[0])
            ++mPosition;
    }
    if (mPosition >= mSource.size())
        mPosition = kExhausted;
    return token;
}

// ---- A class's part of the settings string --------------------------------------------------------

std::int32_t TruncateToInt32(double value)
{
    constexpr double kMax = 2147483647.0;
    constexpr double kMin = -2147483648.0;
    // NaN is the only value unequal to itself. It would fail both range tests below and reach the
    // cast, whose result is undefined for it. Otherwise 3e9 gives INT32_MAX and -2.7 gives -2.
    if (value != value)
        return 0;
    if (value >= kMax)
        return INT32_MAX;
    if (value <= kMin)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

void AppendSettingsToken(String& settings, const String& token)
{
    settings += token;
    // The last token gets a separator too, so another part can be appended directly.
    settings += GetSettingsSeparator();
}

void AppendDeviceChoice(String& settings, const DeviceChoiceKeys& keys, const AudioDeviceClassPrefs& prefs)
{
    AppendSettingsToken(settings, keys.inputDeviceUID);
    AppendSettingsToken(settings, EscapeSettingsToken(prefs.GetInputDeviceUID()));
    AppendSettingsToken(settings, keys.inputDeviceName);
    AppendSettingsToken(settings, EscapeSettingsToken(prefs.GetInputDeviceName()));
    AppendSettingsToken(settings, keys.outputDeviceUID);
    AppendSettingsToken(settings, EscapeSettingsToken(prefs.GetOutputDeviceUID()));
    AppendSettingsToken(settings, keys.outputDeviceName);
    AppendSettingsToken(settings, EscapeSettingsToken(prefs.GetOutputDeviceName()));
    AppendSettingsToken(settings, keys.masterDevice);
    AppendSettingsToken(settings, String(prefs.GetMasterDevice() ? kMasterIsInput : kMasterIsOutput));
}

bool ReadDeviceChoice(StringTokenizer& tokens, const String& inputDeviceUIDKey, AudioDeviceClassPrefs& prefs)
{
    bool found = false;
    while (!found && tokens.HasMoreTokens())
        found = tokens.NextToken() == inputDeviceUIDKey;
    if (!found)
        return false;
    // The search has just consumed this value's key, so it is read directly; the later values have
    // their keys still in front of them.
    prefs.mInputDeviceUID = UnescapeSettingsToken(tokens.NextToken());
    prefs.mInputDeviceName = UnescapeSettingsToken(NextSettingsValue(tokens));
    prefs.mOutputDeviceUID = UnescapeSettingsToken(NextSettingsValue(tokens));
    prefs.mOutputDeviceName = UnescapeSettingsToken(NextSettingsValue(tokens));
    // Anything but "1" selects the output device, including the empty token of a text that ends
    // early. The tokenizer is left just after this value, ready for what follows.
    prefs.SetMasterDevice(NextSettingsValue(tokens) == kMasterIsInput);
    return true;
}

String NextSettingsValue(StringTokenizer& tokens)
{
    // Drops the key unchecked.
    tokens.NextToken();
    return tokens.NextToken();
}

}  // namespace zelaudiodevice
