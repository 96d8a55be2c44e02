// Window classes and message-only windows: creation, user data, posting, sending across
// threads, dispatching and destruction.
#include <algorithm>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

// Follows messages from creation, sending or posting to the window procedure and checks what
// arrives, in which order and on which thread. The fixture registers a fresh class for each test,
// and its procedure records each message in one shared log before handling it. Tests then compare
// the log with the results of the calls. A window belongs to the thread that made it: its messages
// run there, and messages sent from another thread are handled only while the owner pumps. Set-up
// therefore clears the log and the queue, and tear-down destroys windows before it unregisters
// their class.
constexpr UINT kDouble = WM_APP + 1;  // the procedure answers twice wParam
constexpr UINT kMarker = WM_APP + 2;

// One call of the window procedure. The window is kept as a plain handle value, so an entry can
// still be compared after the window is gone. `createParams` is null for messages other than the
// two creation ones.
struct Delivery {
    HWND window;
    UINT message;
    DWORD threadId;
    LPVOID createParams;  // for WM_NCCREATE and WM_CREATE
};

/// What the test window procedure saw, from whichever thread it ran on.
class DeliveryLog {
public:
    void Add(const Delivery& delivery)
    {
        std::lock_guard guard(mLock);
        mDeliveries.push_back(delivery);
    }
    void Clear()
    {
        std::lock_guard guard(mLock);
        mDeliveries.clear();
    }
    /// The messages of the window among `interesting`, in the order they came.
    std::vector<UINT> Messages(HWND window, const std::vector<UINT>& interesting) const
    {
        std::lock_guard guard(mLock);
        std::vector<UINT> seen;
        for (const Delivery& d : mDeliveries)
            if (d.window == window && std::find(interesting.begin(), interesting.end(), d.message) != interesting.end())
                seen.push_back(d.message);
        return seen;
    }
    // Returns copies, so callers can walk through the result without the lock while further
    // messages are recorded.
    std::vector<Delivery> Of(UINT message) const
    {
        std::lock_guard guard(mLock);
        std::vector<Delivery> found;
        std::copy_if(mDeliveries.begin(), mDeliveries.end(), std::back_inserter(found),
                     [&](const Delivery& d) { return d.message == message; });
        return found;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mLock;
    std::vector<Delivery> mDeliveries;
};

DeliveryLog& Log()
{
    // Made on first use and shared by all tests of the process, because a window procedure has no
    // parameter through which a test could pass its own log.
    static DeliveryLog log;
    return log;
}

LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LPVOID createParams = nullptr;
    // Only for these two messages does lParam point to a CREATESTRUCTW; for others it may be any
    // number and must not be read through.
    if (message == WM_NCCREATE || message == WM_CREATE)
        createParams = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
    // Recorded before handling, since handling can cause nested calls. The default answer to
    // WM_CLOSE destroys the window from inside the call, and recording afterwards would list
    // WM_DESTROY before WM_CLOSE.
    Log().Add({window, message, GetCurrentThreadId(), createParams});
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(createParams));
        // The default handling returns TRUE here; an answer of FALSE would make the creation fail.
        return DefWindowProcW(window, message, wParam, lParam);
    case kDouble:
        return static_cast<LRESULT>(wParam * 2);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

