// Threads, their ids, priorities and ends; the last error; time; the debugger.
//
// Every thread of the process can call the machine, made with CreateThread or not. The
// machine notices a thread's end through a thread-local object, so that a mutex held by any
// ending thread is abandoned as on Windows. A thread made with CreateThread ends only once the
// C runtime has run its thread-exit destructors, as Windows signals a thread's handle only once
// the thread is gone: a waiter must not go on while the thread still frees what it holds.
//
// TerminateThread cannot stop a thread from outside the thread. It ends the thread as far as
// the machine is concerned at once (the handle is signalled with the given exit code, its
// mutexes are abandoned, its queue and windows are gone); the real thread stops at its next
// call into the machine and stays blocked there until the process ends. A thread that never
// calls the machine again runs on to the end of its start routine, unseen. A thread that was
// still suspended never runs its start routine at all.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Calls.h"
#include "Machine.h"

namespace zelwin32::sim {

namespace {

thread_local DWORD tLastError = 0;
thread_local DWORD tThreadId = 0;
thread_local ThreadState* tCurrent = nullptr;  // the state of this thread, once it has one
thread_local bool tSlotGone = false;           // this thread's slot has been destroyed

// Thread ids are nonzero multiples of four as on Windows, and never used twice.
std::atomic<DWORD> gNextThreadId{0x104};
constexpr DWORD kThreadIdStep = 4;

DWORD NewThreadId()
{
    return gNextThreadId.fetch_add(kThreadIdStep, std::memory_order_relaxed);
}

/// Holds a thread's state; its destructor, run as the thread ends, ends the thread, unless it was
/// made with CreateThread (see ThreadEndKey).
struct ThreadSlot {
    std::shared_ptr<ThreadState> state;
    bool endsAfterThreadExit = false;
    ~ThreadSlot()
    {
        if (state != nullptr && !endsAfterThreadExit) {
            Machine& machine = Machine::Get();
            Lock lock(machine.lock);
            EndThreadLocked(*state);
        }
        tCurrent = nullptr;
        tSlotGone = true;
    }
};

ThreadSlot& Slot()
{
    thread_local ThreadSlot slot;
    return slot;
}

/// Ends a thread made by CreateThread; run by the C runtime after the thread's thread-exit
/// destructors, its slot's among them. What the thread itself allocated is freed before the end
/// is signalled: a waiter may go on at once, and a leak check then must find nothing of it.
void EndAfterThreadExit(void* value)
{
    auto* const holder = static_cast<std::shared_ptr<ThreadState>*>(value);
    std::shared_ptr<ThreadState> state = std::move(*holder);
    delete holder;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    EndThreadLocked(*state);
    state.reset();
}

/// The thread-specific value whose destructor ends a thread made by CreateThread: those run after
/// every thread_local destructor of the thread.
pthread_key_t ThreadEndKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, &EndAfterThreadExit) != 0)
            std::abort();
        return made;
    }();
    return key;
}

/// Makes a thread made by CreateThread use the state its creator made for it.
void Adopt(const std::shared_ptr<ThreadState>& state)
{
    tThreadId = state->id;
    ThreadSlot& slot = Slot();
    slot.state = state;
    slot.endsAfterThreadExit = true;
    tCurrent = state.get();
    if (pthread_setspecific(ThreadEndKey(), new std::shared_ptr<ThreadState>(state)) != 0)
        std::abort();
}

bool IsValidPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

/// The thread a handle names: a thread handle or the current-thread pseudo handle. Null, with the
/// last error ERROR_INVALID_HANDLE, for any other handle. Machine lock held.
std::shared_ptr<ThreadState> FindThreadOrFail(HANDLE handle)
{
    if (handle == CurrentThreadPseudoHandle())
        return Self();
    const auto object = FindOrFail<ThreadObject>(handle, KernelObject::Kind::Thread);
    return object == nullptr ? nullptr : object->thread;
}

