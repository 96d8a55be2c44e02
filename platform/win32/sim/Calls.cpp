// Call counts and planted faults of the machine's entry points.
#include "Calls.h"

#include <algorithm>
#include <map>
#include <memory>

#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

struct SiteRegistry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<CallSite>, std::less<>> sites;  // guarded by lock
};

SiteRegistry& Registry()
{
    // Never destroyed: threads still running at exit may count their calls.
    static SiteRegistry* registry = new SiteRegistry;
    return *registry;
}

}  // namespace

CallSite& CallSite::Named(std::string_view name)
{
    SiteRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto found = registry.sites.find(name);
    if (found == registry.sites.end())
        found = registry.sites.emplace(std::string(name), std::make_unique<CallSite>(std::string(name))).first;
    return *found->second;
}

std::optional<DWORD> CallSite::TakeFault()
{
    // A thread ended by TerminateThread goes no further than its next call into the machine.
    StopIfTerminated();
    const std::uint64_t call = mCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!mArmed.load(std::memory_order_acquire))
        return std::nullopt;
    std::lock_guard guard(mFaultsLock);
    // The earliest fault due: calls made while it was planted may have run past its number.
    auto due = mFaults.end();
    for (auto fault = mFaults.begin(); fault != mFaults.end(); ++fault)
        if (fault->call <= call && (due == mFaults.end() || fault->call < due->call))
            due = fault;
    if (due == mFaults.end())
        return std::nullopt;
    const DWORD error = due->error;
    mFaults.erase(due);
    mArmed.store(!mFaults.empty(), std::memory_order_release);
    return error;
}

bool CallSite::Fails()
{
    if (const std::optional<DWORD> error = TakeFault()) {
        SetError(*error);
        return true;
    }
    return false;
}

void CallSite::Count()
{
    StopIfTerminated();
    mCalls.fetch_add(1, std::memory_order_relaxed);
}

void CallSite::Plant(int nth, DWORD error)
{
    if (nth < 1)
        return;
    std::lock_guard guard(mFaultsLock);
    mFaults.push_back({mCalls.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(nth), error});
    mArmed.store(true, std::memory_order_release);
}

void CallSite::Clear()
{
    std::lock_guard guard(mFaultsLock);
    mFaults.clear();
    mArmed.store(false, std::memory_order_release);
}

void FailCall(const std::string& function, int nth, DWORD error)
{
    CallSite::Named(function).Plant(nth, error);
}

void ClearFaults()
{
    SiteRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    for (auto& [name, site] : registry.sites)
        site->Clear();
}

std::size_t CallCount(const std::string& function)
{
    return static_cast<std::size_t>(CallSite::Named(function).Calls());
}

}  // namespace zelwin32::sim
