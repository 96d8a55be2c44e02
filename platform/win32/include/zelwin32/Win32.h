// The one Windows header of the project. Every file that calls Windows includes this and
// nothing else: the cross build gets the toolchain's declarations, the native build gets the
// simulated machine's, which declare the same calls with the same names and layouts.
#pragma once

#if defined(_WIN32)
// The order matters: windows.h first, and mmddk.h after mmsystem.h.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>
#include <mmreg.h>
#include <dbt.h>
#include <objbase.h>
#include <propidl.h>
#include <mmdeviceapi.h>
#include <dsound.h>
// clang-format on
// windows.h makes GetClassName a macro for its window-class call, which the project never makes;
// the name belongs to the device classes' interface.
#undef GetClassName
#else
#include "zelwin32/sim/Api.h"
#endif

namespace zelwin32 {

/// Views UTF-16 text as the wide-character type of the Windows calls (wchar_t on Windows,
/// char16_t on the simulated machine); both are 16-bit units.
inline const WCHAR* Wide(const char16_t* text) noexcept
{
    return reinterpret_cast<const WCHAR*>(text);
}
inline WCHAR* Wide(char16_t* text) noexcept
{
    return reinterpret_cast<WCHAR*>(text);
}
inline const char16_t* Utf16(const WCHAR* text) noexcept
{
    return reinterpret_cast<const char16_t*>(text);
}

}  // namespace zelwin32
