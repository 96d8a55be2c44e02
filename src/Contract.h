#pragma once

namespace zelaudiodevice {

/// Reports a broken precondition: the core library's contract dialog, a break into an attached
/// debugger when the dialog asks for it, then the core library's contract error, which does not
/// return.
[[noreturn]] void ContractFailure(const char* expression, const char* file, int line);

}  // namespace zelaudiodevice

/// Checks a precondition; the failure names the expression as written, with this file and line.
#define ZEL_CONTRACT(expression)                                                                                       \
    do {                                                                                                               \
        if (!(expression))                                                                                             \
            ::zelaudiodevice::ContractFailure(#expression, __FILE__, __LINE__);                                        \
    } while (false)
