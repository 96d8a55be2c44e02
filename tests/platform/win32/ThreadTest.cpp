// Threads, their ids, priorities and ends; time and the debugger.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

// Checks a thread's life from creation to its exit code, then its id, priority and forced end, and
// finally the clocks and the debugger query. Most bodies run through StartThread, and FinishThread
// waits for the handle and reads the code, which also brings back what the thread found. Events
// hold a thread at a known point, because its state can be checked reliably only while it cannot
// end. Variables shared with a thread must outlive it, and plain ones are read only after it has
// ended.
TEST(ThreadTest, ItsHandleIsSignalledWhenItEndsAndKeepsItsExitCode)
{
    constexpr DWORD kExitCode = 42;
    const Handle go = MakeEvent(true);
    const Handle thread = StartThread([&] {
        WaitForSingleObject(go.Get(), kPatience);
        return kExitCode;
    });
    ASSERT_TRUE(thread);
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.Get(), &exitCode));
    // The thread is still held at `go`, so this state cannot have passed already. STILL_ACTIVE is
    // 259, a value the body's own exit code of 42 cannot be confused with.
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_TIMEOUT);

    SetEvent(go.Get());
    ASSERT_EQ(WaitForSingleObject(thread.Get(), kPatience), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.Get(), &exitCode));
    EXPECT_EQ(exitCode, kExitCode);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_OBJECT_0) << "stays signalled";
}

TEST(ThreadTest, ASuspendedThreadStartsOnlyWhenResumed)
{
    constexpr DWORD kNotRunYet = 100;  // how long a running thread would surely have ended in
    // Atomic because it is read here while the thread still exists and could be writing it.
    std::atomic<bool> ran{false};
    const Handle thread = StartThread(
        [&] {
            ran = true;
            return 0u;
        },
        CREATE_SUSPENDED);
    ASSERT_TRUE(thread);
    // Waiting on the handle beats a plain sleep: if the thread ran in spite of the flag, the wait
    // would end early and fail the test.
    EXPECT_EQ(WaitForSingleObject(thread.Get(), kNotRunYet), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    DWORD exitCode = 0;
    GetExitCodeThread(thread.Get(), &exitCode);
    EXPECT_EQ(exitCode, STILL_ACTIVE);

    // The call returns the count before it was lowered: 1 means that it is now 0 and the thread
    // may run.
    EXPECT_EQ(ResumeThread(thread.Get()), 1u) << "the previous suspend count";
    EXPECT_EQ(FinishThread(thread), 0u);
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, IdsAreNonzeroStableAndDistinct)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    EXPECT_EQ(GetThreadId(GetCurrentThread()), mine);

    DWORD reported = 0;
    // Plain variables suffice, as they are read only after FinishThread has seen the thread end.
    DWORD seenInside = 0;
    const Handle thread = StartThread(
        [&] {
            seenInside = GetCurrentThreadId();
            return GetCurrentThreadId() == seenInside ? 0u : 1u;
        },
        0, &reported);
    EXPECT_EQ(FinishThread(thread), 0u);
    EXPECT_NE(reported, 0u);
    EXPECT_EQ(seenInside, reported);
    EXPECT_EQ(GetThreadId(thread.Get()), reported);

    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    // A set drops duplicates, so a size of 3 means that the three ids differ. The handle of the
    // ended thread is still open, which keeps its id from being given to the later one.
    const std::set<DWORD> ids{mine, reported, other};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(ThreadTest, PriorityIsValidatedAndRemembered)
{
    const Handle go = MakeEvent(true);
    // The thread stays in its wait until `go` is set, so it is alive for every priority call
    // below.
    const Handle thread = StartThread([&] { return WaitForSingleObject(go.Get(), kPatience); });
    EXPECT_EQ(GetThreadPriority(thread.Get()), THREAD_PRIORITY_NORMAL);

    for (const int valid :
         {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
          THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL}) {
        EXPECT_TRUE(SetThreadPriority(thread.Get(), valid)) << valid;
        EXPECT_EQ(GetThreadPriority(thread.Get()), valid);
    }
    // Sets a known value that is not the default, so the loop can see that a refused call changes
    // nothing.
    SetThreadPriority(thread.Get(), THREAD_PRIORITY_ABOVE_NORMAL);
    // The valid values are -2 to 2, -15 and 15. These lie just outside the range, on both sides of
    // the two extremes, and far away.
    for (const int invalid : {3, -3, 14, 16, -14, -16, 100}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(thread.Get(), invalid)) << invalid;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << invalid;
        EXPECT_EQ(GetThreadPriority(thread.Get()), THREAD_PRIORITY_ABOVE_NORMAL);
    }

    // The pseudo handle names the calling thread.
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    // Later tests may run on this same thread, so its priority is put back.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

    SetEvent(go.Get());
    EXPECT_EQ(FinishThread(thread), WAIT_OBJECT_0);
}

