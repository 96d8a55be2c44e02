#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "zelcore/Export.h"

namespace zelcore::utility {

/// A pool for the many small blocks of strings. Thread-safe; a block may be freed by another
/// module of the process than the one that allocated it.
class ZELCORE_API SmallBlockAllocator {
public:
    static void* Allocate(std::size_t bytes);
    static void Free(void* block, std::size_t bytes) noexcept;

    template <class T>
    struct STLAllocator {
        using value_type = T;
        STLAllocator() noexcept = default;
        template <class U>
        STLAllocator(const STLAllocator<U>&) noexcept
        {
        }
        T* allocate(std::size_t count) { return static_cast<T*>(Allocate(count * sizeof(T))); }
        void deallocate(T* block, std::size_t count) noexcept { Free(block, count * sizeof(T)); }
        template <class U>
        bool operator==(const STLAllocator<U>&) const noexcept
        {
            return true;
        }
    };
};

/// The UTF-16 string of every name, identifier and text.
using String = std::basic_string<char16_t, std::char_traits<char16_t>, SmallBlockAllocator::STLAllocator<char16_t>>;

/// Widens 8-bit text unit by unit; a byte above 127 becomes the code point of the same value.
ZELCORE_API String AsciiToUTF16(std::string_view text);
/// Converts to UTF-8; a lone surrogate becomes U+FFFD.
ZELCORE_API std::string UTF16to8(std::u16string_view text);
inline std::string UTF16to8(const String& text)
{
    return UTF16to8(std::u16string_view(text.data(), text.size()));
}
/// Converts from UTF-8; a malformed sequence becomes U+FFFD.
ZELCORE_API String UTF8to16(std::string_view text);

/// Upper case of the ASCII and Latin-1 letters; other units are kept.
ZELCORE_API String UpperCase(const String& text);
ZELCORE_API void ToUpperCase(String& text);

/// Replaces every occurrence of `from` (not empty) in `text` by `to`, left to right.
ZELCORE_API void ReplaceAllStringInString(String& text, const String& from, const String& to);

ZELCORE_API String NumberToStringSigned(std::int64_t value);
ZELCORE_API String NumberToStringUnsigned(std::uint64_t value);
/// Shortest text that reads back as the same double.
ZELCORE_API String NumberToStringDouble(double value);

/// Decimal text of a number.
template <class T>
requires std::is_arithmetic_v<T> String NumberToString(T value)
{
    if constexpr (std::is_floating_point_v<T>)
        return NumberToStringDouble(static_cast<double>(value));
    else if constexpr (std::is_signed_v<T>)
        return NumberToStringSigned(static_cast<std::int64_t>(value));
    else
        return NumberToStringUnsigned(static_cast<std::uint64_t>(value));
}

/// Flags of StringToNumber.
enum NumberParseFlags : int {
    kNumberStrict = 0,          // the whole text is the number
    kNumberSkipBlanks = 1,      // blanks before and after the number are allowed
    kNumberIgnoreTrailing = 2,  // the number at the start counts, whatever follows it
};

/// Reads a decimal number, independent of the locale. Answers whether the text held one; when
/// it did not, or the number is out of the variable's range, `value` keeps what the caller
/// preset. `long` is read in the 32-bit range on every target.
ZELCORE_API bool StringToNumber(const String& text, int& value, int flags = kNumberSkipBlanks);
ZELCORE_API bool StringToNumber(const String& text, long& value, int flags = kNumberSkipBlanks);
ZELCORE_API bool StringToNumber(const String& text, float& value, int flags = kNumberSkipBlanks);
ZELCORE_API bool StringToNumber(const String& text, double& value, int flags = kNumberSkipBlanks);

}  // namespace zelcore::utility
