#include "Settings.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::AsciiToUTF16;
using zelcore::utility::String;

constexpr const char* kSettingsSeparator = ";";
constexpr const char* kSettingsEscapeToken = "#@#";

}  // namespace

String GetSettingsSeparator()
{
    return AsciiToUTF16(kSettingsSeparator);
}

String EscapeSettingsToken(const String& value)
{
    String escaped = value;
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

    mPosition = end + 1;
    if (mCollapseDelimiters && mDelimiters.size() == 1) {
        while (mPosition < mSource.size() && mSource[mPosition] == mDelimiters[0])
            ++mPosition;
    }
    if (mPosition >= mSource.size())
        mPosition = kExhausted;
    return token;
}

}  // namespace zelaudiodevice