void RunThread(const std::shared_ptr<ThreadObject>& object, LPTHREAD_START_ROUTINE start, LPVOID parameter)
{
    const std::shared_ptr<ThreadState>& state = object->thread;
    Adopt(state);
    Machine& machine = Machine::Get();
    {
        Lock lock(machine.lock);
        state->wake.wait(lock, [&] { return state->suspendCount == 0 || state->terminated.load(); });
        if (state->terminated.load())
            return;
    }
    const DWORD exitCode = start(parameter);
    Lock lock(machine.lock);
    if (!state->ended)
        object->exitCode = exitCode;
}

std::uint64_t Nanoseconds()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// The performance counter counts in units of 100 ns, as on current Windows.
constexpr std::int64_t kPerformanceFrequency = 10'000'000;
constexpr std::uint64_t kNanosecondsPerCount = 1'000'000'000 / kPerformanceFrequency;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1'000'000;

}  // namespace

void SetError(DWORD error)
{
    tLastError = error;
}

DWORD TickCount()
{
    return static_cast<DWORD>(Nanoseconds() / kNanosecondsPerMillisecond);
}

DWORD CurrentThreadId()
{
    if (tThreadId == 0)
        tThreadId = NewThreadId();
    return tThreadId;
}

const std::shared_ptr<ThreadState>& Self()
{
    if (tSlotGone) {
        // Called from a thread-exit destructor that ran after the slot's: the thread's end has
        // been seen already, so this state is never ended. The machine keeps it.
        thread_local const std::shared_ptr<ThreadState>* late = nullptr;
        if (late == nullptr) {
            Machine& machine = Machine::Get();
            Lock lock(machine.lock);
            late = &machine.lateThreads.emplace_back(std::make_shared<ThreadState>(CurrentThreadId()));
        }
        return *late;
    }
    ThreadSlot& slot = Slot();
    if (slot.state == nullptr) {
        slot.state = std::make_shared<ThreadState>(CurrentThreadId());
        tCurrent = slot.state.get();
    }
    return slot.state;
}

void StopIfTerminated()
{
    if (tCurrent != nullptr && tCurrent->terminated.load()) {
        Machine& machine = Machine::Get();
        Lock lock(machine.lock);
        Park(lock, *tCurrent);
    }
}

void Park(Lock& lock, ThreadState& self)
{
    for (;;)
        self.wake.wait(lock);
}

void EndThreadLocked(ThreadState& thread)
{
    if (thread.ended)
        return;
    thread.ended = true;
    for (const std::shared_ptr<MutexObject>& mutex : thread.owned) {
        mutex->owner = nullptr;
        mutex->recursion = 0;
        mutex->abandoned = true;
        NotifyWaiters(*mutex);
    }
    thread.owned.clear();
    ReleaseQueueLocked(thread);
    DiscardThreadWindowsLocked(thread);
    if (const std::shared_ptr<ThreadObject> object = thread.object.lock()) {
        --Machine::Get().liveThreads;
        NotifyWaiters(*object);
    }
}

