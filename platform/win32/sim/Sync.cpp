// Handles, mutexes, events and the wait functions.
#include <algorithm>
#include <optional>

#include "Calls.h"
#include "Machine.h"

namespace zelwin32::sim {

namespace {

// Simulates the Win32 calls that create, signal, release, close and wait on kernel objects, with
// their shared state guarded by the machine lock. The wait calls end in Wait, which turns handles
// into objects, lists the thread among each object's waiters and blocks until TryTake succeeds.
// Code that makes an object available calls NotifyWaiters, which hands nothing over: a woken
// thread tries again for itself. IsSignalled asks without changing anything and Satisfy then takes
// the object, so both must run under one hold of the lock.
enum class WaitMode { Any, All };

/// What one wait asks for: its objects and, for MsgWaitForMultipleObjects, the kinds of
/// queue input that end it.
struct WaitRequest {
    std::vector<std::shared_ptr<KernelObject>> objects;
    WaitMode mode = WaitMode::Any;
    // Empty for a plain wait. A mask of 0 is still a message wait, but one that no input can
    // match.
    std::optional<DWORD> wakeMask;
};

// Compares resolved objects, not handle values, so two different handles to one mutex count as
// duplicates.
bool HasDuplicates(const std::vector<std::shared_ptr<KernelObject>>& objects)
{
    for (std::size_t i = 0; i < objects.size(); ++i)
        for (std::size_t j = i + 1; j < objects.size(); ++j)
            if (objects[i] == objects[j])
                return true;
    return false;
}

/// Satisfies the wait if it can be now; the WAIT_ result, or nothing. Machine lock held.
std::optional<DWORD> TryTake(const WaitRequest& request, ThreadState& self)
{
    const auto count = static_cast<DWORD>(request.objects.size());
    // Reads changedBits without clearing them. A thread that has no queue counts as having no
    // input.
    const bool input =
        request.wakeMask.has_value() && self.queue != nullptr && (self.queue->changedBits & *request.wakeMask) != 0;
    if (request.mode == WaitMode::Any) {
        // The lowest signalled index wins and only that object is taken. If objects 1 and 2 are
        // both signalled, the result is WAIT_OBJECT_0 + 1 and object 2 stays as it was.
        for (DWORD i = 0; i < count; ++i) {
            KernelObject& object = *request.objects[i];
            if (object.IsSignalled(self))
                return (object.Satisfy(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        // Input ranks after the objects and takes the index just past them: with two handles it
        // gives WAIT_OBJECT_0 + 2.
        if (input)
            return WAIT_OBJECT_0 + count;
        return std::nullopt;
    }
    // All of them at once, and for a message wait the input too; nothing is taken before then.
    for (const auto& object : request.objects)
        if (!object->IsSignalled(self))
            return std::nullopt;
    if (request.wakeMask.has_value() && !input)
        return std::nullopt;
    std::optional<DWORD> firstAbandoned;
    // Satisfy has to stay the left operand: the objects after the first abandoned mutex must be
    // taken too, though only that first index is reported.
    for (DWORD i = 0; i < count; ++i)
        if (request.objects[i]->Satisfy(self) && !firstAbandoned.has_value())
            firstAbandoned = i;
    return firstAbandoned.has_value() ? WAIT_ABANDONED_0 + *firstAbandoned : WAIT_OBJECT_0;
}

DWORD Wait(const HANDLE* handles, DWORD count, WaitMode mode, DWORD milliseconds, std::optional<DWORD> wakeMask)
{
    Machine& machine = Machine::Get();
    // Self() can take the machine lock itself when a thread is late in its exit, so it is called
    // before the lock is taken here.
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    WaitRequest request;
    request.mode = mode;
    request.wakeMask = wakeMask;
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<KernelObject> object =
            IsPseudoHandle(handles[i]) ? machine.neverSignalled : machine.FindHandle(handles[i]);
        if (object == nullptr) {
            SetError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // The request shares ownership, so an object outlives the wait even if another thread
        // closes its handle meanwhile.
        request.objects.push_back(std::move(object));
    }
    // A wait for all checks every object before taking any. An auto-reset event listed twice would
    // pass both checks on a single signal, so duplicates are refused. A wait for any takes one
    // object and allows them.
    if (mode == WaitMode::All && HasDuplicates(request.objects)) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (wakeMask.has_value())
        EnsureQueueLocked(self);

    for (const auto& object : request.objects)
        object->waiters.push_back(self.get());
    std::optional<DWORD> result;
    // The test is also the taking: once TryTake returns a value the objects are already this
    // thread's, so that result must be returned and TryTake not run again.
    BlockUntil(lock, *self, Deadline::After(milliseconds), [&] {
        result = TryTake(request, *self);
        return result.has_value();
    });
    for (const auto& object : request.objects) {
        auto& waiters = object->waiters;
        // The waiter lists hold raw pointers, so the entries must go before the wait returns. An
        // object listed twice got two entries, and each pass removes one.
        waiters.erase(std::find(waiters.begin(), waiters.end(), self.get()));
    }
    return result.value_or(WAIT_TIMEOUT);
}

/// CreateMutexW and CreateEventW: a named object that exists already is opened instead, when
/// it is of the same kind. Machine lock held.
template <class Make>
HANDLE CreateNamed(LPCWSTR name, KernelObject::Kind kind, Make&& make)
{
    Machine& machine = Machine::Get();
    std::u16string key = ToU16(name);
    if (!key.empty()) {
        const auto found = machine.namedObjects.find(key);
        if (found != machine.namedObjects.end()) {
            // The map holds weak references, so a name does not keep its object alive. An expired
            // entry is treated as no entry, and a new object is made under the name.
            if (std::shared_ptr<KernelObject> existing = found->second.lock()) {
                if (existing->kind != kind) {
                    SetError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                const HANDLE handle = machine.AddHandle(std::move(existing));
                SetError(ERROR_ALREADY_EXISTS);
                return handle;
            }
        }
    }
    // Reached only for a new object, so initial ownership or an initial event state has no effect
    // when an existing object is opened.
    std::shared_ptr<KernelObject> object = make();
    if (!key.empty()) {
        // Drops the names of dead objects on each named creation, which keeps the map from growing
        // with names no longer in use.
        std::erase_if(machine.namedObjects, [](const auto& entry) { return entry.second.expired(); });
        machine.namedObjects[std::move(key)] = object;
    }
    const HANDLE handle = machine.AddHandle(std::move(object));
    // Clears any older error, so that a caller can tell a new object from an opened one, which
    // leaves ERROR_ALREADY_EXISTS.
    SetError(ERROR_SUCCESS);
    return handle;
}

/// SetEvent and ResetEvent, once the call has been counted.
BOOL SetEventState(HANDLE event, bool signalled)
{
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const auto object = FindOrFail<EventObject>(event, KernelObject::Kind::Event);
    if (object == nullptr)
        return FALSE;
    // The state is a flag, not a count: setting an auto-reset event twice before any wait takes it
    // lets only one wait through.
    object->signalled = signalled;
    // A reset cannot end a wait, so only setting the event wakes threads.
    if (signalled)
        NotifyWaiters(*object);
    return TRUE;
}

}  // namespace

// The machine lock must be held, since waits change the list under it. All listed threads wake,
// and those that find the object taken again go on waiting.
void NotifyWaiters(KernelObject& object)
{
    for (ThreadState* waiter : object.waiters)
        waiter->wake.notify_all();
}

// The default for objects that a wait does not use up. A true result means that the object was an
// abandoned mutex.
bool KernelObject::Satisfy(ThreadState&)
{
    return false;
}

bool MutexObject::IsSignalled(const ThreadState& thread) const
{
    // The owner passes as well, so a thread can take its own mutex again without blocking.
    return owner == nullptr || owner == &thread;
}

bool MutexObject::Satisfy(ThreadState& thread)
{
    if (owner == nullptr) {
        owner = &thread;
        // Entered once per ownership, not per recursion. The shared pointer keeps a held mutex
        // alive after its last handle is closed, and EndThreadLocked uses the list to abandon what
        // an ending thread still holds.
        thread.owned.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    }
    ++recursion;
    // Abandonment is reported once. EndThreadLocked leaves owner null, recursion 0 and abandoned
    // set; the next taker gets recursion 1 and true, and later takers get false.
    const bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
}

bool EventObject::Satisfy(ThreadState&)
{
    // An auto-reset event is used up by the wait it ends; a manual-reset event stays signalled
    // until ResetEvent.
    if (!manualReset)
        signalled = false;
    return false;
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

BOOL WINAPI CloseHandle(HANDLE object)
{
    static CallSite& call = CallSite::Named("CloseHandle");
    if (call.Fails())
        return FALSE;
    // Closing a pseudo handle does nothing, as on Windows.
    if (IsPseudoHandle(object))
        return TRUE;
    Machine& machine = Machine::Get();
    std::shared_ptr<KernelObject> closed;
    {
        Lock lock(machine.lock);
        const auto found = machine.handles.find(reinterpret_cast<std::uintptr_t>(object));
        if (found == machine.handles.end()) {
            SetError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Takes over the table's reference before the entry is erased. Only this handle goes;
        // other handles to the object stay valid.
        closed = std::move(found->second);
        machine.handles.erase(found);
        closed->HandleClosed();
    }
    // The object dies here when nothing else holds it, outside the lock.
    return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    static CallSite& call = CallSite::Named("CreateMutexW");
    if (call.Fails())
        return nullptr;
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    return CreateNamed(name, KernelObject::Kind::Mutex, [&] {
        auto mutex = std::make_shared<MutexObject>();
        // Taking the new mutex through Satisfy sets recursion to 1 and enters it in the thread's
        // owned list, just as a wait would.
        if (initialOwner)
            mutex->Satisfy(*self);
        return mutex;
    });
}

BOOL WINAPI ReleaseMutex(HANDLE mutex)
{
    static CallSite& call = CallSite::Named("ReleaseMutex");
    if (call.Fails())
        return FALSE;
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    const auto object = FindOrFail<MutexObject>(mutex, KernelObject::Kind::Mutex);
    if (object == nullptr)
        return FALSE;
    // This also refuses a mutex nobody owns, so recursion cannot drop below zero.
    if (object->owner != self.get()) {
        SetError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // Each take needs its own release: after three takes, the first two releases only count down
    // to 1 and the third frees the mutex and wakes its waiters.
    if (--object->recursion == 0) {
        object->owner = nullptr;
        auto& owned = self->owned;
        owned.erase(std::find(owned.begin(), owned.end(), object));
        NotifyWaiters(*object);
    }
    return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    static CallSite& call = CallSite::Named("CreateEventW");
    if (call.Fails())
        return nullptr;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    return CreateNamed(name, KernelObject::Kind::Event,
                       [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

BOOL WINAPI SetEvent(HANDLE event)
{
    static CallSite& call = CallSite::Named("SetEvent");
    if (call.Fails())
        return FALSE;
    return SetEventState(event, true);
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    static CallSite& call = CallSite::Named("ResetEvent");
    if (call.Fails())
        return FALSE;
    return SetEventState(event, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    static CallSite& call = CallSite::Named("WaitForSingleObject");
    if (call.Fails())
        return WAIT_FAILED;
    return Wait(&object, 1, WaitMode::Any, milliseconds, std::nullopt);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds)
{
    static CallSite& call = CallSite::Named("WaitForMultipleObjects");
    if (call.Fails())
        return WAIT_FAILED;
    // Zero handles are refused here, while MsgWaitForMultipleObjects accepts them because input
    // alone can end its wait.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return Wait(objects, count, waitAll ? WaitMode::All : WaitMode::Any, milliseconds, std::nullopt);
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds,
                                       DWORD wakeMask)
{
    // Ends on input that arrived since the thread last looked at its queue (PeekMessageW,
    // GetMessageW), not on input that was already there: as on Windows. With waitAll it ends
    // only when every object is signalled and such input has arrived.
    static CallSite& call = CallSite::Named("MsgWaitForMultipleObjects");
    if (call.Fails())
        return WAIT_FAILED;
    // One slot of the wait is the queue's own.
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && objects == nullptr)) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // With no handles, matching input gives WAIT_OBJECT_0 in either mode.
    return Wait(objects, count, waitAll ? WaitMode::All : WaitMode::Any, milliseconds, wakeMask);
}
