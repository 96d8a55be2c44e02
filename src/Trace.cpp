/*
 * Caches for each category whether the core library has its tracing on, and sends finished lines
 * there with thread, category and level in front. ZEL_TRACE builds its text only after IsOn says
 * yes; Write itself does not check.
 */
#include "Trace.h"

#include "zelcore/Debug.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {

TraceCategory kTraceLibrary("zelaudiodevice", 6);
TraceCategory kTraceDropout("Dropout", 6);
TraceCategory kTraceAsio("AsioAudioDevice", 5);

bool TraceCategory::IsOn() const noexcept
{
    // Read before the query, so a change landing in between leaves an older count stored and the
    // next call asks again.
    const std::uint32_t changes = zelcore::debug::TraceChangeCount();
    if (!mKnown.load(std::memory_order_acquire) || mSeenChangeCount.load(std::memory_order_relaxed) != changes) {
        mOn.store(zelcore::debug::TraceEnabled(mName, mLevel, true), std::memory_order_relaxed);
        mSeenChangeCount.store(changes, std::memory_order_relaxed);
        mKnown.store(true, std::memory_order_release);
    }
    return mOn.load(std::memory_order_relaxed);
}

void TraceCategory::Write(const std::string& text) const
{
    std::string line;
    line.reserve(text.size() + 48);
    line += '<';
    line += std::to_string(zelcore::threads::GetCurrentThreadID());
    line += "> <";
    line += mName;
    line += "> <";
    line += std::to_string(mLevel);
    line += "> ";
    line += text;
    line += "\r\n";
    zelcore::debug::Trace(line);
}

}  // namespace zelaudiodevice
