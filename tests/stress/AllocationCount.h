#pragma once

// Counts the heap allocations that chosen threads make while a window is open: every form of
// operator new and new[] (aligned and nothrow too), and malloc, calloc, realloc and the aligned
// C allocations. In the native build the program's own replacements of those functions count;
// under a sanitizer, whose allocator must stay in place, the sanitizer's allocation hook counts
// the same calls (the thread sanitizer's hook misses aligned_alloc and posix_memalign, which the
// other builds count). A program that links AllocationCount.cpp gets the replacements.
//
// The simulated machine stands in for the operating system: what it allocates inside the calls
// that a watched thread makes into it is counted apart (OfTheMachine), as the system's own.
//
//     AllocationWindow window({renderThread, readThread});   // machine thread ids
//     host.Play(1000);
//     window.Close();
//     EXPECT_EQ(window.Of(renderThread), 0u) << window.FirstAllocation(renderThread);
//
// Main thread only; the counting itself runs on whichever thread allocates, and neither
// allocates nor waits.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "zelwin32/Win32.h"

namespace zelaudiodevice::stress {

class AllocationWindow {
public:
    /// The most threads one window watches.
    static constexpr std::size_t kMaxThreads = 8;

    /// Opens the window on these threads (the ids that GetCurrentThreadId gives them; 0 entries
    /// are ignored). Only one window is open at a time.
    explicit AllocationWindow(std::initializer_list<DWORD> threads);
    /// Closes the window when it is still open.
    ~AllocationWindow();
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;

    /// Stops counting; the counts stay readable.
    void Close();
    /// The allocations that `thread` made while the window was open, outside the machine's own
    /// code; 0 for a thread not watched.
    std::uint64_t Of(DWORD thread) const;
    /// Those that the machine made on `thread` for itself meanwhile.
    std::uint64_t OfTheMachine(DWORD thread) const;
    /// The size and the call stack of the first allocation `thread` made in the window, for a
    /// failure message; empty when it made none.
    std::string FirstAllocation(DWORD thread) const;

private:
    bool mOpen = false;
};

}  // namespace zelaudiodevice::stress
