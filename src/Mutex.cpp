/*
 * Pairs a Windows mutex with the id of its owner thread, stored right after a successful wait and
 * cleared right before the release. Locking and unlocking compare that id with the caller's first,
 * so the recursion that the operating system would grant an owner is never used. One Unlock
 * therefore undoes one successful acquisition, however often the owner asked again meanwhile.
 */
#include "Mutex.h"

#include "Contract.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {
namespace {

std::uint32_t CurrentThread()
{
    return zelcore::threads::GetCurrentThreadID();
}

}  // namespace

Mutex::Mutex() : mMutex(CreateMutexW(nullptr, FALSE, nullptr))
{
    ZEL_CONTRACT(mMutex != NULL);
}

Mutex::Mutex(const zelcore::utility::String& name) : mName(name), mMutex(CreateMutexW(nullptr, FALSE, nullptr))
{
    ZEL_CONTRACT(mMutex != NULL);
}

Mutex::~Mutex()
{
    if (mMutex != nullptr)
        CloseHandle(mMutex);
}

void Mutex::TakeOwnership()
{
    mOwnerThreadID.store(CurrentThread(), std::memory_order_relaxed);
}

bool Mutex::Lock()
{
    if (IsLockedByCurrentThread())
        return false;
    const DWORD result = WaitForSingleObject(mMutex, INFINITE);
    // A mutex abandoned by an ended thread belongs to the waiter now: it is taken over.
    if (result != WAIT_ABANDONED)
        ZEL_CONTRACT(result == 0);
    TakeOwnership();
    return true;
}

void Mutex::Unlock()
{
    if (!IsLockedByCurrentThread())
        return;
    // Cleared while the mutex is still held: after the release a waiter may have stored its own id
    // already, and a late clear would wipe it out.
    mOwnerThreadID.store(0, std::memory_order_relaxed);
    const bool wasReleased = ReleaseMutex(mMutex) != FALSE;
    ZEL_CONTRACT(wasReleased);
}

bool Mutex::TryLock(bool& acquired)
{
    acquired = false;
    if (IsLockedByCurrentThread())
        return true;
    const DWORD result = WaitForSingleObject(mMutex, 0);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
        return false;
    TakeOwnership();
    acquired = true;
    return true;
}

bool Mutex::IsUnlocked()
{
    return mOwnerThreadID.load(std::memory_order_relaxed) == 0;
}

bool Mutex::IsLockedByCurrentThread()
{
    return mOwnerThreadID.load(std::memory_order_relaxed) == CurrentThread();
}

}  // namespace zelaudiodevice
