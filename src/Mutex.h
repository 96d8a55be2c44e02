#pragma once

#include <atomic>
#include <cstdint>

#include <boost/noncopyable.hpp>

#include "zelcore/String.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice {

/// A non-recursive lock over an unnamed Windows mutex that knows its owner thread: a second Lock
/// by the owner answers false at once instead of blocking. A mutex left by a thread that ended
/// while holding it is taken over by the next Lock or TryLock. Any thread.
class Mutex : private boost::noncopyable {
public:
    Mutex();
    /// The name identifies the object only; the operating-system mutex is unnamed all the same.
    explicit Mutex(const zelcore::utility::String& name);
    virtual ~Mutex();

    /// Waits for the lock; false at once when the caller holds it already.
    virtual bool Lock();
    /// Releases the lock when the caller holds it; does nothing for any other thread.
    virtual void Unlock();
    /// Answers whether the caller holds the lock afterwards, without waiting; `acquired` says
    /// whether this call took it (and only then must the caller Unlock).
    virtual bool TryLock(bool& acquired);
    /// A momentary answer when asked about another thread's lock.
    virtual bool IsUnlocked();
    virtual bool IsLockedByCurrentThread();

private:
    void TakeOwnership();

    zelcore::utility::String mName;
    // Written only by the owner while it holds the operating-system mutex; every thread compares
    // it with its own id only.
    std::atomic<std::uint32_t> mOwnerThreadID{0};
    HANDLE mMutex = nullptr;
};

}  // namespace zelaudiodevice
