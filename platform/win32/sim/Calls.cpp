// Call counts and planted faults of the machine's entry points.
#include "Calls.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>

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

/// The addresses that one loaded module spans.
struct Span {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool Holds(std::uintptr_t address) const { return address >= begin && address < end; }
};

/// The span of the loaded module whose segments hold `address`; empty when none does.
Span SpanOf(const void* address)
{
    struct Search {
        std::uintptr_t address;
        Span span;
    } search{reinterpret_cast<std::uintptr_t>(address), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
            Search& found = *static_cast<Search*>(data);
            Span span{UINTPTR_MAX, 0};
            bool holds = false;
            for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = object->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
                const std::uintptr_t end = begin + segment.p_memsz;
                span.begin = std::min(span.begin, begin);
                span.end = std::max(span.end, end);
                holds = holds || (found.address >= begin && found.address < end);
            }
            if (!holds)
                return 0;
            found.span = span;
            return 1;
        },
        &search);
    return search.span;
}

/// Where the frames of a caller's stack belong: to the machine, to the runtimes that threads
/// begin in and that call back (C, C++, unwinder, a sanitizer's interceptors), or to the program.
struct Modules {
    Span machine = SpanOf(reinterpret_cast<const void*>(&SpanOf));
    std::vector<Span> runtimes = {
        SpanOf(reinterpret_cast<const void*>(&gnu_get_libc_version)),
        SpanOf(reinterpret_cast<const void*>(&pthread_create)),
        SpanOf(reinterpret_cast<const void*>(&std::terminate)),
        SpanOf(reinterpret_cast<const void*>(&_Unwind_Backtrace)),
    };

    bool InProgram(std::uintptr_t address) const
    {
        if (machine.Holds(address))
            return false;
        return std::none_of(runtimes.begin(), runtimes.end(), [&](const Span& span) { return span.Holds(address); });
    }
};

const Modules& KnownModules()
{
    static const Modules* modules = new Modules;
    return *modules;
}

/// The return address in the program's code through which this call entered the machine: the
/// nearest frame of the stack that is the program's. 0 when the machine called itself.
std::uintptr_t CallerPlace()
{
    struct Walk {
        const Modules& modules;
        std::uintptr_t place = 0;
    } walk{KnownModules()};
    _Unwind_Backtrace(
        [](_Unwind_Context* context, void* data) {
            Walk& state = *static_cast<Walk*>(data);
            const std::uintptr_t address = _Unwind_GetIP(context);
            if (address == 0)
                return _URC_END_OF_STACK;
            if (!state.modules.InProgram(address))
                return _URC_NO_REASON;
            state.place = address;
            return _URC_END_OF_STACK;
        },
        &walk);
    return walk.place;
}

/// The places listed while recording, and the faults that fired.
struct PlaceLog {
    std::atomic<bool> recording{false};
    std::atomic<std::size_t> fired{0};
    std::mutex lock;
    std::vector<CallPlace> places;                                // guarded by lock, in the order reached
    std::set<std::pair<const CallSite*, std::uintptr_t>> listed;  // guarded by lock
};

PlaceLog& Places()
{
    static PlaceLog* log = new PlaceLog;
    return *log;
}

void List(const CallSite& site, std::uintptr_t place)
{
    PlaceLog& log = Places();
    {
        std::lock_guard guard(log.lock);
        if (log.listed.count({&site, place}) != 0)
            return;
    }
    // Looked up outside the log's lock: dladdr takes the loader's lock.
    CallPlace listed{site.Name(), place, {}, place};
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(place), &info) != 0) {
        listed.module = info.dli_fname != nullptr ? info.dli_fname : "";
        listed.offset = place - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    std::lock_guard guard(log.lock);
    if (log.recording.load(std::memory_order_relaxed) && log.listed.emplace(&site, place).second)
        log.places.push_back(std::move(listed));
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
    PlaceLog& log = Places();
    const bool recording = log.recording.load(std::memory_order_acquire);
    if (!recording && !mArmed.load(std::memory_order_acquire))
        return std::nullopt;
    const std::uintptr_t place = CallerPlace();
    if (recording && place != 0)
        List(*this, place);
    std::lock_guard guard(mFaultsLock);
    std::optional<DWORD> error = TakeDue(call);
    if (!error && place != 0) {
        const auto due = std::find_if(mPlaceFaults.begin(), mPlaceFaults.end(),
                                      [&](const PlaceFault& fault) { return fault.place == place; });
        if (due != mPlaceFaults.end() && --due->calls == 0) {
            error = due->error;
            mPlaceFaults.erase(due);
        }
    }
    if (!error)
        return std::nullopt;
    Rearm();
    log.fired.fetch_add(1, std::memory_order_relaxed);
    return error;
}

std::optional<DWORD> CallSite::TakeDue(std::uint64_t call)
{
    // The earliest fault due: calls made while it was planted may have run past its number.
    auto due = mFaults.end();
    for (auto fault = mFaults.begin(); fault != mFaults.end(); ++fault)
        if (fault->call <= call && (due == mFaults.end() || fault->call < due->call))
            due = fault;
    if (due == mFaults.end())
        return std::nullopt;
    const DWORD error = due->error;
    mFaults.erase(due);
    return error;
}

void CallSite::Rearm()
{
    mArmed.store(!mFaults.empty() || !mPlaceFaults.empty(), std::memory_order_release);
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
    Rearm();
}

void CallSite::PlantAt(std::uintptr_t place, int nth, DWORD error)
{
    if (place == 0 || nth < 1)
        return;
    std::lock_guard guard(mFaultsLock);
    mPlaceFaults.push_back({place, nth, error});
    Rearm();
}

void CallSite::Clear()
{
    std::lock_guard guard(mFaultsLock);
    mFaults.clear();
    mPlaceFaults.clear();
    Rearm();
}

void FailCall(const std::string& function, int nth, DWORD error)
{
    CallSite::Named(function).Plant(nth, error);
}

void FailCallAt(const std::string& function, std::uintptr_t address, DWORD error, int nth)
{
    CallSite::Named(function).PlantAt(address, nth, error);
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

void RecordCallPlaces(bool on)
{
    PlaceLog& log = Places();
    std::lock_guard guard(log.lock);
    if (on) {
        log.places.clear();
        log.listed.clear();
    }
    log.recording.store(on, std::memory_order_release);
}

std::vector<CallPlace> RecordedCallPlaces()
{
    PlaceLog& log = Places();
    std::lock_guard guard(log.lock);
    return log.places;
}

std::size_t FiredFaults()
{
    return Places().fired.load(std::memory_order_relaxed);
}

}  // namespace zelwin32::sim
