#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "WorkReport.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"

namespace zelcore::threads {
namespace {

using Clock = std::chrono::steady_clock;
using Work = boost::function<void()>;

// What the threads of one executor share. It outlives the executor object while any of its
// threads still runs, since a thread that shut its own executor down is not waited for.
struct Pool {
    Pool(std::string poolName, int poolPriority, Work start, Work end)
        : name(std::move(poolName)), priority(poolPriority), onStart(std::move(start)), onEnd(std::move(end))
    {
    }

    const std::string name;
    const int priority;
    const Work onStart;
    const Work onEnd;

    std::mutex mutex;
    std::condition_variable wake;
    // Work by the time it may begin; work posted for the same time keeps its order.
    std::multimap<Clock::time_point, Work> queue;  // guarded by mutex
    bool shutDown = false;                         // guarded by mutex
};

// The pool whose thread this is, so that Shutdown can tell a call from one of them.
thread_local const Pool* tCurrentPool = nullptr;

void RunWorker(Pool& pool)
{
    tCurrentPool = &pool;
    if (!pool.onStart.empty())
        RunReportingFailure(pool.onStart, pool.name);
    for (;;) {
        Work work;
        {
            std::unique_lock lock(pool.mutex);
            for (;;) {
                if (pool.shutDown)
                    break;
                if (pool.queue.empty()) {
                    pool.wake.wait(lock);
                    continue;
                }
                const auto first = pool.queue.begin();
                if (first->first <= Clock::now()) {
                    work.swap(first->second);
                    pool.queue.erase(first);
                    break;
                }
                // A copy: the entry may be dropped by Shutdown while this waits.
                const Clock::time_point due = first->first;
                pool.wake.wait_until(lock, due);
            }
        }
        if (work.empty())
            break;
        RunReportingFailure(work, pool.name);
    }
    if (!pool.onEnd.empty())
        RunReportingFailure(pool.onEnd, pool.name);
    tCurrentPool = nullptr;
}

DWORD WINAPI WorkerMain(LPVOID parameter)
{
    const std::unique_ptr<std::shared_ptr<Pool>> pool(static_cast<std::shared_ptr<Pool>*>(parameter));
    // A priority that Windows refuses leaves the thread at normal priority rather than failing it.
    SetThreadPriority(GetCurrentThread(), (*pool)->priority);
    RunWorker(**pool);
    return 0;
}

class AsyncThreadedExecutor final : public ThreadedExecutor {
public:
    AsyncThreadedExecutor(const std::string& name, int threadCount, int priority, Work onStart, Work onEnd)
        : mPool(std::make_shared<Pool>(name, priority, std::move(onStart), std::move(onEnd)))
    {
        for (int index = 0; index < std::max(threadCount, 1); ++index)
            StartThread();
    }

    ~AsyncThreadedExecutor() override
    {
        Shutdown();
        for (const HANDLE thread : mThreads)
            CloseHandle(thread);
    }

    bool Post(Work work, unsigned /*priority*/) override { return Enqueue(std::move(work), Clock::duration::zero()); }

    bool PostDelayed(Work work, std::uint32_t delayMs) override
    {
        return Enqueue(std::move(work), std::chrono::milliseconds(delayMs));
    }

    void Shutdown() override
    {
        std::multimap<Clock::time_point, Work> dropped;  // destroyed without the lock
        {
            std::lock_guard lock(mPool->mutex);
            mPool->shutDown = true;
            dropped.swap(mPool->queue);
        }
        mPool->wake.notify_all();
        if (tCurrentPool == mPool.get())
            return;  // this thread ends after its running work; waiting here would never end
        // The threads end before this returns: a wait that failed is made again.
        for (const HANDLE thread : mThreads)
            while (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED)
                std::this_thread::yield();
    }

