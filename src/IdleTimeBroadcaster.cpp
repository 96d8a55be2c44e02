#include "IdleTimeBroadcaster.h"

#include <chrono>
#include <memory>

#include <boost/bind/bind.hpp>

#include "Contract.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {
namespace {

// Delivers the ticks. Constructed and destroyed on the main thread; OnTimer runs on the
// background thread, Broadcast on the main thread.
class IdleQueueManager {
public:
    explicit IdleQueueManager(unsigned periodMs);
    ~IdleQueueManager();
    IdleQueueManager(const IdleQueueManager&) = delete;
    IdleQueueManager& operator=(const IdleQueueManager&) = delete;

    boost::signals2::signal<void()>& GetIdleSignal() { return mIdleSignal; }

private:
    void OnTimer();
    void Broadcast();

    zelcore::threads::ThreadedExecutorPtr mThreadedExecutor;
    std::unique_ptr<zelcore::threads::RepeatDelayFunction> mRepeatDelayFunction;
    zelcore::threads::ExecutorPtr mMainExecutor;
    boost::signals2::signal<void()> mIdleSignal;
};

std::unique_ptr<IdleQueueManager> sIdleQueueManager;
// Moves at every Initialize and Terminate, so that a timer tells without taking the idle
// signal's lock whether its connection is one to the running broadcaster. Odd while none runs;
// a timer starts at 0, which is never current.
std::atomic<std::uint32_t> sBroadcasterLifetime{1};
// Ticks posted and not yet delivered: incremented by the background thread only when it reads
// 0, decremented by the main thread after the signal has fired.
std::atomic<std::int32_t> sPendingBroadcasts{0};

IdleQueueManager::IdleQueueManager(unsigned periodMs)
    : mMainExecutor(zelcore::threads::AdaptCurrentEventLoopAsExecutor(true))
{
    mThreadedExecutor =
        zelcore::threads::CreateAsyncThreadedExecutor("IdleTimeBroadcaster::IdleQueueManager", 1, 0, {}, {});
    mRepeatDelayFunction = std::make_unique<zelcore::threads::RepeatDelayFunction>(
        mThreadedExecutor, boost::bind(&IdleQueueManager::OnTimer, this), periodMs);
}

IdleQueueManager::~IdleQueueManager()
{
    // No OnTimer runs after this, and a tick still queued on the main loop is dropped.
    mThreadedExecutor->Shutdown();
    mMainExecutor->Shutdown();
    mIdleSignal.disconnect_all_slots();
    mMainExecutor.reset();
    mRepeatDelayFunction.reset();
    mThreadedExecutor.reset();
}

void IdleQueueManager::OnTimer()
{
    std::int32_t expected = 0;
    if (!sPendingBroadcasts.compare_exchange_strong(expected, 1))
        return;
    if (!mMainExecutor->Post(boost::bind(&IdleQueueManager::Broadcast, this), 0))
        sPendingBroadcasts.store(0);
}

void IdleQueueManager::Broadcast()
{
    // The next tick may come even when a slot throws.
    struct Delivered {
        ~Delivered() { sPendingBroadcasts.fetch_sub(1); }
    } delivered;
    mIdleSignal();
}

}  // namespace

namespace IdleTimeBroadcaster {

void Initialize(unsigned periodMs)
{
    ZEL_CONTRACT(sIdleQueueManager.get() == NULL);
    sPendingBroadcasts.store(0);
    sIdleQueueManager = std::make_unique<IdleQueueManager>(periodMs);
    sBroadcasterLifetime.fetch_add(1);
}

void Terminate()
{
    if (sIdleQueueManager != nullptr)
        sBroadcasterLifetime.fetch_add(1);
    sIdleQueueManager.reset();
    // A tick dropped with the manager was never delivered.
    sPendingBroadcasts.store(0);
}

boost::signals2::signal<void()>& GetIdleSignal()
{
    ZEL_CONTRACT(sIdleQueueManager.get() != NULL);
    return sIdleQueueManager->GetIdleSignal();
}

}  // namespace IdleTimeBroadcaster

IdleCountdownTimer::IdleCountdownTimer() = default;

IdleCountdownTimer::~IdleCountdownTimer()
{
    mConnection.disconnect();
}

// A monotonic clock: Start runs on audio threads, where a clock of the calendar would go through
// the C library's time-zone lock (and, on its first use in the process, read the zone file), and
// a deadline of the calendar would move when the system's time is set.
std::int64_t IdleCountdownTimer::NowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void IdleCountdownTimer::Connect()
{
    const std::uint32_t lifetime = sBroadcasterLifetime.load();
    if (mConnectedLifetime.load() == lifetime)
        return;
    mConnection = IdleTimeBroadcaster::GetIdleSignal().connect(boost::bind(&IdleCountdownTimer::OnIdle, this),
                                                               boost::signals2::at_back);
    mConnectedLifetime.store(lifetime);
}

void IdleCountdownTimer::SetTimeout(int milliseconds)
{
    mTimeout.store(milliseconds);
    Connect();
}

void IdleCountdownTimer::Start()
{
    mDeadline.store(NowMicros() + std::int64_t{mTimeout.load()} * 1000);
    if (mFiringThread.load() == zelcore::threads::GetCurrentThreadID())
        return;  // the expiry handler's own restart only moves the deadline, and is lost
    // A timer that SetTimeout did not connect to the running broadcaster connects here; that is
    // the main thread's business. Asking the connection itself would take the signal's lock.
    if (mConnectedLifetime.load() != sBroadcasterLifetime.load())
        Connect();
    std::uint64_t state = mState.load();
    while (!mState.compare_exchange_weak(state, ((state | 1u) + 2u)))
        ;
}

void IdleCountdownTimer::OnIdle()
{
    std::uint64_t state = mState.load();
    if ((state & 1u) == 0 || NowMicros() < mDeadline.load())
        return;
    mFiringThread.store(zelcore::threads::GetCurrentThreadID());
    // Runs also when the handler throws, so that a failing handler does not fire again and again.
    struct EndFiring {
        IdleCountdownTimer& timer;
        std::uint64_t armed;
        ~EndFiring()
        {
            // Stopped unless another thread armed the timer again while the handler ran.
            timer.mState.compare_exchange_strong(armed, armed & ~std::uint64_t{1});
            timer.mFiringThread.store(0);
        }
    } endFiring{*this, state};
    mSignal();
}

}  // namespace zelaudiodevice
