#pragma once

#include <cstddef>
#include <cstdint>

#include "zelcore/String.h"

namespace zelaudiodevice {

class AudioDeviceClassPrefs;

/// ";": the separator written after every key and every value of a settings string.
zelcore::utility::String GetSettingsSeparator();

/// `value` with every ";" written as "#@#", so that free text (device UIDs and names) can stand
/// as one token of a settings string. Keys and numbers are never escaped.
zelcore::utility::String EscapeSettingsToken(const zelcore::utility::String& value);

/// `value` with every "#@#" turned back into ";".
zelcore::utility::String UnescapeSettingsToken(const zelcore::utility::String& value);

/// Splits a text at any of a set of delimiter characters, one token per call. A delimiter at the
/// very end produces no empty last token, so "a;;b;" gives "a", "", "b"; an empty text gives
/// one empty token. The tokenizer reads the caller's string in place: the string must outlive
/// it. Any text is accepted.
class StringTokenizer {
public:
    /// The position once the text is used up.
    static constexpr std::size_t kExhausted = static_cast<std::size_t>(-1);

    StringTokenizer(const zelcore::utility::String& source, const zelcore::utility::String& delimiters,
                    std::size_t startPosition = 0, bool collapseDelimiters = false);
    // A temporary would be gone before the first token is read.
    StringTokenizer(zelcore::utility::String&& source, const zelcore::utility::String& delimiters,
                    std::size_t startPosition = 0, bool collapseDelimiters = false) = delete;

    bool HasMoreTokens() const { return mPosition != kExhausted; }

    /// The text up to the next delimiter (possibly empty); an empty string once exhausted.
    zelcore::utility::String NextToken();

private:
    const zelcore::utility::String& mSource;
    zelcore::utility::String mDelimiters;
    std::size_t mPosition;
    // Runs of the (single) delimiter count as one; no caller of the library sets it.
    bool mCollapseDelimiters;
};

// ---- A class's part of the settings string --------------------------------------------------------

/// A number of the settings string (or another count the library reports) as a 32-bit integer,
/// truncated toward zero. Values that no such integer holds are mapped to a defined one: NaN to 0,
/// anything beyond the range to its nearest end.
std::int32_t TruncateToInt32(double value);

/// Appends `token` and the separator after it.
void AppendSettingsToken(zelcore::utility::String& settings, const zelcore::utility::String& token);

/// The keys of the five settings that every device class begins its part with: its remembered
/// devices, then its master flag.
struct DeviceChoiceKeys {
    const zelcore::utility::String& inputDeviceUID;
    const zelcore::utility::String& inputDeviceName;
    const zelcore::utility::String& outputDeviceUID;
    const zelcore::utility::String& outputDeviceName;
    const zelcore::utility::String& masterDevice;
};

/// Appends the five keys, each with its value: the UIDs and names escaped, the master flag as
/// "1" (the input device is the master) or "0".
void AppendDeviceChoice(zelcore::utility::String& settings, const DeviceChoiceKeys& keys,
                        const AudioDeviceClassPrefs& prefs);

/// Reads tokens until one equals `inputDeviceUIDKey`, then the five values by position into
/// `prefs` (the keys between them are skipped, not compared; an exhausted text reads as empty
/// tokens). False, with `prefs` untouched, when the key never comes.
bool ReadDeviceChoice(StringTokenizer& tokens, const zelcore::utility::String& inputDeviceUIDKey,
                      AudioDeviceClassPrefs& prefs);

/// Skips one key and answers the value after it; empty once the text is used up.
zelcore::utility::String NextSettingsValue(StringTokenizer& tokens);

}  // namespace zelaudiodevice