bool ThreadObject::IsSignalled(const ThreadState&) const
{
    return thread->ended;
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

DWORD WINAPI GetLastError()
{
    static CallSite& call = CallSite::Named("GetLastError");
    call.Count();
    return tLastError;
}

void WINAPI SetLastError(DWORD error)
{
    static CallSite& call = CallSite::Named("SetLastError");
    call.Count();
    tLastError = error;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           LPDWORD threadId)
{
    // The stack size is left to the host: its default is larger than any the project asks for.
    static CallSite& call = CallSite::Named("CreateThread");
    if (call.Fails())
        return nullptr;
    if (start == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>(NewThreadId());
    state->suspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    auto object = std::make_shared<ThreadObject>(state);
    state->object = object;

    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const HANDLE handle = machine.AddHandle(object);
    ++machine.liveThreads;
    try {
        std::thread(RunThread, object, start, parameter).detach();
    } catch (const std::system_error&) {
        machine.handles.erase(reinterpret_cast<std::uintptr_t>(handle));
        --machine.liveThreads;
        state->ended = true;
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = state->id;
    return handle;
}

DWORD WINAPI ResumeThread(HANDLE thread)
{
    static CallSite& call = CallSite::Named("ResumeThread");
    constexpr DWORD kFailed = 0xFFFFFFFFu;
    if (call.Fails())
        return kFailed;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<ThreadState> state = FindThreadOrFail(thread);
    if (state == nullptr)
        return kFailed;
    const DWORD previous = state->suspendCount;
    if (previous > 0 && --state->suspendCount == 0)
        state->wake.notify_all();
    return previous;
}

HANDLE WINAPI GetCurrentThread()
{
    static CallSite& call = CallSite::Named("GetCurrentThread");
    call.Count();
    return CurrentThreadPseudoHandle();
}

DWORD WINAPI GetCurrentThreadId()
{
    static CallSite& call = CallSite::Named("GetCurrentThreadId");
    call.Count();
    return CurrentThreadId();
}

DWORD WINAPI GetThreadId(HANDLE thread)
{
    static CallSite& call = CallSite::Named("GetThreadId");
    if (call.Fails())
        return 0;
    if (thread == CurrentThreadPseudoHandle())
        return CurrentThreadId();
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<ThreadState> state = FindThreadOrFail(thread);
    if (state == nullptr)
        return 0;
    return state->id;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority)
{
    // The priority is remembered, not given to the host's scheduler.
    static CallSite& call = CallSite::Named("SetThreadPriority");
    if (call.Fails())
        return FALSE;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<ThreadState> state = FindThreadOrFail(thread);
    if (state == nullptr)
        return FALSE;
    if (!IsValidPriority(priority)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    state->priority = priority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread)
{
    static CallSite& call = CallSite::Named("GetThreadPriority");
    if (call.Fails())
        return THREAD_PRIORITY_ERROR_RETURN;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<ThreadState> state = FindThreadOrFail(thread);
    if (state == nullptr)
        return THREAD_PRIORITY_ERROR_RETURN;
    return state->priority;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    static CallSite& call = CallSite::Named("GetExitCodeThread");
    if (call.Fails())
        return FALSE;
    if (exitCode == nullptr) {
        SetError(ERROR_NOACCESS);
        return FALSE;
    }
    if (thread == CurrentThreadPseudoHandle()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const auto object = FindOrFail<ThreadObject>(thread, KernelObject::Kind::Thread);
    if (object == nullptr)
        return FALSE;
    *exitCode = object->thread->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode)
{
    static CallSite& call = CallSite::Named("TerminateThread");
    if (call.Fails())
        return FALSE;
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    const std::shared_ptr<ThreadState> target = FindThreadOrFail(thread);
    if (target == nullptr)
        return FALSE;
    if (target->ended)
        return TRUE;
    if (const std::shared_ptr<ThreadObject> object = target->object.lock())
        object->exitCode = exitCode;
    target->terminated = true;
    EndThreadLocked(*target);
    target->wake.notify_all();
    if (target == self)
        Park(lock, *self);
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds)
{
    static CallSite& call = CallSite::Named("Sleep");
    call.Count();
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    BlockUntil(lock, *self, Deadline::After(milliseconds), [] { return false; });
}

DWORD WINAPI GetTickCount()
{
    static CallSite& call = CallSite::Named("GetTickCount");
    call.Count();
    return TickCount();
}

ULONGLONG WINAPI GetTickCount64()
{
    static CallSite& call = CallSite::Named("GetTickCount64");
    call.Count();
    return Nanoseconds() / kNanosecondsPerMillisecond;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    static CallSite& call = CallSite::Named("QueryPerformanceCounter");
    call.Count();
    if (count == nullptr) {
        SetError(ERROR_NOACCESS);
        return FALSE;
    }
    count->QuadPart = static_cast<LONGLONG>(Nanoseconds() / kNanosecondsPerCount);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    static CallSite& call = CallSite::Named("QueryPerformanceFrequency");
    call.Count();
    if (frequency == nullptr) {
        SetError(ERROR_NOACCESS);
        return FALSE;
    }
    frequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}

BOOL WINAPI IsDebuggerPresent()
{
    // A debugger on this host is a tracer: its process id stands in the process status.
    static CallSite& call = CallSite::Named("IsDebuggerPresent");
    call.Count();
    std::ifstream status("/proc/self/status");
    const std::string key = "TracerPid:";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size())) != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

void WINAPI DebugBreak()
{
    static CallSite& call = CallSite::Named("DebugBreak");
    call.Count();
    std::raise(SIGTRAP);
}
