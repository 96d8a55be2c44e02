// The simulated machine's own side: its control interface (open counts, planted faults, call
// counts) and behaviour that only the simulation can show.
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::test {
namespace {

using sim::CountOpen;

/// Polls the machine until `condition` holds; false when it never did in time.
bool WaitUntil(const std::function<bool()>& condition)
{
    // The limit is fixed once, in milliseconds. The condition runs on the calling thread, at least
    // once and then over and over, so it should be quick and free of side effects.
    const ULONGLONG deadline = GetTickCount64() + kPatience;
    while (!condition()) {
        // The clock is read only after the condition has failed, so a condition that already holds
        // succeeds however late it is.
        if (GetTickCount64() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/// Leaves no fault behind for the next test.
class SimulationTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, when a test has left early with its fault still planted. It
    // does not stop the recording of call places; tests that start one stop it themselves.
    void TearDown() override { sim::ClearFaults(); }
};

// The default handling lets window creation go through; a procedure that answered 0 to WM_NCCREATE
// would stop it.
LRESULT CALLBACK PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Returns 0 on failure. The instance stays null, and the tests unregister with a null instance to
// match. They do so themselves, after the last window of the class is gone.
ATOM RegisterPlainClass(const std::u16string& name)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = PlainProcedure;
    windowClass.lpszClassName = Wide(name.c_str());
    return RegisterClassExW(&windowClass);
}

// HWND_MESSAGE makes a window that is not shown and serves for messages alone. On failure null
// comes back with the last error untouched, which the callers read. The caller destroys the
// window.
HWND MakeMessageWindow(const std::u16string& className)
{
    return CreateWindowExW(0, Wide(className.c_str()), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST_F(SimulationTest, OpenCountsFollowHandlesThreadsAndWindows)
{
    // Counts cover the whole process, so each check compares with this snapshot, not with fixed
    // numbers.
    const sim::OpenCounts before = CountOpen();
    const std::u16string className = UniqueName("zelwin32-sim-class");
    ASSERT_NE(RegisterPlainClass(className), 0);
    {
        const Handle event = MakeEvent(true);
        const Handle go = MakeEvent(true);
        // The thread blocks on go so that it is certain to be live while it is counted. It refers
        // to go by reference and so must end before this block does.
        const Handle thread = StartThread([&] { return WaitForSingleObject(go.Get(), kPatience); });
        const HWND window = MakeMessageWindow(className);
        ASSERT_NE(window, nullptr);
        // The three are event, go and the thread's own handle.
        EXPECT_EQ(CountOpen().handles, before.handles + 3);
        EXPECT_EQ(CountOpen().threads, before.threads + 1);
        EXPECT_EQ(CountOpen().windows, before.windows + 1);

        SetEvent(go.Get());
        ASSERT_EQ(FinishThread(thread), WAIT_OBJECT_0);
        EXPECT_EQ(CountOpen().threads, before.threads) << "an ended thread is not live, though its handle is open";
        EXPECT_EQ(CountOpen().handles, before.handles + 3);
        DestroyWindow(window);
        EXPECT_EQ(CountOpen().windows, before.windows);
    }
    // The three Handle objects closed theirs when the block ended.
    EXPECT_EQ(CountOpen().handles, before.handles);
    UnregisterClassW(Wide(className.c_str()), nullptr);
}

// Each fallible call, made to fail once by name: its failure result and the planted error; the
// call after it works again.
TEST_F(SimulationTest, APlantedFaultFailsTheNthCallOnceWithItsError)
{
    constexpr DWORD kPlanted = 0x2BAD;
    // A call's last error when it answered failure, nothing when it worked.
    using Outcome = std::optional<DWORD>;
    // The argument is evaluated first, so the error is read right after the call that set it. A
    // temporary Handle in the argument lives until the whole expression is done, so its closing
    // cannot disturb the error.
    auto failureIf = [](bool failed) { return failed ? Outcome(GetLastError()) : std::nullopt; };
    struct Case {
        // The name must be the one the call goes by in the machine, and each entry must make that
        // call exactly once per run, or the count to the second call slips.
        const char* function;
        std::function<Outcome()> call;
    };
    // Class and event are made before any fault is planted, so their own calls use up none. The
    // entries below hold both by reference.
    const std::u16string className = UniqueName("zelwin32-sim-fault-class");
    ASSERT_NE(RegisterPlainClass(className), 0);
    const Handle event = MakeEvent(true, true);
    const Case cases[] = {
        {"CreateEventW", [&] { return failureIf(!Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr))); }},
        {"CreateMutexW", [&] { return failureIf(!Handle(CreateMutexW(nullptr, FALSE, nullptr))); }},
        {"SetEvent", [&] { return failureIf(!SetEvent(event.Get())); }},
        {"WaitForSingleObject", [&] { return failureIf(WaitForSingleObject(event.Get(), 0) == WAIT_FAILED); }},
        {"CreateThread", [&] { return failureIf(!StartThread([] { return 0u; })); }},
        {"PostThreadMessageW",
         [&] {
             // Emptied before, so that leftovers play no part, and after, to take out the message
             // just posted. The outcome is fixed before the second drain, which may change the
             // last error.
             DrainQueue();
             const Outcome outcome = failureIf(!PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
             DrainQueue();
             return outcome;
         }},
        {"CreateWindowExW",
         [&] {
             const HWND window = MakeMessageWindow(className);
             // Taken before DestroyWindow, which in the failing round gets a null window and sets
             // an error of its own.
             const Outcome outcome = failureIf(window == nullptr);
             DestroyWindow(window);
             return outcome;
         }},
        {"CreateFileW",
         [&] {
             const char16_t* name = u"zelwin32-sim-fault.bin";
             Outcome outcome;
             {
                 const Handle file(
                     CreateFileW(Wide(name), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
                 outcome = failureIf(!file);
             }
             // Closed first: a file opened without delete sharing cannot be deleted.
             DeleteFileW(Wide(name));
             return outcome;
         }},
    };
    for (const Case& c : cases) {
        // The 2 counts from this planting, whatever ran earlier. So run 1 works, run 2 fails with
        // 0x2BAD and run 3 works, which leaves no fault over for the next entry.
        sim::FailCall(c.function, 2, kPlanted);
        EXPECT_EQ(c.call(), std::nullopt) << c.function << ": the first call is not the second";
        EXPECT_EQ(c.call(), Outcome(kPlanted)) << c.function;
        EXPECT_EQ(c.call(), std::nullopt) << c.function << ": a fault fails one call only";
    }
    UnregisterClassW(Wide(className.c_str()), nullptr);
}

// Each makes an event from a call place of its own: not inlined, and no tail call.
[[gnu::noinline]] Handle EventFromFirstPlace()
{
    // Holding the handle in a local leaves work to do after the call, so the call returns into
    // this function and the place lies here.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event;
}

// The FALSE for manual reset also keeps this body different from the first one's; a linker may
// fold identical functions into one, and both places would then share an address.
[[gnu::noinline]] Handle EventFromSecondPlace()
{
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return event;
}

// Keeps the order of the machine's list, on which the tests rely when they index the result.
std::vector<sim::CallPlace> PlacesOf(const std::string& function)
{
    std::vector<sim::CallPlace> places;
    for (const sim::CallPlace& place : sim::RecordedCallPlaces())
        if (place.function == function)
            places.push_back(place);
    return places;
}

TEST_F(SimulationTest, EachCallPlaceIsListedOnceFromAnyThread)
{
    sim::RecordCallPlaces(true);
    // Volatile, so the compiler cannot build on the number being three. Three calls from one place
    // must still give one entry.
    volatile int repeats = 3;
    for (int i = 0; i < repeats; ++i)
        EXPECT_TRUE(EventFromFirstPlace());
    // The second place is called on another thread; exit code 0 means that it got its event.
    EXPECT_EQ(FinishThread(StartThread([] { return EventFromSecondPlace() ? 0u : 1u; })), 0u);
    WAVEOUTCAPSW caps{};
    waveOutGetDevCapsW(0, &caps, sizeof caps);  // through a helper of the machine
    sim::RecordCallPlaces(false);
    EventFromFirstPlace();  // not recording

    const std::vector<sim::CallPlace> events = PlacesOf("CreateEventW");
    // Four recorded calls, three from the first place and one from the second, make two entries.
    // The list stays readable after recording has stopped.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].address, events[1].address);
    const std::vector<sim::CallPlace> capsPlaces = PlacesOf("waveOutGetDevCapsW");
    ASSERT_EQ(capsPlaces.size(), 1u);
    // Every place is in this program, whichever thread and helper of the machine it came through.
    for (const sim::CallPlace& place : {events[0], events[1], capsPlaces[0]}) {
        EXPECT_EQ(place.module, events[0].module);
        EXPECT_FALSE(place.module.empty());
        // The offset counts from where the module is loaded, the address from zero, so the offset
        // is the smaller.
        EXPECT_LT(place.offset, place.address);
    }
    sim::RecordCallPlaces(true);
    EXPECT_TRUE(sim::RecordedCallPlaces().empty()) << "starting again forgets the places";
    sim::RecordCallPlaces(false);
}

TEST_F(SimulationTest, AFaultPlantedAtAPlaceFailsOnlyTheNextCallFromThere)
{
    // A trial run to learn the addresses. The first place is called first, and the code below
    // takes places[0] for it and places[1] for the second.
    sim::RecordCallPlaces(true);
    EventFromFirstPlace();
    EventFromSecondPlace();
    sim::RecordCallPlaces(false);
    const std::vector<sim::CallPlace> places = PlacesOf("CreateEventW");
    ASSERT_EQ(places.size(), 2u);

    constexpr DWORD kPlanted = ERROR_INVALID_HANDLE;
    // A running total, so the test looks at its growth.
    const std::size_t fired = sim::FiredFaults();
    sim::FailCallAt("CreateEventW", places[1].address, kPlanted);
    // A call from the other place must neither fail nor use up the fault.
    EXPECT_TRUE(EventFromFirstPlace());
    EXPECT_EQ(sim::FiredFaults(), fired);
    SetLastError(0);
    EXPECT_FALSE(EventFromSecondPlace());
    // Read after the empty Handle returned above has been destroyed, so an empty Handle must leave
    // the last error alone.
    EXPECT_EQ(GetLastError(), kPlanted);
    EXPECT_EQ(sim::FiredFaults(), fired + 1);
    EXPECT_TRUE(EventFromSecondPlace()) << "a fault fails one call only";

    sim::FailCallAt("CreateEventW", places[0].address, kPlanted);
    sim::ClearFaults();
    EXPECT_TRUE(EventFromFirstPlace()) << "ClearFaults removes faults planted at places";
}

TEST_F(SimulationTest, ClearFaultsRemovesWhatWasPlanted)
{
    sim::FailCall("CreateEventW");
    sim::ClearFaults();
    const Handle event = MakeEvent(true);
    EXPECT_TRUE(event);
}

TEST_F(SimulationTest, CallCountCountsEveryCall)
{
    // Earlier tests in the same process may have made this call, hence the difference.
    const std::size_t before = sim::CallCount("ResetEvent");
    const Handle event = MakeEvent(true);
    ResetEvent(event.Get());
    ResetEvent(nullptr);  // failures count too
    EXPECT_EQ(sim::CallCount("ResetEvent"), before + 2);
}

TEST_F(SimulationTest, AWaitingThreadKeepsItsObjectAliveAfterTheHandleCloses)
{
    constexpr DWORD kWait = 500;
    Handle event = MakeEvent(true);
    // The thread gets a copy of the raw handle, so it shares nothing with the Handle object that
    // is reset below.
    const HANDLE raw = event.Get();
    const std::size_t blockedBefore = CountOpen().blocked;
    const Handle waiter = StartThread([=] { return WaitForSingleObject(raw, kWait); });
    // The handle may be closed only once the thread is blocked. Closed earlier, it would be
    // invalid when the wait begins, and the thread would end with WAIT_FAILED.
    ASSERT_TRUE(WaitUntil([&] { return CountOpen().blocked > blockedBefore; }));
    event.Reset();
    // Nobody can set the event any more, so a wait that still holds it must last its full 500 ms
    // and time out.
    EXPECT_EQ(FinishThread(waiter), WAIT_TIMEOUT) << "the wait ran its course on the object it held";
}

// Windows' own errors where Wine reports others: for a destroyed window and an unknown class.
TEST_F(SimulationTest, WindowCallsFailWithTheErrorsOfWindows)
{
    const std::u16string className = UniqueName("zelwin32-sim-error-class");
    ASSERT_NE(RegisterPlainClass(className), 0);
    const HWND window = MakeMessageWindow(className);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(DestroyWindow(window));
    // Cleared so that the error checked below must come from the second destroy.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // Works because the window is gone; a class with a window left cannot be unregistered.
    UnregisterClassW(Wide(className.c_str()), nullptr);
    SetLastError(0);
    EXPECT_EQ(MakeMessageWindow(className), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(SimulationTest, AFullQueueRefusesFurtherPosts)
{
    // The default limit of Windows on the posted messages waiting in one queue.
    constexpr int kLimit = 10000;
    // A message left from before would take a place, and a post inside the loop would fail.
    DrainQueue();
    for (int i = 0; i < kLimit; ++i)
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0)) << i;
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    // Leaves this thread, which runs the following tests too, with an empty queue.
    DrainQueue();
}

TEST_F(SimulationTest, LoneSurrogatesInAFileNameKeepNamesApart)
{
    // 0xD800 is the first half of a surrogate pair without its second, so the name is not valid
    // UTF-16.
    const char16_t lone[] = {u'z', u'w', u'-', 0xD800, u'.', u'b', u'i', u'n', 0};
    // The same name with the replacement character, which a lossy conversion to UTF-8 would put
    // there. Both names would then reach one file.
    const char16_t replaced[] = {u'z', u'w', u'-', 0xFFFD, u'.', u'b', u'i', u'n', 0};
    {
        // CREATE_NEW fails if the file is already there, so the test cannot pass on a leftover.
        // The block closes the file before it is looked up and deleted.
        const Handle file(CreateFileW(Wide(lone), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file);
    }
    EXPECT_NE(GetFileAttributesW(Wide(lone)), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(Wide(replaced)), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileW(Wide(lone)));
}

TEST_F(SimulationTest, AFullDiskEndsAWriteShortWithDiskFull)
{
    // The host's device that is always full.
    const Handle full(CreateFileW(Wide(u"/dev/full"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(full);
    // Starts at 1 so that the 0 expected below must have been written by the failed call.
    DWORD written = 1;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(full.Get(), "data", 4, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 0u);
}

TEST_F(SimulationTest, DebugBreakRaisesTheTrapSignal)
{
    // This style starts the test program anew for the child process instead of going on from a
    // bare fork, which matters once other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DebugBreak(), ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
}  // namespace zelwin32::test
