// How every entry point of the simulated machine counts its calls and takes planted faults.
// Internal to the machine's library; later layers of the machine (wave API, COM, registry)
// declare their entry points the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelwin32/sim/Api.h"

namespace zelwin32::sim {

/// One entry point of the machine. Each function holds its site in a function-local static:
///
///     static CallSite& call = CallSite::Named("CreateEventW");
///     if (call.Fails())
///         return nullptr;
///
/// All members may be called from any thread.
class CallSite {
public:
    /// The one site of that name, made on first use; it lives as long as the process.
    static CallSite& Named(std::string_view name);

    /// Counts a call of a function that can fail. True when a fault planted for this call
    /// fires: the last error is then the planted error, and the function must return its
    /// failure result at once. The place of the call is the nearest frame of the caller's stack
    /// outside the machine, so helpers of the machine may take the fault for their entry point.
    bool Fails();

    /// Counts a call like Fails, but hands the planted error back instead of setting the last
    /// error: for interfaces that report failure through their result (wave API, COM).
    std::optional<DWORD> TakeFault();

    /// Counts a call of a function that cannot fail.
    void Count();

    std::uint64_t Calls() const { return mCalls.load(std::memory_order_relaxed); }
    void Plant(int nth, DWORD error);
    /// Fails the `nth` call (1 = the next) made from `place`, a return address in the program.
    void PlantAt(std::uintptr_t place, int nth, DWORD error);
    void Clear();
    const std::string& Name() const { return mName; }

    explicit CallSite(std::string name) : mName(std::move(name)) {}
    CallSite(const CallSite&) = delete;
    CallSite& operator=(const CallSite&) = delete;

private:
    struct Fault {
        std::uint64_t call;  // the number of the call that fails
        DWORD error;
    };

    struct PlaceFault {
        std::uintptr_t place;
        int calls;  // from that place, until the one that fails
        DWORD error;
    };

    /// The earliest fault due at this call, taken out; the lock held.
    std::optional<DWORD> TakeDue(std::uint64_t call);
    void Rearm();  // the lock held

    const std::string mName;
    std::atomic<std::uint64_t> mCalls{0};
    std::atomic<bool> mArmed{false};  // some fault is planted: only then are the faults consulted
    std::mutex mFaultsLock;
    std::vector<Fault> mFaults;            // guarded by mFaultsLock
    std::vector<PlaceFault> mPlaceFaults;  // guarded by mFaultsLock
};

}  // namespace zelwin32::sim
