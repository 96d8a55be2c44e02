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
    const std::size_t before = CountOpen().windows;
    FailCall("CreateWindowExW", 1);
    EXPECT_THROW(AdaptCurrentEventLoopAsExecutor(true), std::system_error);
    EXPECT_EQ(CountOpen().windows, before);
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
