#pragma once

#include <atomic>
#include <cstdint>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace zelaudiodevice {

/// Idle ticks: a background thread posts one tick per period to the main thread's event loop,
/// where the idle signal fires. At most one tick is pending at any time, however long the main
/// thread is busy.
namespace IdleTimeBroadcaster {

/// Starts the broadcaster on the calling (main) thread, whose event loop receives the ticks.
/// A second Initialize without Terminate is a contract failure.
void Initialize(unsigned periodMs);

/// Stops the broadcaster; a tick that was posted and not yet delivered never runs. Does nothing
/// when the broadcaster is not running. Main thread.
void Terminate();

/// The idle signal; its slots run on the main thread. A contract failure when the broadcaster is
/// not running.
boost::signals2::signal<void()>& GetIdleSignal();

}  // namespace IdleTimeBroadcaster

/// A one-shot timer polled on idle ticks: it fires once, on the first tick at or after its
/// deadline. Construction, SetTimeout, GetSignal, the expiry and destruction belong to the main
/// thread; Start may be called from any thread, audio threads included, and then neither
/// allocates nor waits once SetTimeout has connected the timer to the idle signal.
class IdleCountdownTimer {
public:
    IdleCountdownTimer();
    ~IdleCountdownTimer();
    IdleCountdownTimer(const IdleCountdownTimer&) = delete;
    IdleCountdownTimer& operator=(const IdleCountdownTimer&) = delete;

    /// Sets the countdown length and connects the timer to the idle signal (the broadcaster must
    /// be running). Main thread, before the first Start.
    void SetTimeout(int milliseconds);

    /// The expiry signal, fired on the main thread.
    boost::signals2::signal<void()>& GetSignal() { return mSignal; }

    /// Arms the timer, or moves the deadline of a running one: repeated starts postpone the
    /// expiry. A start made by the expiry handler itself is lost; a start from another thread
    /// while the handler runs arms the timer again. Once the timer is connected it touches only
    /// atomics, so it never waits for the idle signal's lock, which the main thread takes while
    /// it fires the signal and while timers connect and disconnect.
    void Start();

    /// The idle-signal slot. Main thread.
    void OnIdle();

private:
    static std::int64_t NowMicros();
    void Connect();

    // The deadline in microseconds of the monotonic clock; written by Start.
    std::atomic<std::int64_t> mDeadline{0};
    // Bit 0: running. The bits above count the starts that armed the timer, so that the expiry
    // can tell whether another thread armed it again while the handler ran.
    std::atomic<std::uint64_t> mState{0};
    boost::signals2::signal<void()> mSignal;
    std::atomic<int> mTimeout{0};
    // The thread running the expiry handler, 0 when none.
    std::atomic<std::uint32_t> mFiringThread{0};
    boost::signals2::scoped_connection mConnection;
    // The broadcaster's lifetime that mConnection belongs to (see Connect); written on the main
    // thread, compared by Start on any thread.
    std::atomic<std::uint32_t> mConnectedLifetime{0};
};

}  // namespace zelaudiodevice
