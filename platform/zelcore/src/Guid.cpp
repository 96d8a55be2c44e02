#include "zelcore/Guid.h"

#include <cstddef>

namespace zelcore::utility {
namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": hex digits with hyphens at these offsets.
constexpr std::size_t kTextLength = 36;
constexpr std::size_t kHyphenOffsets[] = {8, 13, 18, 23};
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

int HexValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    return -1;
}

bool IsHyphenOffset(std::size_t offset)
{
    for (const std::size_t hyphen : kHyphenOffsets)
        if (offset == hyphen)
            return true;
    return false;
}

// Reads the 32 hex digits of the bare form into 16 bytes in text order; false when malformed.
bool ReadBareText(std::u16string_view text, std::uint8_t (&bytes)[16])
{
    if (text.size() != kTextLength)
        return false;
    std::size_t nibble = 0;
    for (std::size_t offset = 0; offset < kTextLength; ++offset) {
        if (IsHyphenOffset(offset)) {
            if (text[offset] != u'-')
                return false;
            continue;
        }
        const int value = HexValue(text[offset]);
        if (value < 0)
            return false;
        std::uint8_t& byte = bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return true;
}

std::uint32_t BigEndian(const std::uint8_t* bytes, int count)
{
    std::uint32_t value = 0;
    for (int index = 0; index < count; ++index)
        value = (value << 8) | bytes[index];
    return value;
}

void AppendHex(String& out, std::uint32_t value, int digits)
{
    for (int digit = digits - 1; digit >= 0; --digit)
        out += kHexDigits[(value >> (4 * digit)) & 0xF];
}

}  // namespace

Guid::Guid() noexcept : mGuid{} {}

Guid::Guid(const GUID& guid) noexcept : mGuid(guid) {}

Guid::Guid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t (&data4)[8]) noexcept
    : mGuid{}
{
    mGuid.Data1 = data1;
    mGuid.Data2 = data2;
    mGuid.Data3 = data3;
    for (int index = 0; index < 8; ++index)
        mGuid.Data4[index] = data4[index];
}

Guid::Guid(const String& text) noexcept : mGuid{}
{
    std::u16string_view view(text.data(), text.size());
    if (view.size() == kTextLength + 2 && view.front() == u'{' && view.back() == u'}')
        view = view.substr(1, kTextLength);
    std::uint8_t bytes[16] = {};
    if (!ReadBareText(view, bytes))
        return;
    mGuid.Data1 = BigEndian(bytes, 4);
    mGuid.Data2 = static_cast<std::uint16_t>(BigEndian(bytes + 4, 2));
    mGuid.Data3 = static_cast<std::uint16_t>(BigEndian(bytes + 6, 2));
    for (int index = 0; index < 8; ++index)
        mGuid.Data4[index] = bytes[8 + index];
}

String Guid::AsString() const
{
    String out;
    out.reserve(kTextLength);
    AppendHex(out, mGuid.Data1, 8);
    out += u'-';
    AppendHex(out, mGuid.Data2, 4);
    out += u'-';
    AppendHex(out, mGuid.Data3, 4);
    out += u'-';
    for (int index = 0; index < 8; ++index) {
        if (index == 2)
            out += u'-';
        AppendHex(out, mGuid.Data4[index], 2);
    }
    return out;
}

bool Guid::IsNull() const noexcept
{
    return *this == Guid();
}

bool Guid::operator==(const Guid& other) const noexcept
{
    if (mGuid.Data1 != other.mGuid.Data1 || mGuid.Data2 != other.mGuid.Data2 || mGuid.Data3 != other.mGuid.Data3)
        return false;
    for (int index = 0; index < 8; ++index)
        if (mGuid.Data4[index] != other.mGuid.Data4[index])
            return false;
    return true;
}

}  // namespace zelcore::utility
