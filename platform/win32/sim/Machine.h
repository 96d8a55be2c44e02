// The state of the simulated machine, shared by its parts: kernel objects and the handle table,
// threads, message queues, window classes and windows. Internal to the machine's library.
//
// One lock, the machine lock, guards all of it. It is never held while the machine calls out
// (a thread's start routine, a window procedure), so that those may call the machine again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelwin32/sim/Api.h"

namespace zelwin32::sim {

using Lock = std::unique_lock<std::mutex>;
using Clock = std::chrono::steady_clock;

struct ThreadState;

/// What a handle names. Reference counted: the handle table holds one reference per handle,
/// and a thread that waits on the object holds another for as long as it waits.
struct KernelObject : std::enable_shared_from_this<KernelObject> {
    enum class Kind { Mutex, Event, Thread, File };

    explicit KernelObject(Kind objectKind) : kind(objectKind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    /// Whether a wait by `thread` would be satisfied now. Machine lock held.
    virtual bool IsSignalled(const ThreadState& thread) const = 0;
    /// Takes what a satisfied wait consumes (an auto-reset event's state, a mutex's ownership);
    /// true when the object was a mutex abandoned by its owner. Machine lock held.
    virtual bool Satisfy(ThreadState& thread);
    /// The handle that named it has just been closed. Machine lock held.
    virtual void HandleClosed() {}

    const Kind kind;
    std::vector<ThreadState*> waiters;  // threads blocked on it now; each may appear more than once
};

struct MutexObject : KernelObject {
    MutexObject() : KernelObject(Kind::Mutex) {}
    bool IsSignalled(const ThreadState& thread) const override;
    bool Satisfy(ThreadState& thread) override;

    ThreadState* owner = nullptr;
    std::uint32_t recursion = 0;  // how often the owner has taken it
    bool abandoned = false;       // its owner ended holding it; the next wait reports that
};

struct EventObject : KernelObject {
    EventObject(bool manual, bool initiallySignalled)
        : KernelObject(Kind::Event), manualReset(manual), signalled(initiallySignalled)
    {
    }
    bool IsSignalled(const ThreadState&) const override { return signalled; }
    bool Satisfy(ThreadState& thread) override;

    const bool manualReset;
    bool signalled;
};

/// A thread made with CreateThread, as its handles see it.
struct ThreadObject : KernelObject {
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : KernelObject(Kind::Thread), thread(std::move(state)) {}
    bool IsSignalled(const ThreadState&) const override;

    const std::shared_ptr<ThreadState> thread;
    DWORD exitCode = STILL_ACTIVE;
};

/// A message sent to a window of another thread, waiting for that thread to handle it.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<ThreadState> sender;
    LRESULT result = 0;
    bool done = false;
};

/// A thread's message queue, made when the thread first asks for one.
struct MessageQueue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPosted = false;  // PostQuitMessage: WM_QUIT comes once the posted messages are gone
    int quitCode = 0;
    DWORD changedBits = 0;  // QS_ bits of what arrived since the thread last looked at the queue
};

/// Everything the machine knows of one thread of the process, made on the thread's first call
/// that needs it (or by CreateThread). Guarded by the machine lock, except where noted.
struct ThreadState {
    explicit ThreadState(DWORD threadId) : id(threadId) {}

    const DWORD id;
    std::condition_variable wake;  // notified whenever something this thread may wait for changes
    int priority = THREAD_PRIORITY_NORMAL;
    DWORD suspendCount = 0;
    std::atomic<bool> terminated{false};  // by TerminateThread; read without the lock by the thread itself
    bool ended = false;                   // no longer runs as far as the machine is concerned
    std::weak_ptr<ThreadObject> object;   // set for threads made with CreateThread
    std::vector<std::shared_ptr<MutexObject>> owned;
    std::unique_ptr<MessageQueue> queue;
};

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    WNDPROC procedure = nullptr;
    int windowExtraBytes = 0;
    std::size_t windows = 0;  // windows of this class not yet destroyed
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC procedure = nullptr;
    std::shared_ptr<ThreadState> owner;
    HWND parent = nullptr;
    LONG_PTR userData = 0;
    std::vector<unsigned char> extraBytes;
    bool destroying = false;
};

/// The machine itself: one per process, never destroyed, so that threads still running at exit
/// find it intact.
struct Machine {
    static Machine& Get();

    std::mutex lock;