TEST(ThreadTest, TerminateThreadEndsItWithTheGivenCodeAndAbandonsItsMutex)
{
    constexpr DWORD kTerminated = 7;
    const Handle mutex = MakeMutex();
    const Handle held = MakeEvent(true);
    const Handle never = MakeEvent(true);
    // The thread takes the handles' values: it may still be on its way out of its wait when the
    // test ends and the Handle objects are gone.
    const Handle thread = StartThread([mutex = mutex.Get(), held = held.Get(), never = never.Get()] {
        WaitForSingleObject(mutex, 0);
        SetEvent(held);
        // Nothing sets `never`, so only the termination can end this thread, and it does so while
        // the mutex is still held.
        return WaitForSingleObject(never, INFINITE);
    });
    // Without this the thread could be terminated before it owned the mutex, and nothing would be
    // abandoned.
    ASSERT_EQ(WaitForSingleObject(held.Get(), kPatience), WAIT_OBJECT_0);
    ASSERT_TRUE(TerminateThread(thread.Get(), kTerminated));
    EXPECT_EQ(FinishThread(thread), kTerminated);
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST(ThreadTest, ThreadCallsOnAnInvalidHandleFail)
{
    Handle ended = StartThread([] { return 0u; });
    FinishThread(ended);
    const HANDLE stale = ended.Get();
    ended.Reset();
    DWORD exitCode = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(stale, &exitCode));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    // Failure has its own value here because 0 is a real priority, THREAD_PRIORITY_NORMAL.
    EXPECT_EQ(GetThreadPriority(stale), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(stale, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(TimeTest, TheClocksMoveOnAndSleepLastsAtLeastItsTime)
{
    constexpr DWORD kSleep = 30;
    constexpr LONGLONG kSlackMs = 16;  // a clock tick of Windows
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_GT(frequency.QuadPart, 0);
    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    const ULONGLONG ticksBefore = GetTickCount64();
    QueryPerformanceCounter(&before);
    Sleep(kSleep);
    QueryPerformanceCounter(&after);
    // Multiplying before dividing keeps the milliseconds: 300000 counts at 10000000 a second give
    // 300000 * 1000 / 10000000 = 30, while dividing first would give 0.
    const LONGLONG elapsedMs = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
    EXPECT_GE(elapsedMs, static_cast<LONGLONG>(kSleep) - kSlackMs);
    EXPECT_GE(GetTickCount64(), ticksBefore);
    const DWORD tick = GetTickCount();
    // `tick` is read first, so the difference counts forward. Unsigned 32-bit subtraction keeps it
    // right even if the low half wraps to 0 between the two reads.
    EXPECT_LE(static_cast<DWORD>(GetTickCount64()) - tick, kSleep) << "the low half of the same clock";
}

TEST(DebuggerTest, NoDebuggerIsAttachedToTheTests)
{
    EXPECT_FALSE(IsDebuggerPresent());
}

}  // namespace
}  // namespace zelwin32::test
