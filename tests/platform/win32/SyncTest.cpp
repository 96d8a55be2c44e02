// Handles, mutexes, events and waits, as Windows has them.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

/// Tries to take the mutex from another thread; gives the wait's result and lets go again.
DWORD TakeElsewhere(HANDLE mutex, DWORD milliseconds = 0)
{
    // The attempt needs a second thread because a Windows mutex lets its owner in again: a wait on
    // the owning thread would succeed whatever the state. The handle and the timeout are captured
    // by value, so the body depends on nothing of this function's frame.
    const Handle thread = StartThread([=] {
        const DWORD result = WaitForSingleObject(mutex, milliseconds);
        // Both results make this thread the owner. Ending without the release would abandon the
        // mutex, and the caller's next wait would then report WAIT_ABANDONED for a reason the test
        // did not set up.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
            ReleaseMutex(mutex);
        return result;
    });
    // The wait's result travels as the exit code. WAIT_TIMEOUT is 258 and STILL_ACTIVE is 259, so
    // a helper thread that hangs is not mistaken for one that found the mutex held.
    return FinishThread(thread);
}

TEST(MutexTest, TheOwnerTakesItAgainAndReleasesItAsOften)
{
    // The mutex starts free. Two waits by this thread raise its ownership count to 2, the first
    // release leaves 1, so others still time out, and the second leaves 0, which frees it. A third
    // release then has nothing to give back and must fail.
    const Handle mutex = MakeMutex();
    ASSERT_TRUE(mutex);
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(TakeElsewhere(mutex.Get()), WAIT_TIMEOUT);

    ASSERT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(TakeElsewhere(mutex.Get()), WAIT_TIMEOUT) << "still held once";
    ASSERT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(TakeElsewhere(mutex.Get()), WAIT_OBJECT_0);

    // Clearing the last error first proves that the code read afterwards was set by the call under
    // test and is no leftover.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(MutexTest, OnlyTheOwnerMayReleaseIt)
{
    // Created as already owned, so the test thread holds it once without any wait.
    const Handle mutex = MakeMutex(true);
    const Handle thread = StartThread([&] {
        SetLastError(0);
        // The error has to be read on the thread whose call failed, since each thread keeps its
        // own last error; the exit code then carries it back.
        return ReleaseMutex(mutex.Get()) ? ERROR_SUCCESS : GetLastError();
    });
    EXPECT_EQ(FinishThread(thread), ERROR_NOT_OWNER);
    EXPECT_EQ(TakeElsewhere(mutex.Get()), WAIT_TIMEOUT) << "the creator still owns it";
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

// A mutex whose owner ends holding it is abandoned: the next wait says so and takes it, once.
void ExpectAbandonedThenNormal(HANDLE mutex)
{
    // A failed ASSERT leaves only this helper, not the test that called it, and needs a function
    // returning void. Both callers therefore have this call as their last statement.
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    EXPECT_EQ(TakeElsewhere(mutex), WAIT_TIMEOUT) << "the waiter became the owner";
    // One release is enough even if the former owner had taken the mutex several times, because
    // the abandoned wait starts a new ownership with a count of 1.
    ASSERT_TRUE(ReleaseMutex(mutex));
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(MutexTest, AThreadMadeByCreateThreadThatEndsHoldingItAbandonsIt)
{
    const Handle mutex = MakeMutex();
    const Handle thread = StartThread([&] {
        // Taken twice: abandoning forgets every level.
        WaitForSingleObject(mutex.Get(), 0);
        // The second wait's result becomes the exit code, so WAIT_OBJECT_0 shows that the thread
        // really owned the mutex when it ended.
        return WaitForSingleObject(mutex.Get(), 0);
    });
    // The thread must have ended before the mutex is looked at; until then it is merely held and a
    // wait would time out.
    ASSERT_EQ(FinishThread(thread), WAIT_OBJECT_0);
    ExpectAbandonedThenNormal(mutex.Get());
}

TEST(MutexTest, AnyOtherThreadThatEndsHoldingItAbandonsIt)
{
    const Handle mutex = MakeMutex();
    // Starting from WAIT_FAILED keeps a thread that never stored its result from passing the
    // check. The join makes the variable ready to read and makes sure that the owner has ended.
    DWORD taken = WAIT_FAILED;
    std::thread([&] { taken = WaitForSingleObject(mutex.Get(), 0); }).join();
    ASSERT_EQ(taken, WAIT_OBJECT_0);
    ExpectAbandonedThenNormal(mutex.Get());
}

TEST(MutexTest, AWaiterBlockedOnItIsWokenWhenTheOwnerEnds)
{
    // Two events fix the order: `held` tells the test that the owner has the mutex, so the waiter
    // cannot get it first, and `go` lets the owner end. The owner returns without a release, which
    // is what abandons the mutex.
    const Handle mutex = MakeMutex();
    const Handle held = MakeEvent(true);
    const Handle go = MakeEvent(true);
    const Handle owner = StartThread([&] {
        WaitForSingleObject(mutex.Get(), 0);
        SetEvent(held.Get());
        return WaitForSingleObject(go.Get(), kPatience);
    });
    ASSERT_EQ(WaitForSingleObject(held.Get(), kPatience), WAIT_OBJECT_0);
    const Handle waiter = StartThread([&] {
        // Whether this wait begins before or after the owner ends, the result is WAIT_ABANDONED,
        // so the test does not depend on how the threads are scheduled.
        const DWORD result = WaitForSingleObject(mutex.Get(), kPatience);
        ReleaseMutex(mutex.Get());
        return result;
    });
    SetEvent(go.Get());
    EXPECT_EQ(FinishThread(owner), WAIT_OBJECT_0);
    EXPECT_EQ(FinishThread(waiter), WAIT_ABANDONED);
}

TEST(EventTest, AManualResetEventStaysSignalledUntilReset)
{
    const Handle event = MakeEvent(true);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event.Get()));
    // Two successful waits in a row show that a wait does not consume a manual-reset event; only
    // ResetEvent takes the signal away.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

TEST(EventTest, AnAutoResetEventReleasesOneWaitPerSet)
{
    // Created already signalled, so the first wait succeeds without a set and consumes the signal.
    // The second finds nothing left.
    const Handle event = MakeEvent(false, true);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    // The event holds one signal, not a count: two sets with no wait between them let one wait
    // through, and the next times out.
    SetEvent(event.Get());
    SetEvent(event.Get());
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT) << "sets do not add up";
}

TEST(EventTest, ASetFromAnotherThreadEndsAnInfiniteWait)
{
    for (const bool manualReset : {true, false}) {
        const Handle event = MakeEvent(manualReset);
        const Handle waiting = MakeEvent(true);
        const Handle thread = StartThread([&] {
            // This tells only that the thread is running, not that it has reached its wait. That
            // is enough, as either kind of event keeps its signal until a wait sees it, so an
            // early set is not lost.
            SetEvent(waiting.Get());
            return WaitForSingleObject(event.Get(), INFINITE);
        });
        ASSERT_EQ(WaitForSingleObject(waiting.Get(), kPatience), WAIT_OBJECT_0);
        SetEvent(event.Get());
        // The thread waits without limit, but FinishThread gives up after kPatience and returns
        // STILL_ACTIVE, so a missed wake-up fails here and does not hang.
        EXPECT_EQ(FinishThread(thread), WAIT_OBJECT_0) << "manual reset: " << manualReset;
    }
}

TEST(EventTest, AWaitTimesOutNoSoonerThanAsked)
{
    constexpr DWORD kTimeout = 50;
    constexpr auto kSlack = std::chrono::milliseconds(16);  // a clock tick of Windows
    const Handle event = MakeEvent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.Get(), kTimeout), WAIT_TIMEOUT);
    // The wait must last at least 50 - 16 = 34 ms. There is no upper limit, because a busy machine
    // may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeout) - kSlack);
}

