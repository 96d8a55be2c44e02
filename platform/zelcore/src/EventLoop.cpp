// The event-loop executor rides on the owner thread's ordinary message loop: each executor has
// a message-only window of that thread, work waits in a locked queue, and one posted message
// wakes the window procedure to run it. A host's own GetMessageW/DispatchMessageW loop therefore
// serves it, as do the pumps below.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <boost/make_shared.hpp>

#include "WorkReport.h"
#include "zelcore/String.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"

namespace zelcore::threads {
namespace {

using Clock = std::chrono::steady_clock;
using Work = boost::function<void()>;

constexpr UINT kRunWorkMessage = WM_APP + 0x5A0;        // to an executor window: run the queue
constexpr UINT kDestroyWindowMessage = WM_APP + 0x5A1;  // to an executor window: shut down elsewhere
constexpr UINT kPumpMarkerMessage = WM_APP + 0x5A2;     // to the thread: where "pending" ends
constexpr auto kLongestPumpWait = std::chrono::milliseconds(10);
constexpr const char* kRunnerName = "event loop executor";

// The state of one executor. Its window holds a reference, so a message that reaches the
// window after the executor object is gone still finds valid, shut-down state.
struct Loop {
    std::mutex mutex;
    std::deque<Work> queue;      // guarded by mutex
    bool shutDown = false;       // guarded by mutex
    bool wakePosted = false;     // guarded by mutex: a kRunWorkMessage is on its way
    bool destroyPosted = false;  // guarded by mutex
    HWND window = nullptr;       // guarded by mutex; destroyed only on the owner thread
    DWORD ownerThread = 0;       // set at construction, before the executor is shared
};

using LoopHolder = std::shared_ptr<Loop>;  // what GWLP_USERDATA points to

void WakeWindow(Loop& loop, HWND window)
{
    if (window != nullptr && PostMessageW(window, kRunWorkMessage, 0, 0))
        return;
    // The wake is lost (a full queue, or a window already gone): let the next Post try again.
    std::lock_guard lock(loop.mutex);
    loop.wakePosted = false;
}

// Runs the work that was queued when the message arrived, so that work posting work does not
// starve the other messages of the thread. Work posted meanwhile gets a message of its own.
void RunQueued(Loop& loop)
{
    std::size_t count = 0;
    {
        std::lock_guard lock(loop.mutex);
        loop.wakePosted = false;
        count = loop.queue.size();
    }
    for (std::size_t index = 0; index < count; ++index) {
        Work work;
        {
            std::lock_guard lock(loop.mutex);
            if (loop.shutDown || loop.queue.empty())
                return;
            work.swap(loop.queue.front());
            loop.queue.pop_front();
        }
        RunReportingFailure(work, kRunnerName);
    }
    HWND window = nullptr;
    {
        std::lock_guard lock(loop.mutex);
        if (loop.shutDown || loop.queue.empty() || loop.wakePosted)
            return;
        loop.wakePosted = true;
        window = loop.window;
    }
    WakeWindow(loop, window);
}

void DestroyOwnWindow(Loop& loop)
{
    HWND window = nullptr;
    {
        std::lock_guard lock(loop.mutex);
        std::swap(window, loop.window);
    }
    if (window == nullptr || DestroyWindow(window))
        return;
    // A window that would not go is cut from its loop, whose holder goes now.
    delete reinterpret_cast<LoopHolder*>(SetWindowLongPtrW(window, GWLP_USERDATA, 0));
}

LRESULT CALLBACK LoopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* holder = reinterpret_cast<LoopHolder*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case kRunWorkMessage:
    case kDestroyWindowMessage: {
        if (holder == nullptr)
            return 0;
        // The work may destroy the window, and with it the holder.
        const LoopHolder loop = *holder;
        if (message == kRunWorkMessage)
            RunQueued(*loop);
        else
            DestroyOwnWindow(*loop);
        return 0;
    }
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete holder;
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window class, registered once per process at first use and unregistered when the
// library is unloaded. Its name carries the procedure's address, so that another copy of this
// library in the process never finds a class whose procedure is not its own.
class LoopWindowClass {
public:
    LoopWindowClass()
    {
        const auto address = reinterpret_cast<std::uintptr_t>(&LoopWindowProc);
        mName = utility::AsciiToUTF16("zelcore.EventLoopExecutor." + std::to_string(address));
        mInstance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = LoopWindowProc;
        windowClass.hInstance = mInstance;
        windowClass.lpszClassName = zelwin32::Wide(mName.c_str());
        mRegistered = RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }

    ~LoopWindowClass()
    {
        if (mRegistered)
            UnregisterClassW(zelwin32::Wide(mName.c_str()), mInstance);
    }

    LoopWindowClass(const LoopWindowClass&) = delete;
    LoopWindowClass& operator=(const LoopWindowClass&) = delete;

