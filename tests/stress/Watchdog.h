#pragma once

// Ends the process when the main thread makes no progress in time: a hang is a finding, and the
// main thread that hangs cannot report it.
//
//     Watchdog watchdog(std::chrono::seconds(120), [](const std::string& what) { ... });
//     watchdog.Progress("the first life");   // what runs now, and its time starts

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace zelaudiodevice::stress {

class Watchdog {
public:
    /// Prints why the process ends, given the name of what ran; on the watchdog's own thread.
    using Report = std::function<void(const std::string& what)>;

    /// Unarmed until the first Progress.
    Watchdog(std::chrono::seconds limit, Report hung)
        : mLimit(limit), mHung(std::move(hung)), mThread([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard guard(mLock);
            mQuit = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    /// `what` runs now: the process ends unless the next Progress or Disarm comes within the limit.
    void Progress(std::string what)
    {
        const std::lock_guard guard(mLock);
        mWhat = std::move(what);
        mDeadline = std::chrono::steady_clock::now() + mLimit;
        mArmed = true;
        mChanged.notify_all();
    }
    void Disarm()
    {
        const std::lock_guard guard(mLock);
        mArmed = false;
    }

private:
    void Watch()
    {
        std::unique_lock lock(mLock);
        while (!mQuit) {
            if (!mArmed) {
                mChanged.wait(lock);
                continue;
            }
            if (mChanged.wait_until(lock, mDeadline) == std::cv_status::timeout && mArmed &&
                std::chrono::steady_clock::now() >= mDeadline) {
                mHung(mWhat);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::chrono::seconds mLimit;
    const Report mHung;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::string mWhat;
    std::chrono::steady_clock::time_point mDeadline;
    bool mArmed = false;
    bool mQuit = false;
    std::thread mThread;  // last: it starts once the rest is made
};

}  // namespace zelaudiodevice::stress
