#include "zelcore/String.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace zelcore::utility {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsHighSurrogate(char16_t unit)
{
    return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

void AppendUTF8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < kFirstSupplementary) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void AppendUTF16(String& out, char32_t codePoint)
{
    if (codePoint < kFirstSupplementary) {
        out += static_cast<char16_t>(codePoint);
        return;
    }
    const char32_t offset = codePoint - kFirstSupplementary;
    out += static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10));
    out += static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF));
}

// One UTF-8 sequence: its lead byte tells the length and the value bits, and the second byte
// has a narrower range for the leads whose sequences could be overlong, surrogates or past
// U+10FFFF. These are the well-formed sequences of the Unicode standard.
struct SequenceRule {
    int length;
    char32_t leadBits;
    unsigned char secondLow;
    unsigned char secondHigh;
};

SequenceRule RuleFor(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, lead & 0x1Fu, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, lead & 0x0Fu, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, lead & 0x0Fu, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, lead & 0x0Fu, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, lead & 0x07u, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, lead & 0x07u, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, lead & 0x07u, 0x80, 0x8F};
    return {0, 0, 0, 0};
}

// The text of a number as plain bytes: a unit outside ASCII can never be part of a number, so
// it becomes a byte that no number contains.
std::string NumberText(const String& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t unit : text)
        bytes += unit < 0x80 ? static_cast<char>(unit) : '\x01';
    return bytes;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads a number of type T from `text` under `flags`; false when the text holds none or the
// number is out of T's range. Infinity and NaN texts are not numbers.
template <class T>
bool ParseNumber(const String& text, T& value, int flags)
{
    const std::string bytes = NumberText(text);
    const char* first = bytes.data();
    const char* last = bytes.data() + bytes.size();
    if ((flags & kNumberSkipBlanks) != 0)
        while (first != last && IsBlank(*first))
            ++first;
    // from_chars takes no plus sign; a sign directly before the digits is still a number.
    if (first != last && *first == '+' && (last - first) > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    if (first == last)
        return false;
    if constexpr (std::is_floating_point_v<T>) {
        const char* digits = *first == '-' ? first + 1 : first;
        if (digits == last || !(IsDigit(*digits) || *digits == '.'))
            return false;
    }

    T parsed{};
    const auto [end, error] = std::from_chars(first, last, parsed);
    if (error != std::errc())
        return false;
    const char* rest = end;
    if ((flags & kNumberIgnoreTrailing) == 0) {
        if ((flags & kNumberSkipBlanks) != 0)
            while (rest != last && IsBlank(*rest))
                ++rest;
        if (rest != last)
            return false;
    }
    value = parsed;
    return true;
}

}  // namespace

String AsciiToUTF16(std::string_view text)
{
    String out;
    out.reserve(text.size());
    for (const char c : text)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::string UTF16to8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        if (IsHighSurrogate(unit) && index + 1 < text.size() && IsLowSurrogate(text[index + 1])) {
            const char32_t high = unit - kHighSurrogateFirst;
            const char32_t low = text[index + 1] - kLowSurrogateFirst;
            AppendUTF8(out, kFirstSupplementary + ((high << 10) | low));
            ++index;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUTF8(out, kReplacementCharacter);
        } else {
            AppendUTF8(out, unit);
        }
    }
    return out;
}

String UTF8to16(std::string_view text)
{
    String out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++index;
            continue;
        }
        // A malformed sequence is replaced as a whole up to the first byte that cannot
        // continue it; that byte starts the next sequence.
        const SequenceRule rule = RuleFor(lead);
        ++index;
        if (rule.length == 0) {
            out += static_cast<char16_t>(kReplacementCharacter);
            continue;
        }
        char32_t codePoint = rule.leadBits;
        bool complete = true;
        for (int position = 1; position < rule.length; ++position) {
            const unsigned char low = position == 1 ? rule.secondLow : 0x80;
            const unsigned char high = position == 1 ? rule.secondHigh : 0xBF;
            if (index >= text.size() || static_cast<unsigned char>(text[index]) < low ||
                static_cast<unsigned char>(text[index]) > high) {
                complete = false;
                break;
            }
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[index]) & 0x3Fu);
            ++index;
        }
        if (!complete || codePoint > kLastCodePoint)
            codePoint = kReplacementCharacter;
        AppendUTF16(out, codePoint);
    }
    return out;
}

void ToUpperCase(String& text)
{
    constexpr char16_t kLatin1SmallFirst = 0xE0;     // a with grave
    constexpr char16_t kLatin1SmallLast = 0xFE;      // thorn
    constexpr char16_t kDivisionSign = 0xF7;         // not a letter
    constexpr char16_t kSmallYWithDiaeresis = 0xFF;  // its capital lies outside Latin-1
    constexpr char16_t kCapitalYWithDiaeresis = 0x178;
    constexpr char16_t kCaseOffset = 0x20;
    for (char16_t& unit : text) {
        if ((unit >= u'a' && unit <= u'z') ||
            (unit >= kLatin1SmallFirst && unit <= kLatin1SmallLast && unit != kDivisionSign))
            unit = static_cast<char16_t>(unit - kCaseOffset);
        else if (unit == kSmallYWithDiaeresis)
            unit = kCapitalYWithDiaeresis;
    }
}

String UpperCase(const String& text)
{
    String copy = text;
    ToUpperCase(copy);
    return copy;
}

void ReplaceAllStringInString(String& text, const String& from, const String& to)
{
    if (from.empty())
        return;
    std::size_t position = text.find(from);
    if (position == String::npos)
        return;
    String result;
    std::size_t copied = 0;
    while (position != String::npos) {
        result.append(text, copied, position - copied);
        result += to;
        copied = position + from.size();
        position = text.find(from, copied);
    }
    result.append(text, copied, String::npos);
    text.swap(result);
}

String NumberToStringSigned(std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToUTF16(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

String NumberToStringUnsigned(std::uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToUTF16(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

String NumberToStringDouble(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToUTF16(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

bool StringToNumber(const String& text, int& value, int flags)
{
    return ParseNumber(text, value, flags);
}

bool StringToNumber(const String& text, long& value, int flags)
{
    std::int32_t parsed = 0;
    if (!ParseNumber(text, parsed, flags))
        return false;
    value = parsed;
    return true;
}

bool StringToNumber(const String& text, float& value, int flags)
{
    return ParseNumber(text, value, flags);
}

bool StringToNumber(const String& text, double& value, int flags)
{
    return ParseNumber(text, value, flags);
}

}  // namespace zelcore::utility
