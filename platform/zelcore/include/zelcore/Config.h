#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/Export.h"
#include "zelcore/String.h"

namespace zelcore::config {

/// Resolves localization keys. A key is "$$$/", a path, "=" and the English text, or a plain
/// word that stands for itself. Thread-safe.
class ZELCORE_API Localizer {
public:
    static Localizer& Get();

    /// The translation of the key's path when one is set, else the English text after "="
    /// (for a plain word, the word).
    utility::String Localize(std::string_view key) const;
    utility::String Localize(const utility::String& key) const;

    /// Sets the text for a path ("$$$/Area/Name", without "=" and the English text).
    void SetTranslation(std::string_view path, const utility::String& text);
    void ClearTranslations();

private:
    Localizer() = default;
    struct Table;
    mutable std::mutex mMutex;
    std::vector<std::pair<std::string, utility::String>> mTranslations;
};

/// A value put into an error text in place of "^0", "^1" and so on.
struct ZELCORE_API ReplacementValue {
    utility::String value;
};

/// The library-wide error raised by ThrowError.
class ZELCORE_API Error : public std::exception {
public:
    Error(int level, std::string key, utility::String text);
    int GetLevel() const noexcept { return mLevel; }
    const std::string& GetKey() const noexcept { return mKey; }
    const utility::String& GetText() const noexcept { return mText; }
    /// The text in UTF-8.
    const char* what() const noexcept override;

private:
    int mLevel;
    std::string mKey;
    utility::String mText;
    std::string mWhat;
};

/// Raises Error with the localized text of `key`, the replacement values put in.
[[noreturn]] ZELCORE_API void ThrowError(int level, std::string_view key,
                                         const std::vector<ReplacementValue>& values = {});

}  // namespace zelcore::config
