// Thread message queues: made on demand, posted to across threads, filtered, quit, and waited on.
#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

// Checks how a thread's message queue comes into being and how posting, peeking, getting and
// waiting act on it. The fixture drains the queue before and after each test, which both creates
// it and keeps messages of one test from reaching the next on the same thread. Helper threads post
// to the test's thread or own a queue themselves, and report through their exit code, read with
// FinishThread.
constexpr UINT kFirst = WM_APP + 1;
constexpr UINT kSecond = WM_APP + 5;

/// The calling thread's queue, made and emptied.
class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { DrainQueue(); }
    void TearDown() override { DrainQueue(); }

    static void PostToSelf(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam));
    }
};

TEST_F(MessageQueueTest, AThreadHasNoQueueUntilItAsksForOne)
{
    // Three events fix the order: the thread runs without a queue, the test's first post fails,
    // the thread makes its queue, and only then does the second post follow.
    const Handle started = MakeEvent(true);
    const Handle ask = MakeEvent(true);
    const Handle asked = MakeEvent(true);
    MSG received{};
    DWORD threadId = 0;
    const Handle thread = StartThread(
        [&] {
            SetEvent(started.Get());
            WaitForSingleObject(ask.Get(), kPatience);
            MSG peeked;
            // Peeking creates the queue even when there is nothing to see; PM_NOREMOVE leaves it
            // untouched.
            PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE);
            SetEvent(asked.Get());
            // Writes to the test's `received`, which the test reads only after FinishThread.
            return static_cast<DWORD>(GetMessageW(&received, nullptr, 0, 0));
        },
        0, &threadId);
    ASSERT_EQ(WaitForSingleObject(started.Get(), kPatience), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(threadId, kFirst, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    SetEvent(ask.Get());
    ASSERT_EQ(WaitForSingleObject(asked.Get(), kPatience), WAIT_OBJECT_0);
    ASSERT_TRUE(PostThreadMessageW(threadId, kFirst, 7, 8));
    EXPECT_EQ(FinishThread(thread), static_cast<DWORD>(TRUE));
    EXPECT_EQ(received.message, kFirst);
    EXPECT_EQ(received.wParam, 7u);
    EXPECT_EQ(received.lParam, 8);
    // A message posted to a thread belongs to no window.
    EXPECT_EQ(received.hwnd, nullptr);
}

TEST_F(MessageQueueTest, PostingToAThreadThatEndedFails)
{
    DWORD threadId = 0;
    const Handle thread = StartThread(
        [] {
            // Gives the thread a queue, so the failure below comes from its end and not from a
            // missing queue.
            DrainQueue();
            return 0u;
        },
        0, &threadId);
    ASSERT_EQ(FinishThread(thread), 0u);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(threadId, kFirst, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(MessageQueueTest, AFilterPicksByRangeAndNoRemoveLeavesTheMessage)
{
    PostToSelf(kFirst);
    PostToSelf(kSecond);
    MSG message{};
    // The lower and upper bound are equal, so only kSecond matches, although kFirst was posted
    // earlier.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, kSecond, kSecond, PM_NOREMOVE));
    EXPECT_EQ(message.message, kSecond);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, kSecond, kSecond, PM_REMOVE));
    EXPECT_EQ(message.message, kSecond) << "still there after PM_NOREMOVE";
    EXPECT_FALSE(PeekMessageW(&message, nullptr, kSecond, kSecond, PM_REMOVE));

    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, kFirst);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, GetMessageAnswersZeroForTheQuitAfterThePostedMessages)
{
    constexpr int kQuitCode = 9;
    // The quit is requested first but delivered last: WM_QUIT appears only once no posted message
    // is left.
    PostQuitMessage(kQuitCode);
    PostToSelf(kFirst);
    MSG message{};
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, kFirst);
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(kQuitCode));
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "the quit comes once";
}

TEST_F(MessageQueueTest, GetMessageWaitsForAMessageFromAnotherThread)
{
    const DWORD self = GetCurrentThreadId();
    // The id is captured by value beforehand; asked for inside the lambda, it would name the
    // poster's own thread.
    const Handle poster = StartThread([=] { return PostThreadMessageW(self, kSecond, 3, 0) ? 0u : GetLastError(); });
    MSG message{};
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, kSecond);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(FinishThread(poster), 0u);
}

TEST_F(MessageQueueTest, MsgWaitEndsOnAnObjectBeforeAMessage)
{
    const Handle event = MakeEvent(true);
    const HANDLE objects[] = {event.Get()};
    const DWORD self = GetCurrentThreadId();
    const Handle poster = StartThread([=] { return PostThreadMessageW(self, kFirst, 0, 0) ? 0u : GetLastError(); });
    // With one object, index 0 stands for the event and index 1, the object count, for a message.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, FALSE, kPatience, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(FinishThread(poster), 0u);

    SetEvent(event.Get());
    // kFirst was never removed, yet the signaled event is what gets reported.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
}

TEST_F(MessageQueueTest, MsgWaitIgnoresMessagesTheThreadHasAlreadySeen)
{
    PostToSelf(kFirst);
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    // Without objects, WAIT_OBJECT_0 itself would announce a message. The timeout of 0 makes this
    // a check and not a wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT)
        << "the message waiting in the queue is no longer new";
    PostToSelf(kSecond);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace zelwin32::test
