#pragma once

#include <cstdint>

#include "zelcore/Export.h"
#include "zelcore/String.h"
#include "zelwin32/Win32.h"

namespace zelcore::utility {

/// A GUID value with its text form: hyphenated, without braces, upper-case digits
/// ("0A1B2C3D-0000-1111-2222-333344445555").
class ZELCORE_API Guid {
public:
    Guid() noexcept;  // the null GUID
    explicit Guid(const GUID& guid) noexcept;
    Guid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t (&data4)[8]) noexcept;
    /// Reads the text form, with or without braces, in either case; malformed text gives the null GUID.
    explicit Guid(const String& text) noexcept;

    GUID GetGUID() const noexcept { return mGuid; }
    String AsString() const;
    bool IsNull() const noexcept;

    bool operator==(const Guid& other) const noexcept;
    bool operator!=(const Guid& other) const noexcept { return !(*this == other); }

private:
    GUID mGuid;
};

}  // namespace zelcore::utility
