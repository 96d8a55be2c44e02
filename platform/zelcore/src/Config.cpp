#include "zelcore/Config.h"

#include <cstddef>
#include <utility>

namespace zelcore::config {
namespace {

constexpr std::string_view kKeyPrefix = "$$$/";
constexpr char kKeyTextSeparator = '=';
constexpr char16_t kReplacementMark = u'^';

// Where a "$$$/" key's path ends: at its "=", or at its end when it has none.
std::size_t PathEnd(std::string_view key)
{
    const std::size_t separator = key.find(kKeyTextSeparator);
    return separator == std::string_view::npos ? key.size() : separator;
}

// Puts values[n] in place of each "^n" (one digit); marks without a value are kept, and
// inserted values are not searched again.
utility::String PutInValues(const utility::String& text, const std::vector<ReplacementValue>& values)
{
    utility::String out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == kReplacementMark && index + 1 < text.size() && text[index + 1] >= u'0' &&
            text[index + 1] <= u'9') {
            const auto valueIndex = static_cast<std::size_t>(text[index + 1] - u'0');
            if (valueIndex < values.size()) {
                out += values[valueIndex].value;
                ++index;
                continue;
            }
        }
        out += text[index];
    }
    return out;
}

}  // namespace

Localizer& Localizer::Get()
{
    static Localizer localizer;
    return localizer;
}

utility::String Localizer::Localize(std::string_view key) const
{
    if (!key.starts_with(kKeyPrefix))
        return utility::UTF8to16(key);
    const std::size_t pathEnd = PathEnd(key);
    const std::string_view path = key.substr(0, pathEnd);
    {
        std::lock_guard lock(mMutex);
        for (const auto& [translatedPath, text] : mTranslations)
            if (translatedPath == path)
                return text;
    }
    // A key without English text has nothing better to show than itself.
    if (pathEnd == key.size())
        return utility::UTF8to16(key);
    return utility::UTF8to16(key.substr(pathEnd + 1));
}

utility::String Localizer::Localize(const utility::String& key) const
{
    return Localize(utility::UTF16to8(key));
}

void Localizer::SetTranslation(std::string_view path, const utility::String& text)
{
    const std::string_view bare = path.substr(0, PathEnd(path));
    std::lock_guard lock(mMutex);
    for (auto& [translatedPath, translation] : mTranslations) {
        if (translatedPath == bare) {
            translation = text;
            return;
        }
    }
    mTranslations.emplace_back(std::string(bare), text);
}

void Localizer::ClearTranslations()
{
    std::lock_guard lock(mMutex);
    mTranslations.clear();
}

Error::Error(int level, std::string key, utility::String text)
    : mLevel(level), mKey(std::move(key)), mText(std::move(text)), mWhat(utility::UTF16to8(mText))
{
}

const char* Error::what() const noexcept
{
    return mWhat.c_str();
}

void ThrowError(int level, std::string_view key, const std::vector<ReplacementValue>& values)
{
    throw Error(level, std::string(key), PutInValues(Localizer::Get().Localize(key), values));
}

}  // namespace zelcore::config