TEST(WaitMultipleTest, WaitAnyAnswersTheLowestSignalledIndex)
{
    const Handle a = MakeEvent(true), b = MakeEvent(true), c = MakeEvent(true);
    const HANDLE events[] = {a.Get(), b.Get(), c.Get()};
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    // The event at index 2 is set before the one at index 1. The answer of WAIT_OBJECT_0 + 1 thus
    // shows that the place in the array decides, not the order of the sets.
    SetEvent(c.Get());
    SetEvent(b.Get());
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(WaitMultipleTest, WaitAnyTakesOnlyTheObjectItAnswers)
{
    // Both events reset themselves when a wait takes them, so a wait-any that touched more than
    // the index it answers would leave `b` unsignalled.
    const Handle a = MakeEvent(false, true), b = MakeEvent(false, true);
    const HANDLE events[] = {a.Get(), b.Get()};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.Get(), 0), WAIT_OBJECT_0) << "the second event kept its state";
}

TEST(WaitMultipleTest, WaitAllTakesNothingUntilEveryObjectIsSignalled)
{
    const Handle a = MakeEvent(false), b = MakeEvent(false);
    const HANDLE events[] = {a.Get(), b.Get()};
    SetEvent(a.Get());
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a.Get(), 0), WAIT_OBJECT_0) << "the partial wait consumed nothing";

    // The check just above consumed the signal of `a`, so it is set again before the second
    // wait-all.
    SetEvent(a.Get());
    // The other thread supplies the missing signal, possibly while the wait-all is already
    // blocked. Its exit code is 0 when the set succeeded.
    const Handle setter = StartThread([&] { return SetEvent(b.Get()) ? 0u : 1u; });
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, kPatience), WAIT_OBJECT_0);
    // A wait-all that succeeds consumes every auto-reset event in its array, so both must now be
    // unsignalled.
    EXPECT_EQ(WaitForSingleObject(a.Get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b.Get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(FinishThread(setter), 0u);
}

TEST(WaitMultipleTest, WaitAllWaitsForAMutexHeldElsewhere)
{
    const Handle mutex = MakeMutex();
    // Signalled from the start and never reset, so the mutex is the only object that can hold the
    // wait-all back.
    const Handle event = MakeEvent(true, true);
    const Handle held = MakeEvent(true);
    const Handle release = MakeEvent(true);
    const Handle owner = StartThread([&] {
        WaitForSingleObject(mutex.Get(), 0);
        SetEvent(held.Get());
        WaitForSingleObject(release.Get(), kPatience);
        return ReleaseMutex(mutex.Get()) ? 0u : 1u;
    });
    ASSERT_EQ(WaitForSingleObject(held.Get(), kPatience), WAIT_OBJECT_0);
    const HANDLE objects[] = {event.Get(), mutex.Get()};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(release.Get());
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, kPatience), WAIT_OBJECT_0);
    // The wait-all made this thread the mutex's owner, and the successful release proves it.
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(FinishThread(owner), 0u);
}