/// A registered window class of its own; windows made by MakeWindow are destroyed at the end.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log().Clear();
        // The queue belongs to the thread, not to the test, so messages left by an earlier test
        // would otherwise turn up in this one.
        DrainQueue();
        mClassName = UniqueName("zelwin32-test-class");
        WNDCLASSEXW windowClass{};
        // Windows checks this size to recognise the structure, and registration fails without it.
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = Wide(mClassName.c_str());
        mAtom = RegisterClassExW(&windowClass);
        // A failure here skips the test's body, but TearDown still runs.
        ASSERT_NE(mAtom, 0);
    }
    void TearDown() override
    {
        // Windows go first because a class with a living window cannot be unregistered. IsWindow
        // passes over those that a test, or the end of their thread, has already destroyed.
        for (HWND window : mWindows)
            if (IsWindow(window))
                DestroyWindow(window);
        DrainQueue();
        // The result is not checked, as a test may have unregistered the class itself.
        UnregisterClassW(Wide(mClassName.c_str()), GetModuleHandleW(nullptr));
    }

    // Makes a message-only window of the fixture's class, owned by the calling thread, and notes
    // it for TearDown. `parameter` reaches the procedure as lpCreateParams. Gives null on failure
    // and then notes nothing.
    HWND MakeWindow(LPVOID parameter = nullptr)
    {
        const HWND window = CreateWindowExW(0, Wide(mClassName.c_str()), Wide(u"zelwin32 test window"), 0, 0, 0, 0, 0,
                                            HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), parameter);
        if (window != nullptr)
            mWindows.push_back(window);
        return window;
    }

    std::u16string mClassName;
    ATOM mAtom = 0;
    std::vector<HWND> mWindows;
};

TEST_F(WindowTest, AMessageOnlyWindowGetsItsCreateParametersFirstAndKeepsItsUserData)
{
    int marker = 0;
    // The address of `marker` goes through CreateWindowExW into WM_NCCREATE, where the procedure
    // stores it as user data. The checks below find it at both ends.
    const HWND window = MakeWindow(&marker);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(Log().Messages(window, {WM_NCCREATE, WM_CREATE}), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    for (const Delivery& d : Log().Of(WM_NCCREATE))
        EXPECT_EQ(d.createParams, &marker);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    // The call returns the value it replaces, so this shows the old pointer and leaves 0 behind
    // for the next step.
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 0), reinterpret_cast<LONG_PTR>(&marker));
    // A previous value of 0 reads like a failure, so a success leaves the last error alone.
    constexpr DWORD kSentinel = 4321;
    SetLastError(kSentinel);
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 5), 0);
    EXPECT_EQ(GetLastError(), kSentinel);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 5);
}

TEST_F(WindowTest, DestroyingSendsDestroyThenNcDestroyAndInvalidatesTheHandle)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(Log().Messages(window, {WM_DESTROY, WM_NCDESTROY}), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));

    // From here on the handle is stale, and every call that is given it must fail.
    EXPECT_FALSE(DestroyWindow(window));
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(window, kMarker, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, ClassesAreKnownByNameOrAtomAndOutliveNoWindow)
{
    // The same name is registered a second time from the same module, and the refusal must leave
    // the first registration in place for the rest of the test.
    WNDCLASSEXW again{};
    again.cbSize = sizeof again;
    again.lpfnWndProc = RecordingProcedure;
    again.lpszClassName = Wide(mClassName.c_str());
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    const std::u16string unknown = UniqueName("zelwin32-no-such-class");
    EXPECT_EQ(
        CreateWindowExW(0, Wide(unknown.c_str()), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
        nullptr);

    // Made directly and not through MakeWindow, because it names the class by its atom. It is not
    // in mWindows, so the test destroys it itself.
    const HWND byAtom = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(mAtom), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, nullptr, nullptr);
    ASSERT_NE(byAtom, nullptr);
    EXPECT_FALSE(UnregisterClassW(MAKEINTATOM(mAtom), nullptr)) << "a window of the class is alive";
    ASSERT_TRUE(DestroyWindow(byAtom));
    // The same call that was refused above succeeds once the last window is gone. After it the
    // name is unknown too, since atom and name stand for one class.
    EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(mAtom), nullptr));
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassW(Wide(mClassName.c_str()), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(WindowTest, DispatchCallsTheProcedureAndDestroyDropsTheWindowsQueuedMessages)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageW(window, kDouble, 21, 0));
    MSG message{};
    // Using kDouble as both ends of the filter takes out that message alone and leaves anything
    // else queued.
    ASSERT_TRUE(PeekMessageW(&message, window, kDouble, kDouble, PM_REMOVE));
    EXPECT_EQ(message.hwnd, window);
    // DispatchMessageW hands back the procedure's own result: 21 * 2 = 42.
    EXPECT_EQ(DispatchMessageW(&message), 42);

    ASSERT_TRUE(PostMessageW(window, kDouble, 1, 0));
    ASSERT_TRUE(PostMessageW(window, kDouble, 2, 0));
    // Posted to the thread and not to a window, so it has no window whose destruction could remove
    // it.
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0));
    ASSERT_TRUE(DestroyWindow(window));
    std::vector<MSG> left;
    // Messages are collected without being dispatched. Of the three posted, the window's two must
    // be gone and the thread's one left.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        left.push_back(message);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].message, kMarker);
}

