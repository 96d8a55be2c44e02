#pragma once

#include <cstddef>

#include "zelcore/String.h"

namespace zelaudiodevice {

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

}  // namespace zelaudiodevice
