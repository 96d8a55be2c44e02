#pragma once

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "zelcore/Export.h"

namespace zelcore::threads {

/// The calling thread's id, as the operating system numbers threads.
ZELCORE_API std::uint32_t GetCurrentThreadID();

/// Runs posted work in order on threads of its own choosing.
class ZELCORE_API Executor {
public:
    virtual ~Executor();

    /// Queues `work`; any thread. `priority` is kept for callers that order work by it and does
    /// not change the order here. False, with the work dropped, once the executor is shut down.
    virtual bool Post(boost::function<void()> work, unsigned priority) = 0;

    /// Refuses further work and drops what has not begun. A threaded executor returns after its
    /// threads have ended (called on one of them, it returns at once and that thread ends after
    /// the running work). Idempotent.
    virtual void Shutdown() = 0;

    virtual bool IsShutDown() const = 0;
};
using ExecutorPtr = boost::shared_ptr<Executor>;

/// An executor over threads of its own, which can also run work after a delay.
class ZELCORE_API ThreadedExecutor : public Executor {
public:
    /// Queues `work` to run no earlier than `delayMs` from now; any thread.
    virtual bool PostDelayed(boost::function<void()> work, std::uint32_t delayMs) = 0;
};
using ThreadedExecutorPtr = boost::shared_ptr<ThreadedExecutor>;

/// Makes the calling thread's event loop an executor: work posted to it, from any thread, runs
/// on this thread inside its ordinary message loop (GetMessageW and DispatchMessageW, or the
/// pumps below). With `createQueue`, the thread's message queue is made now, so that work posted
/// before the loop first runs is kept. Work still queued at Shutdown, or when the executor is
/// destroyed, never runs.
ZELCORE_API ExecutorPtr AdaptCurrentEventLoopAsExecutor(bool createQueue);

/// An executor with `threadCount` threads of its own named `name`, at the Windows thread
/// priority `priority`. `onStart` and `onEnd`, when set, run on each thread first and last.
ZELCORE_API ThreadedExecutorPtr CreateAsyncThreadedExecutor(const std::string& name, int threadCount, int priority,
                                                            boost::function<void()> onStart,
                                                            boost::function<void()> onEnd);

/// Calls a function on an executor every period, the first time one period after construction.
/// The destructor (any thread but the executor's) returns when no call is running or will begin.
class ZELCORE_API RepeatDelayFunction {
public:
    RepeatDelayFunction(ThreadedExecutorPtr executor, boost::function<void()> function, std::uint32_t periodMs);
    ~RepeatDelayFunction();
    RepeatDelayFunction(const RepeatDelayFunction&) = delete;
    RepeatDelayFunction& operator=(const RepeatDelayFunction&) = delete;

private:
    struct State;
    boost::shared_ptr<State> mState;
};

/// Pumps of the calling thread's event loop, for hosts and tests that have no loop of their own.
/// Each dispatches messages of any window of the thread and runs posted executor work.

/// Runs what is queued now and returns.
ZELCORE_API void ProcessPendingEvents();

/// Runs the loop until `done` answers true (asked after every message and at least every 10 ms)
/// or `timeoutMs` has passed; answers `done`'s last answer.
ZELCORE_API bool RunEventLoopUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs);

/// Runs the loop for `durationMs`.
ZELCORE_API void RunEventLoopFor(std::uint32_t durationMs);

}  // namespace zelcore::threads