TEST_F(WindowTest, SendMessageOnTheOwnerThreadCallsTheProcedureAtOnce)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // No queue is pumped here: on the owner's thread the send is a direct call, and 4 * 2 = 8
    // comes straight back.
    EXPECT_EQ(SendMessageW(window, kDouble, 4, 0), 8);
    const std::vector<Delivery> deliveries = Log().Of(kDouble);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].threadId, GetCurrentThreadId());
}

TEST_F(WindowTest, SendMessageFromAnotherThreadRunsOnTheOwnerWhileItPumps)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // The sender blocks inside SendMessageW until this thread has run the procedure, so calling
    // FinishThread at once would leave the two waiting for each other until it gave up.
    const Handle sender = StartThread([=] { return static_cast<DWORD>(SendMessageW(window, kDouble, 50, 0)); });
    const HANDLE objects[] = {sender.Get()};
    DWORD woke = WAIT_TIMEOUT;
    do {
        woke = MsgWaitForMultipleObjects(1, objects, FALSE, kPatience, QS_ALLINPUT);
        MSG message;
        // PeekMessageW runs messages sent from other threads inside the call and does not return
        // them. It must therefore be called even if the queue holds nothing to dispatch.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    } while (woke == WAIT_OBJECT_0 + 1);
    ASSERT_EQ(woke, WAIT_OBJECT_0) << "the sender ended";
    EXPECT_EQ(FinishThread(sender), 100u);
    const std::vector<Delivery> deliveries = Log().Of(kDouble);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].threadId, GetCurrentThreadId());
}

TEST_F(WindowTest, APostFromAnotherThreadArrivesInTheOwnersQueue)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    const Handle poster = StartThread([=] { return PostMessageW(window, kDouble, 6, 0) ? 0u : GetLastError(); });
    MSG message{};
    // Blocks until the post arrives, so the poster need not be waited for first. The result is
    // compared with TRUE because GetMessageW can also return -1 for an error, which a plain truth
    // test would accept.
    ASSERT_EQ(GetMessageW(&message, window, 0, 0), TRUE);
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.message, kDouble);
    EXPECT_EQ(DispatchMessageW(&message), 12);
    EXPECT_EQ(FinishThread(poster), 0u);
}

TEST_F(WindowTest, OnlyTheOwnerThreadMayDestroyAWindow)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // The refusal's error is read on the calling thread and returned as the exit code, where
    // ERROR_SUCCESS would mean that the window was destroyed.
    const Handle other = StartThread([=] { return DestroyWindow(window) ? ERROR_SUCCESS : GetLastError(); });
    EXPECT_EQ(FinishThread(other), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(window));
    // The refusal must come before any effect: the window has not even been told that it is going.
    EXPECT_TRUE(Log().Messages(window, {WM_DESTROY, WM_NCDESTROY}).empty());
}

TEST_F(WindowTest, DefWindowProcDestroysAWindowOnClose)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // The whole chain runs inside this call: the procedure passes WM_CLOSE to DefWindowProcW,
    // which destroys the window, which sends the other two messages.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(Log().Messages(window, {WM_CLOSE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WindowTest, AWindowGoesWithTheThreadThatMadeIt)
{
    HWND made = nullptr;
    const Handle maker = StartThread([&] {
        // The window belongs to the maker thread, which ends without destroying it. `made` and
        // mWindows are touched by this thread again only after FinishThread has seen that end.
        made = MakeWindow();
        return made != nullptr ? 0u : GetLastError();
    });
    ASSERT_EQ(FinishThread(maker), 0u);
    EXPECT_FALSE(IsWindow(made));
}

}  // namespace
}  // namespace zelwin32::test
