// Waiting for conditions that other threads bring about, always with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zelcoretest {

/// Long enough for a loaded machine (and Wine); a wait that reaches it means the condition
/// never came true.
constexpr auto kPatience = std::chrono::seconds(20);

/// A counter that one thread raises and another waits on.
class Counter {
public:
    // Notifies under the lock: a waiter that returns may destroy the counter at once.
    void Add(int amount = 1)
    {
        std::lock_guard lock(mMutex);
        mValue += amount;
        mChanged.notify_all();
    }

    int Value() const
    {
        std::lock_guard lock(mMutex);
        return mValue;
    }

    /// Answers whether the value reached `target` before the deadline.
    bool WaitFor(int target, std::chrono::steady_clock::duration patience = kPatience) const
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, patience, [&] { return mValue >= target; });
    }

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    int mValue = 0;
};

/// Polls `condition` until it holds or the deadline passes; for states that have no signal.
inline bool PollUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zelcoretest
