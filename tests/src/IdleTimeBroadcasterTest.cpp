/*
 * Exercises the periodic idle signal and the countdown timers that run on it. Ticks are delivered
 * by the main thread's event loop, so a test sees them only while it pumps that loop, and sleeping
 * holds them back. Initialize must come before the signal or a timer start is used, and Terminate
 * must come before the next Initialize. The tests cover timing, starts from handlers and other
 * threads, lock contention, a busy or throwing main thread, and restarts of the broadcaster.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>

#include "IdleTimeBroadcaster.h"
#include "zelcore/Config.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits that prove something does not happen are multiples of this period: 20 periods are 200 ms.
constexpr unsigned kTestPeriodMs = 10;
// Upper bound for waits that should end early. It is reached only when something fails, so a
// failing test ends instead of hanging.
constexpr std::uint32_t kDeadlineMs = 10000;

// A running broadcaster on this thread, for the length of a test.
class IdleTimeBroadcasterTest : public testing::Test {
protected:
    void SetUp() override { IdleTimeBroadcaster::Initialize(kTestPeriodMs); }
    void TearDown() override { IdleTimeBroadcaster::Terminate(); }

    static bool PumpUntil(const boost::function<bool()>& done)
    {
        return zelcore::threads::RunEventLoopUntil(done, kDeadlineMs);
    }
};

// A timer with its expiry count and time.
struct CountedTimer {
    // The slot captures this, so the object must stay where it was built. It is connected first,
    // and signals2 calls slots in the order of connection, so handlers a test adds later see the
    // count already raised.
    explicit CountedTimer(int timeoutMs)
    {
        timer.SetTimeout(timeoutMs);
        timer.GetSignal().connect([this] {
            ++fired;
            firedAt = Clock::now();
        });
    }
    IdleCountdownTimer timer;
    int fired = 0;
    Clock::time_point firedAt;
};

TEST_F(IdleTimeBroadcasterTest, TicksArriveOnTheMainThread)
{
    const std::uint32_t mainThread = zelcore::threads::GetCurrentThreadID();
    std::atomic<int> ticks{0};
    std::atomic<bool> elsewhere{false};
    boost::signals2::scoped_connection connection = IdleTimeBroadcaster::GetIdleSignal().connect([&] {
        // Latches: one tick on another thread keeps it true, whatever the later ticks do.
        elsewhere = elsewhere || zelcore::threads::GetCurrentThreadID() != mainThread;
        ++ticks;
    });
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_FALSE(elsewhere);
}

TEST_F(IdleTimeBroadcasterTest, ATimerFiresOnceNoEarlierThanItsTimeout)
{
    CountedTimer counted(100);
    // Taken before Start, so the measured span can only be longer than the countdown. No upper
    // limit is checked, because a loaded machine may deliver the expiry late.
    const auto started = Clock::now();
    counted.timer.Start();
    ASSERT_TRUE(PumpUntil([&] { return counted.fired == 1; }));
    EXPECT_GE(counted.firedAt - started, milliseconds(100));

    // 200 ms is twice the timeout, so a timer that repeated would have fired again by now.
    zelcore::threads::RunEventLoopFor(20 * kTestPeriodMs);
    EXPECT_EQ(counted.fired, 1);
}

TEST_F(IdleTimeBroadcasterTest, AStartWithinTheCountdownPostponesTheExpiry)
{
    CountedTimer counted(100);
    counted.timer.Start();
    zelcore::threads::RunEventLoopFor(50);
    ASSERT_EQ(counted.fired, 0) << "the machine was too slow to see the first countdown running";
    const auto restarted = Clock::now();
    counted.timer.Start();
    ASSERT_TRUE(PumpUntil([&] { return counted.fired == 1; }));
    // Had the second start been ignored, the expiry would come about 100 ms after the first start,
    // which is only some 50 ms after the restart.
    EXPECT_GE(counted.firedAt - restarted, milliseconds(100));
    zelcore::threads::RunEventLoopFor(20 * kTestPeriodMs);
    EXPECT_EQ(counted.fired, 1);
}

// The handler calls Start while the expiry is still being delivered on the same thread. The 200 ms
// wait is ten times the timeout, yet no second expiry comes, so a handler cannot use Start to make
// a timer repeat.
TEST_F(IdleTimeBroadcasterTest, ARestartByTheHandlerItselfIsLost)
{
    CountedTimer counted(20);
    counted.timer.GetSignal().connect([&] { counted.timer.Start(); });
    counted.timer.Start();
    ASSERT_TRUE(PumpUntil([&] { return counted.fired == 1; }));
    zelcore::threads::RunEventLoopFor(20 * kTestPeriodMs);
    EXPECT_EQ(counted.fired, 1);
}

// Two flags force the order. The handler reports that it is running and then spins until the other
// thread has called Start, so that start falls inside the expiry. Unlike a start by the handler
// itself, it must lead to a second expiry.
TEST_F(IdleTimeBroadcasterTest, AStartFromAnotherThreadDuringTheExpiryArmsTheTimerAgain)
{
    CountedTimer counted(20);
    std::atomic<bool> inHandler{false};
    std::atomic<bool> startedElsewhere{false};
    counted.timer.GetSignal().connect([&] {
        // The second expiry must not enter the handshake again.
        if (counted.fired != 1)
            return;
        inHandler = true;
        const auto deadline = Clock::now() + milliseconds(kDeadlineMs);
        while (!startedElsewhere && Clock::now() < deadline)
            std::this_thread::yield();
    });
    std::thread other([&] {
        const auto deadline = Clock::now() + milliseconds(kDeadlineMs);
        while (!inHandler && Clock::now() < deadline)
            std::this_thread::yield();
        counted.timer.Start();
        startedElsewhere = true;
    });
    counted.timer.Start();
    const bool firedTwice = PumpUntil([&] { return counted.fired == 2; });
    // Joined before the result is checked: the thread uses locals of this test, and destroying a
    // joinable std::thread ends the process.
    other.join();
    EXPECT_TRUE(firedTwice);
}

// A slot whose copy waits until the gate opens. connect copies its slot while it holds the
// signal's lock, so while that copy waits, the lock is taken.
struct SlowToCopySlot {
    // Shared by all copies of the slot, so the test can steer a copy made inside the library.
    struct Gate {
        std::atomic<bool> armed{false};
        std::atomic<bool> holdingTheLock{false};
        std::atomic<bool> open{false};
        std::atomic<bool> gaveUp{false};
    };

    explicit SlowToCopySlot(std::shared_ptr<Gate> sharedGate) : gate(std::move(sharedGate)) {}
    SlowToCopySlot(const SlowToCopySlot& other) : gate(other.gate)
    {
        // The exchange lets just the first copy after arming wait; copies made before or after it
        // pass straight through.
        if (!gate->armed.exchange(false))
            return;
        gate->holdingTheLock = true;
        const auto deadline = Clock::now() + milliseconds(kDeadlineMs);
        while (!gate->open && Clock::now() < deadline)
            std::this_thread::yield();
        // True when the wait ended by its deadline and not because the gate was opened.
        gate->gaveUp = !gate->open;
    }
    SlowToCopySlot& operator=(const SlowToCopySlot&) = delete;
    void operator()() const {}

    std::shared_ptr<Gate> gate;
};

// Audio threads start the dropout timer: a start must not wait while the idle signal is busy.
TEST_F(IdleTimeBroadcasterTest, AStartDoesNotWaitForTheIdleSignalsLock)
{
    CountedTimer counted(kDeadlineMs);
    auto gate = std::make_shared<SlowToCopySlot::Gate>();
    // Building the slot copies the functor too, so the gate is armed only afterwards. Otherwise
    // this thread would wait here and the copy inside connect would not.
    const boost::signals2::signal<void()>::slot_type slot{SlowToCopySlot(gate)};
    gate->armed = true;
    boost::signals2::scoped_connection connection;
    std::thread busy([&] { connection = IdleTimeBroadcaster::GetIdleSignal().connect(slot); });
    const auto deadline = Clock::now() + milliseconds(kDeadlineMs);
    while (!gate->holdingTheLock && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(gate->holdingTheLock) << "connect never copied the slot";

    std::thread audio([&] { counted.timer.Start(); });
    // The gate opens only after Start has returned. If Start needed the signal's lock, this join
    // would last until the waiting copy gave up, and gaveUp would be set.
    audio.join();
    gate->open = true;
    busy.join();
    EXPECT_FALSE(gate->gaveUp) << "Start waited until the signal's lock was free";
}

TEST_F(IdleTimeBroadcasterTest, ABusyMainThreadReceivesOneTickNotABacklog)
{
    std::atomic<int> ticks{0};
    boost::signals2::scoped_connection connection = IdleTimeBroadcaster::GetIdleSignal().connect([&] { ++ticks; });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }));

    // 300 ms are 30 periods, so queued ticks would arrive as a burst of about 30 in the next call.
    std::this_thread::sleep_for(milliseconds(30 * kTestPeriodMs));  // the main thread is busy
    const int before = ticks;
    zelcore::threads::ProcessPendingEvents();
    EXPECT_LE(ticks - before, 1);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= before + 3; })) << "ticks go on after the busy spell";
}

TEST_F(IdleTimeBroadcasterTest, TicksResumeAfterASlotThrows)
{
    std::atomic<int> ticks{0};
    boost::signals2::scoped_connection connection = IdleTimeBroadcaster::GetIdleSignal().connect([&] {
        if (++ticks == 1)
            throw std::runtime_error("slot failed");
    });
    // The slot throws on the first tick only. Whether the error leaves the event loop or is held
    // back there does not matter; what counts is that ticks 2 and 3 still come.
    try {
        PumpUntil([&] { return ticks >= 1; });
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
}

TEST(IdleTimeBroadcaster, TicksResumeAfterATickWasDroppedAtTerminate)
{
    IdleTimeBroadcaster::Initialize(kTestPeriodMs);
    // Leave the loop unpumped long enough for a tick to be posted and wait there.
    std::this_thread::sleep_for(milliseconds(10 * kTestPeriodMs));
    // The posted tick was never delivered. If a mark that a tick is pending outlived Terminate,
    // the next broadcaster would wait for that tick and post none of its own.
    IdleTimeBroadcaster::Terminate();

    IdleTimeBroadcaster::Initialize(kTestPeriodMs);
    std::atomic<int> ticks{0};
    boost::signals2::scoped_connection connection = IdleTimeBroadcaster::GetIdleSignal().connect([&] { ++ticks; });
    EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([&] { return ticks >= 2; }, kDeadlineMs));
    // Disconnected by hand, because the scoped connection would otherwise last until after
    // Terminate.
    connection.disconnect();
    IdleTimeBroadcaster::Terminate();
}

TEST(IdleTimeBroadcaster, ContractsGuardItsLifecycle)
{
    // A broken contract throws and also writes its condition and source position to stderr. The
    // first text checked below belongs to use without a running broadcaster, the second to
    // Initialize while one runs.
    testing::internal::CaptureStderr();
    IdleTimeBroadcaster::Terminate();  // not running: nothing happens
    EXPECT_THROW(IdleTimeBroadcaster::GetIdleSignal(), zelcore::config::Error);
    IdleCountdownTimer unconnected;
    EXPECT_THROW(unconnected.Start(), zelcore::config::Error);

    IdleTimeBroadcaster::Initialize(kTestPeriodMs);
    EXPECT_THROW(IdleTimeBroadcaster::Initialize(kTestPeriodMs), zelcore::config::Error);
    // The refused second Initialize left the first broadcaster running, so it still has to be
    // ended.
    IdleTimeBroadcaster::Terminate();
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_THAT(reported, testing::HasSubstr("sIdleQueueManager.get() != NULL at "));
    EXPECT_THAT(reported, testing::HasSubstr("sIdleQueueManager.get() == NULL at "));
    EXPECT_THAT(reported, testing::HasSubstr("IdleTimeBroadcaster.cpp:"));
}

// The first broadcaster's signal is gone when the timer starts, so a timer cannot rely on a
// connection made when it was constructed; the start has to reach the current broadcaster.
TEST(IdleTimeBroadcaster, ATimerMadeUnderAnEarlierBroadcasterFiresOnTheNextOne)
{
    IdleTimeBroadcaster::Initialize(kTestPeriodMs);
    auto counted = std::make_unique<CountedTimer>(20);
    IdleTimeBroadcaster::Terminate();

    IdleTimeBroadcaster::Initialize(kTestPeriodMs);
    counted->timer.Start();
    EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([&] { return counted->fired == 1; }, kDeadlineMs));
    counted.reset();
    IdleTimeBroadcaster::Terminate();
}

}  // namespace
}  // namespace zelaudiodevice