TEST(WaitMultipleTest, AnAbandonedMutexIsReportedAtItsIndex)
{
    const Handle event = MakeEvent(true);
    const Handle mutex = MakeMutex();
    // The thread ends holding the mutex, and the join makes sure that this has happened before the
    // wait below.
    std::thread([&] { WaitForSingleObject(mutex.Get(), 0); }).join();
    const HANDLE objects[] = {event.Get(), mutex.Get()};
    // The event stays unsignalled, so the mutex at index 1 must answer. The index is added to
    // WAIT_ABANDONED_0: 128 + 1 = 129.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST(WaitMultipleTest, BadArgumentsFail)
{
    const Handle event = MakeEvent(true, true);
    Handle closed = MakeEvent(true, true);
    const HANDLE stale = closed.Get();
    // Reset closes the handle and sets the wrapper to null, so its destructor does not close the
    // same value again. `stale` keeps the old value for the test.
    closed.Reset();
    const std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.Get());
    // The signalled event comes first, yet the wait must still fail: the closed handle at index 1
    // is not hidden by an object that could answer at once.
    const HANDLE withStale[] = {event.Get(), stale};

    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* objects;
        DWORD error;
    };
    const Case cases[] = {
        {"no object", 0, withStale, ERROR_INVALID_PARAMETER},
        {"more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), ERROR_INVALID_PARAMETER},
        {"a closed handle", 2, withStale, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.objects, FALSE, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(HandleTest, AClosedHandleIsInvalidEverywhere)
{
    // A bare handle, because the test closes it itself; a Handle would close the value once more
    // in its destructor. No new handle is made before the checks end, since Windows may give a
    // closed value to a new object.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));

    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HandleTest, AHandleOfAnotherKindIsRefused)
{
    // Both handles are open, so each failure below comes from the kind of the object and not from
    // a closed handle.
    const Handle event = MakeEvent(true);
    const Handle mutex = MakeMutex();
    DWORD exitCode = 0;
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event.Get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex.Get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(event.Get(), &exitCode));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HandleTest, ANamedObjectIsOpenedAgainByItsName)
{
    const std::u16string name = UniqueName("zelwin32-test-event");
    const Handle first(CreateEventW(nullptr, TRUE, FALSE, Wide(name.c_str())));
    ASSERT_TRUE(first);
    // The last error is not cleared beforehand: the check expects the creation itself to leave
    // ERROR_SUCCESS for a new name.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    const Handle second(CreateEventW(nullptr, TRUE, FALSE, Wide(name.c_str())));
    ASSERT_TRUE(second);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The two handles stand for one object, so a set through the first is seen through the second.
    SetEvent(first.Get());
    EXPECT_EQ(WaitForSingleObject(second.Get(), 0), WAIT_OBJECT_0);

    SetLastError(0);
    // Events and mutexes share one set of names, so a name taken by an event cannot be opened or
    // created as a mutex while the event lives.
    const Handle mutex(CreateMutexW(nullptr, FALSE, Wide(name.c_str())));
    EXPECT_FALSE(mutex) << "the name belongs to an event";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(LastErrorTest, EachThreadHasItsOwn)
{
    constexpr DWORD kMine = 1234;
    constexpr DWORD kTheirs = 5678;
    SetLastError(kMine);
    const Handle thread = StartThread([] {
        // A new thread is expected to start with 0, not with the value its creator has just set.
        const DWORD initial = GetLastError();
        SetLastError(kTheirs);
        return initial == 0 && GetLastError() == kTheirs ? 0u : 1u;
    });
    EXPECT_EQ(FinishThread(thread), 0u);
    // StartThread and FinishThread ran on this thread after the value was set, so this also
    // expects their successful calls to leave it alone.
    EXPECT_EQ(GetLastError(), kMine);
}

}  // namespace
}  // namespace zelwin32::test
