// The control interface of the simulated machine: what a test uses to describe the hardware,
// plant faults and see what is still open. Native builds only; the library never includes it.
// Every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "zelwin32/sim/Api.h"

namespace zelwin32::sim {

/// What the process holds open on the machine at this moment.
struct OpenCounts {
    std::size_t handles = 0;        // kernel handles: threads, mutexes, events, files
    std::size_t threads = 0;        // threads made with CreateThread that have not ended
    std::size_t windows = 0;        // windows not yet destroyed
    std::size_t blocked = 0;        // threads now blocked in a wait, Sleep, GetMessageW or SendMessageW
    std::size_t waves = 0;          // wave devices opened and not closed
    std::size_t comObjects = 0;     // COM objects that still hold a reference
    std::size_t notifications = 0;  // device-notification registrations and endpoint notification clients
    std::size_t modules = 0;        // libraries loaded and not freed
};
ZELSIM_API OpenCounts CountOpen();

/// Makes the `nth` call (1 = the next) of the named function, counted from now, fail once with
/// the function's own failure result and `error` as its last error; the failed call does
/// nothing else. Functions that cannot fail on Windows (GetCurrentThreadId, Sleep and the like)
/// only count their calls and never take a planted fault; an `nth` below 1 plants nothing.
ZELSIM_API void FailCall(const std::string& function, int nth = 1, DWORD error = ERROR_NOT_ENOUGH_MEMORY);

/// Removes every planted fault.
ZELSIM_API void ClearFaults();

/// How often the named function has been called since the process began.
ZELSIM_API std::size_t CallCount(const std::string& function);

}  // namespace zelwin32::sim
