/*
 * Checks executors that run posted work, either in a thread's own Windows message loop or on
 * threads they create, along with the event-loop pumps and a repeating call built on an executor.
 * Loop tests post work and then pump the thread that adapted the loop, because nothing runs there
 * until messages are dispatched. Threaded tests use counters and a shared journal to wait for work
 * before they look at its results. Shutdown discards queued work, so a test that needs a result
 * waits for it first. Waits have a deadline, so lost work shows up as a failure and not as a hang.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "Waiting.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"

namespace {

using namespace zelcore::threads;
using zelcoretest::Counter;
using zelcoretest::kPatience;
using zelcoretest::PollUntil;
using Clock = std::chrono::steady_clock;

// The patience as a plain count of milliseconds, which is the form that RunEventLoopUntil takes.
constexpr auto kPatienceMs = static_cast<std::uint32_t>(std::chrono::milliseconds(kPatience).count());

// The calling thread's own message loop, as a host writes it, until something posts WM_QUIT.
// A watchdog posts one at the deadline, so that lost work fails the test instead of hanging it;
// answers whether the loop ended before that.
bool RunHostLoopUntilQuit()
{
    // Read here and not in the watchdog, where the call would name the watchdog's own thread and
    // the quit message would miss this loop.
    const DWORD self = GetCurrentThreadId();
    std::mutex mutex;
    std::condition_variable ended;
    bool loopEnded = false;
    bool watchdogFired = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so a loop that ended before the watchdog got
        // here is not missed. The result is false only if the deadline passed with the loop still
        // running.
        if (!ended.wait_for(lock, kPatience, [&] { return loopEnded; })) {
            watchdogFired = true;
            PostThreadMessageW(self, WM_QUIT, 0, 0);
        }
    });
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so testing for more than zero ends the
    // loop in both cases.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    {
        // Changed under the mutex so that the watchdog cannot check the flag and then fall asleep
        // just after the notification.
        std::lock_guard lock(mutex);
        loopEnded = true;
    }
    ended.notify_all();
    // The join makes the unlocked read of watchdogFired below correct, and it keeps the locals
    // alive for as long as the watchdog uses them.
    watchdog.join();
    return !watchdogFired;
}

// Pumps this thread until work posted now to a second executor of the thread has run: every
// message posted before it has then been dispatched.
void PumpPastEverythingPostedSoFar()
{
    const ExecutorPtr marker = AdaptCurrentEventLoopAsExecutor(true);
    bool markerRan = false;
    // A failed ASSERT in this helper returns from the helper only; the calling test records the
    // failure and goes on.
    ASSERT_TRUE(marker->Post([&markerRan] { markerRan = true; }, 0));
    ASSERT_TRUE(RunEventLoopUntil([&markerRan] { return markerRan; }, kPatienceMs));
}

TEST(EventLoopExecutor, RunsWorkOfOtherThreadsInOrderInTheHostsOwnLoop)
{
    constexpr int kPosters = 3;
    constexpr int kItems = 300;
    // Must be made on this thread, since it adapts the loop of whichever thread calls it.
    const ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    const std::uint32_t owner = GetCurrentThreadID();

    // Touched only by the work, on this thread.
    std::vector<std::vector<int>> ranOfPoster(kPosters);
    std::vector<std::uint32_t> threadsThatRan;

    // Posting happens on other threads because this one has to be inside the message loop. The
    // coordinator also waits for the posters, which the main thread could not do while pumping.
    std::thread coordinator([&] {
        std::vector<std::thread> posters;
        for (int poster = 0; poster < kPosters; ++poster) {
            posters.emplace_back([&, poster] {
                for (int item = 0; item < kItems; ++item) {
                    // The poster and item numbers are captured by value, because the loop
                    // variables will have moved on by the time the work runs.
                    EXPECT_TRUE(executor->Post(
                        [&, poster, item] {
                            ranOfPoster[static_cast<std::size_t>(poster)].push_back(item);
                            threadsThatRan.push_back(GetCurrentThreadID());
                        },
                        0));
                }
            });
        }
        for (std::thread& poster : posters)
            poster.join();
        // Posted after the posters have been joined, so it is queued behind their 900 items.
        // PostQuitMessage addresses the thread that calls it, which is why it is sent as work and
        // not called here.
        EXPECT_TRUE(executor->Post([] { PostQuitMessage(0); }, 0));
    });
    const bool quitByWork = RunHostLoopUntilQuit();
    coordinator.join();

    ASSERT_TRUE(quitByWork);
    // Order is promised for each poster alone: items of different posters may interleave, but each
    // list must read 0 to 299 without gaps or repeats.
    std::vector<int> expected;
    for (int item = 0; item < kItems; ++item)
        expected.push_back(item);
    for (const std::vector<int>& ran : ranOfPoster)
        EXPECT_EQ(ran, expected);
    EXPECT_THAT(threadsThatRan, ::testing::Each(owner));
}

TEST(EventLoopExecutor, RunsOnTheThreadThatAdaptedItsLoop)
{
    ExecutorPtr executor;  // made and destroyed by the owner thread
    std::uint32_t loopThread = 0;
    Counter adapted;
    Counter posted;
    std::atomic<std::uint32_t> ranOn{0};
    std::thread owner([&] {
        executor = AdaptCurrentEventLoopAsExecutor(true);
        loopThread = GetCurrentThreadID();
        // The main thread reads executor and loopThread only after this count, so both must be set
        // before it.
        adapted.Add();
        EXPECT_TRUE(RunHostLoopUntilQuit());
        // The work can quit the loop before Post has returned on the main thread. Waiting here
        // keeps the executor from being destroyed in the middle of that call.
        EXPECT_TRUE(posted.WaitFor(1));
        executor.reset();
    });
    ASSERT_TRUE(adapted.WaitFor(1));
    EXPECT_TRUE(executor->Post(
        [&ranOn] {
            ranOn = GetCurrentThreadID();
            PostQuitMessage(0);
        },
        0));
    posted.Add();
    owner.join();
    EXPECT_EQ(ranOn.load(), loopThread);
    EXPECT_NE(ranOn.load(), GetCurrentThreadID());
}

TEST(EventLoopExecutor, WorkPostedAfterShutdownNeverRuns)
{
    const ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    bool queuedRan = false;
    bool lateRan = false;
    // Accepted before the shutdown but not yet run, since this thread has not pumped its loop in
    // between.
    ASSERT_TRUE(executor->Post([&queuedRan] { queuedRan = true; }, 0));
    executor->Shutdown();
    EXPECT_TRUE(executor->IsShutDown());
    EXPECT_FALSE(executor->Post([&lateRan] { lateRan = true; }, 0));
    // A second shutdown must be accepted and do nothing.
    executor->Shutdown();

    // Without pumping, the flags would stay false even if the work were still queued, and the
    // checks below would prove nothing.
    PumpPastEverythingPostedSoFar();
    EXPECT_FALSE(queuedRan);
    EXPECT_FALSE(lateRan);
}

TEST(EventLoopExecutor, ShutdownFromAnotherThreadDropsTheQueue)
{
    const ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    int ran = 0;
    for (int item = 0; item < 10; ++item)
        ASSERT_TRUE(executor->Post([&ran] { ++ran; }, 0));
    // Joined at once, so the shutdown has finished before this thread pumps. The plain counter
    // needs no lock, because work could touch it only on this thread.
    std::thread([&] {
        executor->Shutdown();
        EXPECT_FALSE(executor->Post([&ran] { ++ran; }, 0));
    }).join();
    EXPECT_TRUE(executor->IsShutDown());

    PumpPastEverythingPostedSoFar();
    EXPECT_EQ(ran, 0);
}

TEST(EventLoopExecutor, QueuedWorkNeverRunsOnceTheExecutorIsDestroyed)
{
    for (const bool destroyedElsewhere : {false, true}) {
        SCOPED_TRACE(destroyedElsewhere ? "destroyed on another thread" : "destroyed on the owner thread");
        ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
        // Each piece of work holds its own share of the counter, which is therefore still alive if
        // work were wrongly run late.
        auto ran = std::make_shared<int>(0);
        for (int item = 0; item < 10; ++item)
            ASSERT_TRUE(executor->Post([ran] { ++*ran; }, 0));
        // The only reference moves into the thread's lambda, so reset destroys the executor there.
        // The lambda is mutable because reset changes the captured pointer.
        if (destroyedElsewhere)
            std::thread([last = std::move(executor)]() mutable { last.reset(); }).join();
        else
            executor.reset();

        // The wake-up message is still queued; it must find nothing to run.
        PumpPastEverythingPostedSoFar();
        EXPECT_EQ(*ran, 0);
    }
}

TEST(EventLoopExecutor, WorkThatFailsLeavesTheLoopRunning)
{
    const ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    bool laterRan = false;
    ::testing::internal::CaptureStderr();
    // The exception must be caught around the single piece of work and reported on stderr: if it
    // escaped into the pump, the next item would not run.
    ASSERT_TRUE(executor->Post([] { throw std::runtime_error("planted failure"); }, 0));
    ASSERT_TRUE(executor->Post([&laterRan] { laterRan = true; }, 0));
    // The result is kept and checked later, so that stderr is given back before an expectation can
    // print to it.
    const bool ran = RunEventLoopUntil([&laterRan] { return laterRan; }, kPatienceMs);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_THAT(reported, ::testing::HasSubstr("planted failure"));
}

TEST(EventLoopPumps, RunEventLoopUntilEndsWhenDoneOrAtTheDeadline)
{
    const ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    std::atomic<bool> done{false};
    // Posted from another thread while this one may already be pumping, so the pump has to notice
    // work that arrives after it started.
    std::thread poster([&] { executor->Post([&done] { done = true; }, 0); });
    EXPECT_TRUE(RunEventLoopUntil([&done] { return done.load(); }, kPatienceMs));
    poster.join();

    constexpr std::uint32_t kShortTimeoutMs = 30;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(RunEventLoopUntil([] { return false; }, kShortTimeoutMs));
    // Only a lower bound is checked: the pump must not give up early, but a busy machine may
    // return late.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kShortTimeoutMs));

    // Another thread's change is seen without any message arriving.
    std::atomic<bool> flag{false};
    std::thread setter([&flag] { flag = true; });
    EXPECT_TRUE(RunEventLoopUntil([&flag] { return flag.load(); }, kPatienceMs));
    setter.join();
}

TEST(EventLoopPumps, ProcessPendingEventsRunsOnlyWhatIsQueuedNow)
{
    const ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    int runs = 0;
    // The lambda refers to this variable by reference, which is how the work can post itself again
    // from inside its own run.
    boost::function<void()> again;
    again = [&] {
        ++runs;
        executor->Post(again, 0);
    };
    ASSERT_TRUE(executor->Post(again, 0));
    // Each run queues the next one, so a pump that went on until the queue was empty would never
    // return. One call runs one item, and the item it queued waits for the next call.
    ProcessPendingEvents();
    EXPECT_EQ(runs, 1);
    ProcessPendingEvents();
    EXPECT_EQ(runs, 2);
    // The second run has queued a third. Shutdown drops it, so the count stays at 2 after another
    // pump.
    executor->Shutdown();
    ProcessPendingEvents();
    EXPECT_EQ(runs, 2);
}

TEST(EventLoopPumps, LeaveTheQuitMessageToTheHostsLoop)
{
    constexpr int kExitCode = 3;
    PostQuitMessage(kExitCode);
    // The condition never holds, so false is the only correct answer. What matters is that the
    // quit message is still there afterwards.
    EXPECT_FALSE(RunEventLoopUntil([] { return false; }, kPatienceMs));
    ProcessPendingEvents();
    MSG message;
    // Peeking does not block, so a quit message swallowed by the pumps fails the test and does not
    // hang it. PM_REMOVE takes it off the queue, or it would end the loop of a later test on this
    // thread.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // WM_QUIT carries the exit code in wParam, so the host's loop still receives the 3 that was
    // given to PostQuitMessage.
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(kExitCode));
}

// Records what the work and the hooks of a threaded executor did, from any thread.
class Journal {
public:
    // The default argument is evaluated in the call, on the caller's thread, so an entry is booked
    // to the thread that adds it.
    void Add(const std::string& entry, std::uint32_t thread = GetCurrentThreadID())
    {
        {
            std::lock_guard lock(mMutex);
            mEntries.push_back(entry);
            mThreads.insert(thread);
        }
        // Counted only after the entry is stored, so a WaitFor(n) that succeeds means that at
        // least n entries can be read.
        mCount.Add();
    }
    std::vector<std::string> Entries() const
    {
        // The copy is made under the lock, so the caller can compare it while other threads keep
        // adding.
        std::lock_guard lock(mMutex);
        return mEntries;
    }
    std::set<std::uint32_t> Threads() const
    {
        std::lock_guard lock(mMutex);
        return mThreads;
    }
    bool WaitFor(int entries) const { return mCount.WaitFor(entries); }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
    // A set, so its size is the number of different threads that wrote, however many entries each
    // made.
    std::set<std::uint32_t> mThreads;
    Counter mCount;
};

TEST(ThreadedExecutor, RunsWorkInOrderOnItsThreadBetweenTheHooks)
{
    constexpr int kItems = 500;
    Journal journal;
    // Starts with the value that GetThreadPriority returns on failure, so the check cannot pass if
    // the start hook never ran.
    std::atomic<int> priority{THREAD_PRIORITY_ERROR_RETURN};
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor(
        "zelcore.test.Order", 1, THREAD_PRIORITY_BELOW_NORMAL,
        [&] {
            priority = GetThreadPriority(GetCurrentThread());
            journal.Add("start");
        },
        [&] { journal.Add("end"); });
    std::vector<std::string> expected{"start"};
    for (int item = 0; item < kItems; ++item) {
        ASSERT_TRUE(executor->Post([&journal, item] { journal.Add(std::to_string(item)); }, 0));
        expected.push_back(std::to_string(item));
    }
    // 501 entries are the start hook and 500 items. Waiting comes before Shutdown, which would
    // drop items that are still queued.
    ASSERT_TRUE(journal.WaitFor(kItems + 1));
    executor->Shutdown();
    expected.push_back("end");

    // Comparing the whole list checks the order of the items and also that "start" comes first and
    // "end" last. Nothing more is waited for, so Shutdown must return only after the end hook has
    // run.
    EXPECT_EQ(journal.Entries(), expected);
    EXPECT_EQ(journal.Threads().size(), 1u);
    EXPECT_EQ(journal.Threads().count(GetCurrentThreadID()), 0u);
    EXPECT_EQ(priority.load(), THREAD_PRIORITY_BELOW_NORMAL);
}

TEST(ThreadedExecutor, DelayedWorkWaitsItsDelayAndRunsByDueTime)
{
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.Delay", 1, 0, {}, {});
    Journal journal;
    std::mutex mutex;
    std::vector<Clock::duration> waited(2);
    // Taken before anything is posted, so a measured wait can be longer than the delay but not
    // shorter unless the work ran early.
    const Clock::time_point start = Clock::now();
    // The longest delay is posted first and the immediate work last, so running in posting order
    // would give the exact reverse of what is expected.
    ASSERT_TRUE(executor->PostDelayed(
        [&] {
            std::lock_guard lock(mutex);
            waited[1] = Clock::now() - start;
            journal.Add("long");
        },
        150));
    ASSERT_TRUE(executor->PostDelayed(
        [&] {
            std::lock_guard lock(mutex);
            waited[0] = Clock::now() - start;
            journal.Add("short");
        },
        40));
    ASSERT_TRUE(executor->Post([&] { journal.Add("now"); }, 0));
    ASSERT_TRUE(journal.WaitFor(3));
    executor->Shutdown();

    EXPECT_THAT(journal.Entries(), ::testing::ElementsAre("now", "short", "long"));
    std::lock_guard lock(mutex);
    // Slot 0 belongs to the short delay and slot 1 to the long one. There is no upper bound,
    // because a loaded machine may run work late.
    EXPECT_GE(waited[0], std::chrono::milliseconds(40));
    EXPECT_GE(waited[1], std::chrono::milliseconds(150));
}

TEST(ThreadedExecutor, ShutdownWaitsForRunningWorkAndDropsTheRest)
{
    Counter started;
    Counter ended;
    std::atomic<bool> finished{false};
    std::atomic<int> droppedRuns{0};
    const ThreadedExecutorPtr executor =
        CreateAsyncThreadedExecutor("zelcore.test.Shutdown", 1, 0, {}, [&ended] { ended.Add(); });
    // A plain pointer, so the work holds no reference to its own executor. It stays valid because
    // the test keeps the executor until after Shutdown, which waits for this work.
    ThreadedExecutor* const raw = executor.get();
    // The running work ends only once Shutdown has begun, so Shutdown must wait for it.
    ASSERT_TRUE(executor->Post(
        [&, raw] {
            started.Add();
            PollUntil([raw] { return raw->IsShutDown(); });
            finished = true;
        },
        0));
    // The only thread is busy with the work above, so this item and the delayed one must still be
    // waiting when the shutdown begins.
    ASSERT_TRUE(executor->Post([&droppedRuns] { ++droppedRuns; }, 0));
    ASSERT_TRUE(executor->PostDelayed([&droppedRuns] { ++droppedRuns; }, 1));
    // Without this wait Shutdown could come before the first item has started and drop it too,
    // leaving finished false.
    ASSERT_TRUE(started.WaitFor(1));
    executor->Shutdown();

    // True only if Shutdown waited, since the work sets it after seeing that the shutdown has
    // begun.
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(ended.Value(), 1);
    EXPECT_EQ(droppedRuns.load(), 0);
    EXPECT_TRUE(executor->IsShutDown());
    EXPECT_FALSE(executor->Post([&droppedRuns] { ++droppedRuns; }, 0));
    EXPECT_FALSE(executor->PostDelayed([&droppedRuns] { ++droppedRuns; }, 0));
    executor->Shutdown();
    EXPECT_EQ(droppedRuns.load(), 0);
}

// Shutdown called from work on the executor's only thread must not wait for that thread to end,
// because it would be waiting for itself.
TEST(ThreadedExecutor, ShutdownFromItsOwnThreadReturnsAtOnce)
{
    Counter shutdownReturned;
    Counter ended;
    ThreadedExecutorPtr executor =
        CreateAsyncThreadedExecutor("zelcore.test.SelfShutdown", 1, 0, {}, [&ended] { ended.Add(); });
    ThreadedExecutor* const raw = executor.get();
    ASSERT_TRUE(executor->Post(
        [raw, &shutdownReturned] {
            raw->Shutdown();
            shutdownReturned.Add();
        },
        0));
    EXPECT_TRUE(shutdownReturned.WaitFor(1));
    // The thread still winds down and runs its end hook after the work returns. Waiting for it
    // also keeps the counters alive until their last use.
    EXPECT_TRUE(ended.WaitFor(1));
    executor.reset();
}

TEST(ThreadedExecutor, MayLoseItsLastReferenceOnItsOwnThread)
{
    Counter released;
    Counter ended;
    ThreadedExecutorPtr executor =
        CreateAsyncThreadedExecutor("zelcore.test.LastReference", 1, 0, {}, [&ended] { ended.Add(); });
    // The work holds its own reference and stays busy until released. The test drops its reference
    // first, so the one inside the work is the last, and the executor is destroyed on its own
    // thread.
    ASSERT_TRUE(executor->Post([keep = executor, &released] { released.WaitFor(1); }, 0));
    executor.reset();
    released.Add();
    // The end hook must run even then, and it writes to a local of this test, so the test must not
    // return before it.
    EXPECT_TRUE(ended.WaitFor(1));
}

TEST(ThreadedExecutor, EveryThreadRunsWorkAndTheHooks)
{
    constexpr int kThreads = 3;
    Journal starts;
    Counter ends;
    Counter running;
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor(
        "zelcore.test.Pool", kThreads, 0, [&starts] { starts.Add("start"); }, [&ends] { ends.Add(); });
    // Each piece of work waits until all are running: that needs every thread.
    std::atomic<int> metAll{0};
    for (int item = 0; item < kThreads; ++item) {
        // Acts as a meeting point: with only two threads working, running would stop at 2 and the
        // waits would end without reaching 3.
        ASSERT_TRUE(executor->Post(
            [&] {
                running.Add();
                if (running.WaitFor(kThreads))
                    ++metAll;
            },
            0));
    }
    ASSERT_TRUE(PollUntil([&metAll] { return metAll.load() == kThreads; }));
    // Called once every item has met the others. It waits for the threads, so the end hooks can be
    // counted directly afterwards.
    executor->Shutdown();

    EXPECT_EQ(starts.Threads().size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(ends.Value(), kThreads);
}

TEST(ThreadedExecutor, WorkThatFailsLeavesTheThreadRunning)
{
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.Failure", 1, 0, {}, {});
    Counter laterRan;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(executor->Post([] { throw std::runtime_error("planted failure"); }, 0));
    ASSERT_TRUE(executor->Post([&laterRan] { laterRan.Add(); }, 0));
    const bool ran = laterRan.WaitFor(1);
    // Ends the thread before the capture is read, so nothing more can be written to stderr in
    // between.
    executor->Shutdown();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_THAT(reported, ::testing::HasSubstr("planted failure"));
    // The report must also name the executor, so that a failure can be traced to the threads it
    // came from.
    EXPECT_THAT(reported, ::testing::HasSubstr("zelcore.test.Failure"));
}

TEST(RepeatDelayFunction, CallsEveryPeriodOnTheExecutorFirstAfterOnePeriod)
{
    constexpr std::uint32_t kPeriodMs = 30;
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.Repeat", 1, 0, {}, {});
    std::atomic<std::uint32_t> executorThread{0};
    // The work records its own thread, which gives the id that the repeated calls are compared
    // with.
    ASSERT_TRUE(executor->Post([&executorThread] { executorThread = GetCurrentThreadID(); }, 0));
    Journal calls;
    std::mutex mutex;
    Clock::time_point firstCall{};
    const Clock::time_point start = Clock::now();
    {
        // Confined to this block, so that its destructor has stopped the calls before the executor
        // shuts down and before the results are read.
        const RepeatDelayFunction repeat(
            executor,
            [&] {
                {
                    std::lock_guard lock(mutex);
                    // A default time point stands for "no call yet", so only the first call is
                    // timed and later ones leave the value alone.
                    if (firstCall == Clock::time_point{})
                        firstCall = Clock::now();
                }
                calls.Add("call");
            },
            kPeriodMs);
        ASSERT_TRUE(calls.WaitFor(3));
    }
    executor->Shutdown();
    std::lock_guard lock(mutex);
    // A first call made at construction would come well before 30 ms. Three calls were waited for
    // above, which shows that the function repeats.
    EXPECT_GE(firstCall - start, std::chrono::milliseconds(kPeriodMs));
    EXPECT_THAT(calls.Threads(), ::testing::ElementsAre(executorThread.load()));
}

TEST(RepeatDelayFunction, NoCallRunsOrBeginsAfterItsDestruction)
{
    // Destruction can fall at any point of a call, so the test is repeated to meet different
    // timings.
    constexpr int kRounds = 20;
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.RepeatStop", 1, 0, {}, {});
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> calls{0};
        std::atomic<bool> inCall{false};
        auto repeat = std::make_unique<RepeatDelayFunction>(
            executor,
            [&] {
                inCall = true;
                ++calls;
                // Stretches the call, which makes it likelier that the destructor runs while one
                // is in progress.
                for (int spin = 0; spin < 200; ++spin)
                    std::this_thread::yield();
                inCall = false;
            },
            1);
        // Waits for the second call, so the destructor meets a function that is already repeating.
        ASSERT_TRUE(PollUntil([&calls] { return calls.load() >= 2; }));
        // Must wait for a call in progress: if it returned early, inCall could still be true, and
        // the call would be using locals that the end of the round destroys.
        repeat.reset();
        EXPECT_FALSE(inCall.load());
        const int callsAtDestruction = calls.load();

        // A call that could still begin would be due before this marker.
        Counter marker;
        // The period is 1 ms and the marker is due after 5, so on this single thread a call left
        // in the queue would run first and change the count.
        ASSERT_TRUE(executor->PostDelayed([&marker] { marker.Add(); }, 5));
        ASSERT_TRUE(marker.WaitFor(1));
        EXPECT_EQ(calls.load(), callsAtDestruction);
    }
    executor->Shutdown();
}

TEST(RepeatDelayFunction, MayOutliveItsExecutorsShutdown)
{
    const ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.RepeatAfter", 1, 0, {}, {});
    Counter calls;
    auto repeat = std::make_unique<RepeatDelayFunction>(
        executor, [&calls] { calls.Add(); }, 1);
    ASSERT_TRUE(calls.WaitFor(1));
    // Stops the calls while the repeating object still exists, the opposite of the usual order of
    // destruction.
    executor->Shutdown();
    const int callsAtShutdown = calls.Value();
    // Must return although the executor will never run anything again; a destructor that waited
    // for one more call would hang here.
    repeat.reset();
    EXPECT_EQ(calls.Value(), callsAtShutdown);
}

}  // namespace
