/*
 * Checks who may take and release a Mutex, from the test's own thread and from a second one.
 * OnOtherThread joins before it returns, so the steps run in a fixed order and no result depends
 * on timing.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Mutex.h"

namespace zelaudiodevice {
namespace {

// Runs `body` on another thread and waits for it to end.
template <class Body>
void OnOtherThread(Body body)
{
    std::thread(body).join();
}

TEST(Mutex, DoesNotNestAndOneUnlockFreesIt)
{
    Mutex mutex;
    EXPECT_TRUE(mutex.IsUnlocked());
    EXPECT_TRUE(mutex.Lock());
    // The refused second Lock adds no count: the mutex stays held once, so the single Unlock below
    // frees it for the other thread.
    EXPECT_FALSE(mutex.Lock());
    EXPECT_TRUE(mutex.IsLockedByCurrentThread());
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsUnlocked());

    OnOtherThread([&] {
        bool acquired = false;
        EXPECT_TRUE(mutex.TryLock(acquired));
        EXPECT_TRUE(acquired);
        mutex.Unlock();
    });
}

TEST(Mutex, TryLockReportsWhoHoldsIt)
{
    Mutex mutex;
    ASSERT_TRUE(mutex.Lock());
    // Starts as true to prove that TryLock writes false. The return value says whether the caller
    // now holds the mutex, the flag whether this call took it: a free mutex gives true and true,
    // the owner true and false, another thread false and false.
    bool acquired = true;
    EXPECT_TRUE(mutex.TryLock(acquired));
    EXPECT_FALSE(acquired) << "the owner did not take it again";

    OnOtherThread([&] {
        bool otherAcquired = true;
        EXPECT_FALSE(mutex.TryLock(otherAcquired));
        EXPECT_FALSE(otherAcquired);
        EXPECT_FALSE(mutex.IsLockedByCurrentThread());
        mutex.Unlock();  // not the owner: ignored
    });
    EXPECT_TRUE(mutex.IsLockedByCurrentThread());
    mutex.Unlock();
}

TEST(Mutex, NamedMutexesDoNotShareALock)
{
    Mutex first(u"render");
    Mutex second(u"render");
    ASSERT_TRUE(first.Lock());
    OnOtherThread([&] {
        bool acquired = false;
        EXPECT_TRUE(second.TryLock(acquired));
        EXPECT_TRUE(acquired);
        second.Unlock();
    });
    first.Unlock();
}

TEST(Mutex, AMutexLeftByAnEndedThreadIsTakenOver)
{
    for (const bool useTryLock : {false, true}) {
        Mutex mutex;
        OnOtherThread([&] { ASSERT_TRUE(mutex.Lock()); });
        if (useTryLock) {
            bool acquired = false;
            EXPECT_TRUE(mutex.TryLock(acquired));
            EXPECT_TRUE(acquired);
        } else {
            EXPECT_TRUE(mutex.Lock());
        }
        EXPECT_TRUE(mutex.IsLockedByCurrentThread());
        mutex.Unlock();
        EXPECT_TRUE(mutex.IsUnlocked());
    }
}

}  // namespace
}  // namespace zelaudiodevice