    // Kernel objects.
    HANDLE AddHandle(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> FindHandle(HANDLE handle) const;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
    std::uintptr_t nextHandle = 0x100;
    std::unordered_map<std::u16string, std::weak_ptr<KernelObject>> namedObjects;
    // What a wait on a pseudo handle (the current thread or process) waits for: it never
    // becomes signalled while the thread waits.
    std::shared_ptr<EventObject> neverSignalled = std::make_shared<EventObject>(true, false);

    // Threads.
    std::unordered_map<DWORD, std::shared_ptr<ThreadState>> queues;  // threads that have a message queue, by id
    std::size_t liveThreads = 0;                                     // made with CreateThread and not ended
    std::size_t blocked = 0;                                         // threads blocked in the machine now
    std::deque<std::shared_ptr<ThreadState>> lateThreads;            // see Self(); a deque keeps them in place

    // Windows.
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::uintptr_t nextWindow = 0x20000;
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
};

/// Finds a handle's object of one kind; null when the handle names nothing or something else.
/// Machine lock held.
template <class T>
std::shared_ptr<T> FindObject(HANDLE handle, KernelObject::Kind kind)
{
    std::shared_ptr<KernelObject> object = Machine::Get().FindHandle(handle);
    if (object == nullptr || object->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

/// The pseudo handles of the current process and thread.
inline HANDLE CurrentProcessPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}
inline HANDLE CurrentThreadPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}
inline bool IsPseudoHandle(HANDLE handle)
{
    return handle == CurrentProcessPseudoHandle() || handle == CurrentThreadPseudoHandle();
}

/// Sets the calling thread's last error without counting a call of SetLastError.
void SetError(DWORD error);

/// FindObject for a call that fails on a handle that names nothing of that kind: the last error
/// is then ERROR_INVALID_HANDLE. Machine lock held.
template <class T>
std::shared_ptr<T> FindOrFail(HANDLE handle, KernelObject::Kind kind)
{
    std::shared_ptr<T> object = FindObject<T>(handle, kind);
    if (object == nullptr)
        SetError(ERROR_INVALID_HANDLE);
    return object;
}

/// Milliseconds of the machine's clock, as GetTickCount gives them but without counting a call.
DWORD TickCount();

/// The calling thread's id and state. A thread that calls the machine again after its
/// thread-local state has been destroyed (from a later thread-exit destructor) gets a state
/// that lives as long as the process and is never ended. Any thread; takes the machine lock
/// only to record such a late state.
DWORD CurrentThreadId();
const std::shared_ptr<ThreadState>& Self();

/// Parks a thread ended by TerminateThread for good, when it calls into the machine again.
void StopIfTerminated();
[[noreturn]] void Park(Lock& lock, ThreadState& self);

/// Ends a thread as far as the machine is concerned: abandons the mutexes it owns, drops its
/// queue (releasing the senders of messages it never handled), silently destroys its windows
/// and signals its thread object. Does nothing the second time. Machine lock held.
void EndThreadLocked(ThreadState& thread);

/// Wakes every thread waiting on the object. Machine lock held.
void NotifyWaiters(KernelObject& object);

/// When a wait started by a thread must give up.
struct Deadline {
    static Deadline After(DWORD milliseconds);
    bool infinite = true;
    Clock::time_point at{};
};

/// Blocks the calling thread on its wake signal until `ready` holds or the deadline passes;
/// false on time-out. `ready` runs with the machine lock held and may release and retake it. A
/// thread terminated meanwhile never returns. Machine lock held.
template <class Ready>
bool BlockUntil(Lock& lock, ThreadState& self, const Deadline& deadline, Ready&& ready)
{
    Machine& machine = Machine::Get();
    for (;;) {
        if (self.terminated.load())
            Park(lock, self);
        if (ready())
            return true;
        if (!deadline.infinite && Clock::now() >= deadline.at)
            return false;
        ++machine.blocked;
        if (deadline.infinite)
            self.wake.wait(lock);
        else
            self.wake.wait_until(lock, deadline.at);
        --machine.blocked;
    }
}

// Message queues (Messages.cpp).
MessageQueue& EnsureQueueLocked(const std::shared_ptr<ThreadState>& thread);
/// Calls the window procedure for every message sent to the calling thread; releases the lock
/// around each call. Machine lock held.
void DispatchSentMessages(Lock& lock, ThreadState& self);
/// Releases what a thread's queue holds when the thread ends. Machine lock held.
void ReleaseQueueLocked(ThreadState& thread);
void PurgeWindowMessagesLocked(ThreadState& owner, HWND window);

// Windows (Windows.cpp).
std::shared_ptr<Window> FindWindowLocked(HWND window);
/// FindWindowLocked for a call that fails on a handle that names no window: the last error is
/// then ERROR_INVALID_WINDOW_HANDLE. Machine lock held.
std::shared_ptr<Window> FindWindowOrFail(HWND window);
bool IsSelfOrDescendantLocked(HWND window, HWND ancestor);
void DiscardThreadWindowsLocked(ThreadState& thread);

// Text.
/// UTF-16 to UTF-8. A lone surrogate becomes the three-byte form of its own value, so that
/// different names stay different and nothing is lost.
std::string ToUtf8(const char16_t* text);
std::u16string ToU16(const WCHAR* text);

/// Add what the sound hardware and the COM side of the machine hold open. Machine lock not held.
struct OpenCounts;
void CountOpenSound(OpenCounts& counts);
void CountOpenCom(OpenCounts& counts);

}  // namespace zelwin32::sim
