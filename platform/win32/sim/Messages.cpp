// Message queues: posting, sending across threads, retrieving and dispatching.
//
// A thread has no queue until it calls a function that needs one. Messages sent to a window of
// another thread wait in the owner's queue until the owner looks at it (PeekMessageW,
// GetMessageW, or its own SendMessageW waiting for a reply); the sender blocks until then.
#include <algorithm>

#include "Calls.h"
#include "Machine.h"

namespace zelwin32::sim {

namespace {

// Windows refuses to post beyond this many messages waiting in one queue.
constexpr std::size_t kPostedMessageLimit = 10000;

constexpr DWORD kPostedBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;

// A window filter that asks only for messages posted to the thread itself.
HWND ThreadMessagesOnly()
{
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
}

struct Filter {
    HWND window;
    UINT first;
    UINT last;

    bool AllMessages() const { return first == 0 && last == 0; }

    bool Matches(const MSG& message) const
    {
        if (window == ThreadMessagesOnly()) {
            if (message.hwnd != nullptr)
                return false;
        } else if (window != nullptr && !IsSelfOrDescendantLocked(message.hwnd, window)) {
            return false;
        }
        // WM_QUIT passes every range.
        return AllMessages() || message.message == WM_QUIT || (message.message >= first && message.message <= last);
    }
};

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG made{};
    made.hwnd = window;
    made.message = message;
    made.wParam = wParam;
    made.lParam = lParam;
    made.time = TickCount();
    return made;
}

/// Posts to a thread's queue. Machine lock held.
bool PostLocked(ThreadState& thread, const MSG& message)
{
    MessageQueue& queue = *thread.queue;
    if (queue.posted.size() >= kPostedMessageLimit) {
        SetError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    queue.posted.push_back(message);
    queue.changedBits |= kPostedBits;
    thread.wake.notify_all();
    return true;
}

/// A window filter names a window of the machine, or none. Machine lock held.
bool IsValidFilterWindow(HWND window)
{
    return window == nullptr || window == ThreadMessagesOnly() || FindWindowLocked(window) != nullptr;
}

/// The common part of PeekMessageW and GetMessageW: handles the sent messages, then takes the
/// first posted message that passes the filter, then WM_QUIT. Machine lock held; may release it.
bool TakeMessage(Lock& lock, ThreadState& self, const Filter& filter, bool remove, MSG& out)
{
    DispatchSentMessages(lock, self);
    if (self.terminated.load())
        Park(lock, self);
    MessageQueue& queue = *self.queue;
    // Looking at the queue makes what is in it old for MsgWaitForMultipleObjects.
    queue.changedBits &= ~static_cast<DWORD>(QS_POSTMESSAGE);
    if (filter.AllMessages())
        queue.changedBits &= ~static_cast<DWORD>(QS_ALLPOSTMESSAGE);
    const auto found =
        std::find_if(queue.posted.begin(), queue.posted.end(), [&](const MSG& m) { return filter.Matches(m); });
    if (found != queue.posted.end()) {
        out = *found;
        if (remove)
            queue.posted.erase(found);
        return true;
    }
    // The quit that PostQuitMessage asked for is a thread message.
    if (queue.quitPosted && (filter.window == nullptr || filter.window == ThreadMessagesOnly())) {
        out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        if (remove)
            queue.quitPosted = false;
        return true;
    }
    return false;
}

LRESULT CallProcedure(Lock& lock, WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    lock.unlock();
    const LRESULT result = procedure(window, message, wParam, lParam);
    lock.lock();
    return result;
}

}  // namespace

MessageQueue& EnsureQueueLocked(const std::shared_ptr<ThreadState>& thread)
{
    if (thread->queue == nullptr) {
        thread->queue = std::make_unique<MessageQueue>();
        if (!thread->ended)
            Machine::Get().queues[thread->id] = thread;
    }
    return *thread->queue;
}

void DispatchSentMessages(Lock& lock, ThreadState& self)
{
    while (self.queue != nullptr && !self.queue->sent.empty() && !self.terminated.load()) {
        const std::shared_ptr<SentMessage> sent = self.queue->sent.front();
        self.queue->sent.pop_front();
        if (self.queue->sent.empty())
            self.queue->changedBits &= ~static_cast<DWORD>(QS_SENDMESSAGE);
        // A window destroyed since the message was sent answers 0.
        if (const std::shared_ptr<Window> window = FindWindowLocked(sent->window))
            sent->result =
                CallProcedure(lock, window->procedure, sent->window, sent->message, sent->wParam, sent->lParam);
        sent->done = true;
        sent->sender->wake.notify_all();
    }
}

void ReleaseQueueLocked(ThreadState& thread)
{
    if (thread.queue == nullptr)
        return;
    Machine::Get().queues.erase(thread.id);
    // The senders of messages this thread never handled get 0, as when a thread ends on Windows.
    for (const std::shared_ptr<SentMessage>& sent : thread.queue->sent) {
        sent->done = true;
        sent->sender->wake.notify_all();
    }
    thread.queue->sent.clear();
    thread.queue->posted.clear();
    thread.queue->quitPosted = false;
}

void PurgeWindowMessagesLocked(ThreadState& owner, HWND window)
{
    if (owner.queue == nullptr)
        return;
    std::erase_if(owner.queue->posted, [&](const MSG& message) { return message.hwnd == window; });
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    static CallSite& call = CallSite::Named("PostThreadMessageW");
    if (call.Fails())
        return FALSE;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const auto found = machine.queues.find(threadId);
    if (found == machine.queues.end()) {
        SetError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostLocked(*found->second, MakeMessage(nullptr, message, wParam, lParam)) ? TRUE : FALSE;
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    static CallSite& call = CallSite::Named("PostMessageW");
    if (call.Fails())
        return FALSE;
    Machine& machine = Machine::Get();
    if (window == nullptr) {
        // A thread message to the calling thread.
        const std::shared_ptr<ThreadState>& self = Self();
        Lock lock(machine.lock);
        EnsureQueueLocked(self);
        return PostLocked(*self, MakeMessage(nullptr, message, wParam, lParam)) ? TRUE : FALSE;
    }
    Lock lock(machine.lock);
    const std::shared_ptr<Window> target = FindWindowOrFail(window);
    if (target == nullptr)
        return FALSE;
    return PostLocked(*target->owner, MakeMessage(window, message, wParam, lParam)) ? TRUE : FALSE;
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    static CallSite& call = CallSite::Named("SendMessageW");
    if (call.Fails())
        return 0;
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    const std::shared_ptr<Window> target = FindWindowOrFail(window);
    if (target == nullptr)
        return 0;
    if (target->owner == self)
        return CallProcedure(lock, target->procedure, window, message, wParam, lParam);

    auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam, self});
    MessageQueue& queue = *target->owner->queue;
    queue.sent.push_back(sent);
    queue.changedBits |= QS_SENDMESSAGE;
    target->owner->wake.notify_all();
    // While it waits for the reply, the sender handles what is sent to it, so that two threads
    // sending to each other do not deadlock.
    EnsureQueueLocked(self);
    BlockUntil(lock, *self, Deadline{}, [&] {
        DispatchSentMessages(lock, *self);
        return sent->done;
    });
    return sent->result;
}

BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    static CallSite& call = CallSite::Named("GetMessageW");
    constexpr BOOL kFailed = -1;
    if (call.Fails())
        return kFailed;
    if (message == nullptr) {
        SetError(ERROR_NOACCESS);
        return kFailed;
    }
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    if (!IsValidFilterWindow(window)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return kFailed;
    }
    EnsureQueueLocked(self);
    const Filter filter{window, filterMin, filterMax};
    BlockUntil(lock, *self, Deadline{}, [&] { return TakeMessage(lock, *self, filter, true, *message); });
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove)
{
    static CallSite& call = CallSite::Named("PeekMessageW");
    if (call.Fails())
        return FALSE;
    if (message == nullptr) {
        SetError(ERROR_NOACCESS);
        return FALSE;
    }
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    if (!IsValidFilterWindow(window)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    EnsureQueueLocked(self);
    const Filter filter{window, filterMin, filterMax};
    return TakeMessage(lock, *self, filter, (remove & PM_REMOVE) != 0, *message) ? TRUE : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*)
{
    // Only keyboard messages are translated, and the machine has no keyboard.
    static CallSite& call = CallSite::Named("TranslateMessage");
    call.Count();
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* message)
{
    static CallSite& call = CallSite::Named("DispatchMessageW");
    if (call.Fails())
        return 0;
    if (message == nullptr) {
        SetError(ERROR_NOACCESS);
        return 0;
    }
    if (message->hwnd == nullptr)
        return 0;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<Window> window = FindWindowOrFail(message->hwnd);
    if (window == nullptr)
        return 0;
    return CallProcedure(lock, window->procedure, message->hwnd, message->message, message->wParam, message->lParam);
}

void WINAPI PostQuitMessage(int exitCode)
{
    static CallSite& call = CallSite::Named("PostQuitMessage");
    call.Count();
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    MessageQueue& queue = EnsureQueueLocked(self);
    queue.quitPosted = true;
    queue.quitCode = exitCode;
    queue.changedBits |= kPostedBits;
}
