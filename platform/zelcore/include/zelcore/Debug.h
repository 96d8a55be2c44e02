#pragma once

#include <cstdint>
#include <string_view>

#include "zelcore/Export.h"

namespace zelcore::debug {

/// Tells the user that a contract failed (on standard error: the expression, the file and the
/// line) and answers whether to break into the debugger. The answer is yes only when the
/// environment variable ZEL_CONTRACT_BREAK is set and a debugger is attached.
ZELCORE_API bool BreakAfterContractDialog(const char* expression, const char* file, int line);
ZELCORE_API bool IsDebuggerAttached();
ZELCORE_API void BreakIntoDebugger();

/// Trace: lines go to standard error. Categories are off until chosen at run time, through
/// SetTraceCategories or the environment variable ZEL_TRACE, read at the first question:
/// "category:level,other:level"; "*" stands for every category, a category without a level
/// means every level.
ZELCORE_API void SetTraceCategories(std::string_view categories);

/// Moves whenever the trace settings change, so that callers may cache TraceEnabled.
ZELCORE_API std::uint32_t TraceChangeCount();

/// Whether lines of `category` at `level` are written: the category's level is at least
/// `level`. With `useDefault`, a category that was not named follows "*".
ZELCORE_API bool TraceEnabled(std::string_view category, int level, bool useDefault);

/// Writes one UTF-8 line as it is (the caller ends it). Any thread; lines never interleave.
ZELCORE_API void Trace(std::string_view utf8Line);

}  // namespace zelcore::debug
