// What only the simulated machine can show: that threads, handles and windows are given back,
// and how the library meets failing calls.
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <gmock/gmock.h>

#include "Waiting.h"
#include "zelcore/FileSupport.h"
#include "zelcore/Threads.h"
#include "zelwin32/sim/Control.h"

namespace {

using namespace zelcore::threads;
using zelwin32::sim::CountOpen;
using zelwin32::sim::FailCall;

constexpr auto kPatienceMs = static_cast<std::uint32_t>(std::chrono::milliseconds(zelcoretest::kPatience).count());

class SimulatedMachineTest : public ::testing::Test {
protected:
    void TearDown() override { zelwin32::sim::ClearFaults(); }
};

TEST_F(SimulatedMachineTest, ThreadedExecutorGivesBackItsThreadsAndHandles)
{
    const zelwin32::sim::OpenCounts before = CountOpen();
    ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.Counts", 3, 0, {}, {});
    EXPECT_EQ(CountOpen().threads, before.threads + 3);
    ASSERT_TRUE(executor->PostDelayed([] {}, 60000));
    executor->Shutdown();
    EXPECT_EQ(CountOpen().threads, before.threads);
    executor.reset();
    EXPECT_EQ(CountOpen().handles, before.handles);
}

TEST_F(SimulatedMachineTest, ThreadedExecutorShutdownWaitsForItsThreadsEvenWhenAWaitFails)
{
    const zelwin32::sim::OpenCounts before = CountOpen();
    ThreadedExecutorPtr executor = CreateAsyncThreadedExecutor("zelcore.test.WaitFails", 1, 0, {}, {});
    ASSERT_TRUE(executor->PostDelayed([] {}, 60000));  // the thread waits for its due time
    FailCall("WaitForSingleObject");
    executor->Shutdown();
    EXPECT_EQ(CountOpen().threads, before.threads) << "the thread has ended when Shutdown returns";
    executor.reset();
}

TEST_F(SimulatedMachineTest, ThreadedExecutorThatCannotStartAThreadFailsWhole)
{
    const zelwin32::sim::OpenCounts before = CountOpen();
    FailCall("CreateThread", 2);
    EXPECT_THROW(CreateAsyncThreadedExecutor("zelcore.test.NoThread", 3, 0, {}, {}), std::system_error);
    EXPECT_EQ(CountOpen().threads, before.threads);
    EXPECT_EQ(CountOpen().handles, before.handles);
}

TEST_F(SimulatedMachineTest, EventLoopExecutorGivesBackItsWindow)
{
    const std::size_t before = CountOpen().windows;
    ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    EXPECT_EQ(CountOpen().windows, before + 1);
    executor.reset();
    EXPECT_EQ(CountOpen().windows, before);

    // Shut down elsewhere, the window goes when its own thread next pumps.
    executor = AdaptCurrentEventLoopAsExecutor(true);
    std::thread([&executor] { executor->Shutdown(); }).join();
    EXPECT_TRUE(RunEventLoopUntil([before] { return CountOpen().windows == before; }, kPatienceMs));
    executor.reset();
    EXPECT_EQ(CountOpen().windows, before);
}

TEST_F(SimulatedMachineTest, EventLoopExecutorWithoutAWindowFails)
{
    // The window could not be made, or not be tied to its loop: either way no window stays, and
    // nothing leaks (the address sanitizer sees to that).
    for (const char* call : {"CreateWindowExW", "SetWindowLongPtrW"}) {
        const std::size_t before = CountOpen().windows;
        FailCall(call, 1);
        EXPECT_THROW(AdaptCurrentEventLoopAsExecutor(true), std::system_error) << call;
        EXPECT_EQ(CountOpen().windows, before) << call;
        zelwin32::sim::ClearFaults();
    }
}

TEST_F(SimulatedMachineTest, EventLoopExecutorWhoseWindowWillNotGoFreesItsLoop)
{
    const std::size_t before = CountOpen().windows;
    ExecutorPtr executor = AdaptCurrentEventLoopAsExecutor(true);
    FailCall("DestroyWindow", 1);
    executor.reset();
    // The window stays, as the system keeps it; what it pointed to goes (the address sanitizer
    // sees to that), and it runs nothing more.
    EXPECT_EQ(CountOpen().windows, before + 1);
}

TEST_F(SimulatedMachineTest, WriteOnAFullDiskAnswersWhatReachedTheFile)
{
    const auto path = std::filesystem::temp_directory_path() / ("zelcore-full-disk-" + std::to_string(::getpid()));
    const std::u16string text = path.u16string();
    const zelcore::filesupport::File file(zelcore::utility::String(text.begin(), text.end()));
    {
        zelcore::filesupport::OPlatformByteStream stream(file);
        ASSERT_TRUE(stream.IsOpen());
        ASSERT_EQ(stream.Write("abc", 3), 3);
        FailCall("WriteFile", 1, ERROR_DISK_FULL);
        EXPECT_EQ(stream.Write("defg", 4), 0);
        EXPECT_EQ(stream.Tell(), 3);
        EXPECT_EQ(stream.Write("d", 1), 1);
        EXPECT_EQ(stream.Tell(), 4);
    }
    EXPECT_TRUE(file.Delete());
}

}  // namespace