    bool IsShutDown() const override
    {
        std::lock_guard lock(mPool->mutex);
        return mPool->shutDown;
    }

private:
    void StartThread()
    {
        auto* parameter = new std::shared_ptr<Pool>(mPool);
        DWORD id = 0;
        const HANDLE thread = CreateThread(nullptr, 0, WorkerMain, parameter, 0, &id);
        if (thread == nullptr) {
            const DWORD error = GetLastError();
            delete parameter;
            Shutdown();
            for (const HANDLE started : mThreads)
                CloseHandle(started);
            throw std::system_error(static_cast<int>(error), std::system_category(),
                                    "cannot start a thread of " + mPool->name);
        }
        mThreads.push_back(thread);
    }

    bool Enqueue(Work work, Clock::duration delay)
    {
        {
            std::lock_guard lock(mPool->mutex);
            if (mPool->shutDown)
                return false;
            mPool->queue.emplace(Clock::now() + delay, std::move(work));
        }
        mPool->wake.notify_one();
        return true;
    }

    const std::shared_ptr<Pool> mPool;
    std::vector<HANDLE> mThreads;  // made in the constructor, closed in the destructor
};

}  // namespace

std::uint32_t GetCurrentThreadID()
{
    return GetCurrentThreadId();
}

Executor::~Executor() = default;

ThreadedExecutorPtr CreateAsyncThreadedExecutor(const std::string& name, int threadCount, int priority,
                                                boost::function<void()> onStart, boost::function<void()> onEnd)
{
    return boost::make_shared<AsyncThreadedExecutor>(name, threadCount, priority, std::move(onStart), std::move(onEnd));
}

// The calls are scheduled one at a time, each by the one before, and keep to the period's
// grid; a call that overran its period is followed at once, not by a burst.
struct RepeatDelayFunction::State {
    State(ThreadedExecutorPtr target, Work call, std::uint32_t period)
        : executor(target), function(std::move(call)), periodMs(period),
          nextDue(Clock::now() + std::chrono::milliseconds(period))
    {
    }

    // The executor is not owned: the queued call holds this state, and the state must not keep
    // the executor (and its thread) alive after the owner has let it go.
    const boost::weak_ptr<ThreadedExecutor> executor;
    std::mutex mutex;
    std::condition_variable callEnded;
    Work function;  // guarded by mutex; taken away by the destructor
    const std::uint32_t periodMs;
    Clock::time_point nextDue;  // the executor's thread only
    bool stopped = false;       // guarded by mutex
    bool calling = false;       // guarded by mutex
    DWORD callingThread = 0;    // guarded by mutex: the thread that runs the call

    static void Schedule(const boost::shared_ptr<State>& state)
    {
        const boost::shared_ptr<ThreadedExecutor> target = state->executor.lock();
        if (!target)
            return;
        const auto delay = std::max(state->nextDue - Clock::now(), Clock::duration::zero());
        const auto delayMs = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        target->PostDelayed([state] { Call(state); }, static_cast<std::uint32_t>(delayMs));
    }

    static void Call(const boost::shared_ptr<State>& state)
    {
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped)
                return;
            state->calling = true;
            state->callingThread = GetCurrentThreadId();
        }
        RunReportingFailure(state->function, "RepeatDelayFunction");
        {
            std::lock_guard lock(state->mutex);
            state->calling = false;
            if (state->stopped) {
                state->callEnded.notify_all();
                return;
            }
        }
        const Clock::time_point now = Clock::now();
        state->nextDue += std::chrono::milliseconds(state->periodMs);
        if (state->nextDue < now)
            state->nextDue = now;
        Schedule(state);
    }
};

RepeatDelayFunction::RepeatDelayFunction(ThreadedExecutorPtr executor, boost::function<void()> function,
                                         std::uint32_t periodMs)
    : mState(boost::make_shared<State>(executor, std::move(function), periodMs))
{
    State::Schedule(mState);
}

RepeatDelayFunction::~RepeatDelayFunction()
{
    Work function;  // released here, on the destroying thread
    {
        std::unique_lock lock(mState->mutex);
        mState->stopped = true;
        // From inside the call itself there is nothing to wait for: it ends after this returns.
        if (!mState->calling || mState->callingThread != GetCurrentThreadId())
            mState->callEnded.wait(lock, [this] { return !mState->calling; });
        if (!mState->calling)
            function.swap(mState->function);
    }
}

}  // namespace zelcore::threads