    bool IsRegistered() const noexcept { return mRegistered; }
    const WCHAR* Name() const noexcept { return zelwin32::Wide(mName.c_str()); }
    HINSTANCE Instance() const noexcept { return mInstance; }

private:
    utility::String mName;
    HINSTANCE mInstance = nullptr;
    bool mRegistered = false;
};

const LoopWindowClass& WindowClass()
{
    static const LoopWindowClass windowClass;
    return windowClass;
}

class EventLoopExecutor final : public Executor {
public:
    explicit EventLoopExecutor(bool createQueue) : mLoop(std::make_shared<Loop>())
    {
        if (createQueue) {
            MSG message;
            PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        }
        const LoopWindowClass& windowClass = WindowClass();
        if (!windowClass.IsRegistered())
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot register the event loop executor's window class");
        const HWND window = CreateWindowExW(0, windowClass.Name(), windowClass.Name(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, windowClass.Instance(), nullptr);
        if (window == nullptr)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot create the event loop executor's window");
        // The window's data was 0 before, so 0 and an error code tell that the holder was not stored.
        auto holder = std::make_unique<LoopHolder>(mLoop);
        SetLastError(ERROR_SUCCESS);
        if (SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder.get())) == 0 &&
            GetLastError() != ERROR_SUCCESS) {
            const DWORD error = GetLastError();
            DestroyWindow(window);
            throw std::system_error(static_cast<int>(error), std::system_category(),
                                    "cannot attach the event loop executor's window to its loop");
        }
        (void)holder.release();  // the window owns it now and deletes it when it goes
        mLoop->window = window;
        mLoop->ownerThread = GetCurrentThreadId();
    }

    ~EventLoopExecutor() override { Shutdown(); }

    bool Post(Work work, unsigned /*priority*/) override
    {
        HWND window = nullptr;
        {
            std::lock_guard lock(mLoop->mutex);
            if (mLoop->shutDown)
                return false;
            mLoop->queue.push_back(std::move(work));
            if (mLoop->wakePosted)
                return true;
            mLoop->wakePosted = true;
            window = mLoop->window;
        }
        WakeWindow(*mLoop, window);
        return true;
    }

    // On the owner thread the window goes at once. Elsewhere DestroyWindow would fail, so the
    // owner thread is asked to destroy it; a thread that never pumps again takes it along when
    // it ends. Either way the queue is dropped here and nothing more runs.
    void Shutdown() override
    {
        std::deque<Work> dropped;  // destroyed without the lock
        HWND postTo = nullptr;
        bool destroyHere = false;
        {
            std::lock_guard lock(mLoop->mutex);
            mLoop->shutDown = true;
            dropped.swap(mLoop->queue);
            if (GetCurrentThreadId() == mLoop->ownerThread) {
                destroyHere = true;
            } else if (mLoop->window != nullptr && !mLoop->destroyPosted) {
                mLoop->destroyPosted = true;
                postTo = mLoop->window;
            }
        }
        if (destroyHere)
            DestroyOwnWindow(*mLoop);
        else if (postTo != nullptr)
            PostMessageW(postTo, kDestroyWindowMessage, 0, 0);
    }

    bool IsShutDown() const override
    {
        std::lock_guard lock(mLoop->mutex);
        return mLoop->shutDown;
    }

private:
    const std::shared_ptr<Loop> mLoop;
};

enum class PumpResult { kNothing, kDispatched, kOwnMarker, kOtherMarker, kQuit };

// Takes and dispatches one message. A WM_QUIT is put back for the thread's own loop, and the
// pump ends; markers are taken but never dispatched.
PumpResult PumpOne(LPARAM marker)
{
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        return PumpResult::kNothing;
    if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return PumpResult::kQuit;
    }
    if (message.hwnd == nullptr && message.message == kPumpMarkerMessage)
        return message.lParam == marker ? PumpResult::kOwnMarker : PumpResult::kOtherMarker;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    return PumpResult::kDispatched;
}

bool Ask(const boost::function<bool()>& done)
{
    return !done.empty() && done();
}

}  // namespace

ExecutorPtr AdaptCurrentEventLoopAsExecutor(bool createQueue)
{
    return boost::make_shared<EventLoopExecutor>(createQueue);
}

void ProcessPendingEvents()
{
    // A marker posted behind what is queued now tells where "now" ends, so that messages posted
    // while this runs wait for the next pump. Without the marker the queue is simply emptied.
    // A marker of an enclosing pump is taken too; that pump then ends when the queue is empty.
    thread_local LPARAM lastMarker = 0;
    const LPARAM marker = ++lastMarker;
    PostThreadMessageW(GetCurrentThreadId(), kPumpMarkerMessage, 0, marker);
    for (;;) {
        const PumpResult result = PumpOne(marker);
        if (result == PumpResult::kNothing || result == PumpResult::kOwnMarker || result == PumpResult::kQuit)
            return;
    }
}

bool RunEventLoopUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs)
{
    constexpr LPARAM kNoMarker = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Ask(done))
            return true;
        for (;;) {
            const PumpResult result = PumpOne(kNoMarker);
            if (result == PumpResult::kQuit)
                return Ask(done);
            if (result == PumpResult::kNothing)
                break;
            if (result != PumpResult::kDispatched)
                continue;
            if (Ask(done))
                return true;
            if (Clock::now() >= deadline)
                return Ask(done);
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Ask(done);
        // Waits for a new message, but never so long that a condition set by another thread
        // goes unnoticed for more than the wait.
        const auto wait = std::min<Clock::duration>(deadline - now, kLongestPumpWait);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(waitMs), QS_ALLINPUT);
    }
}

void RunEventLoopFor(std::uint32_t durationMs)
{
    RunEventLoopUntil(boost::function<bool()>(), durationMs);
}

}  // namespace zelcore::threads
