// The ASIO device's lifetime against its driver's: a device that outlives its turn or the
// library's shutdown, resets reported while it opens and starts, callbacks racing its close and
// destruction, and a driver that hands back what it should not.

#include <string>
#include <thread>
#include <vector>

#include "AsioDeviceTestSupport.h"

namespace zelaudiodevice::test {
namespace {

// The driver made for the successor keeps running whatever the old device is asked to do.
void ExpectRunningUntouched(AsioAudioDevice& successor)
{
    const loopback::Stats stats = loopback::GetStats(kDriver);
    EXPECT_EQ(stats.liveDrivers, 1);
    EXPECT_TRUE(stats.running);
    EXPECT_TRUE(stats.buffersCreated);
    EXPECT_TRUE(loopback::Step(kDriver, 2, kWaitMs));
    EXPECT_TRUE(successor.IsRunning());
}

TEST_F(AsioDeviceTest, DeviceHeldPastItsTurnLeavesItsSuccessorsDriverAlone)
{
    ViewedAsioDevicePtr old = MakeRunningDevice();
    ASSERT_TRUE(old);
    // The class stops the driver and loads it again for the next device.
    ASSERT_EQ(ASIOStop(), ASE_OK);
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);

    EXPECT_EQ(old->Start(), kDeviceFailedToStart);
    EXPECT_EQ(old->Stop(), kNoError);
    EXPECT_EQ(old->SetSampleRate(44100.0f), kDeviceFailedToSetSampleRate);
    EXPECT_FALSE(old->HardwareSettingsChanged());
    EXPECT_EQ(old->Open(), kDeviceFailedToOpen);
    ExpectRunningUntouched(*mDevice);
    EXPECT_EQ(old->Close(), kNoError);
    ExpectRunningUntouched(*mDevice);
    old.reset();
    ExpectRunningUntouched(*mDevice);
    // The successor still answers its driver's messages.
    EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 2);
}

TEST_F(AsioDeviceTest, DeviceHeldPastShutdownIsDestroyedHarmlessly)
{
    ViewedAsioDevicePtr held = MakeRunningDevice();
    ASSERT_TRUE(held);
    // Shutdown: the class stops and releases its driver and deletes its loader.
    ASIOStop();
    mLoader->RemoveCurrentDriver();
    SetAsioDrivers(nullptr);
    mLoader.reset();
    EXPECT_EQ(loopback::GetStats(kDriver).liveDrivers, 0);
    EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 0);

    // A new start of the library, with a device of its own, before the old one is closed.
    mLoader = std::make_unique<AsioDrivers>();
    SetAsioDrivers(mLoader.get());
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    EXPECT_EQ(held->Close(), kNoError);
    ExpectRunningUntouched(*mDevice);
    held.reset();
    ExpectRunningUntouched(*mDevice);
    EXPECT_EQ(loopback::GetStats(kDriver).callsAfterRelease, 0u);
}

TEST_F(AsioDeviceTest, ClosingStopsTheDriverBeforeReleasingIt)
{
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    ASSERT_TRUE(Step(2));
    EXPECT_EQ(mDevice->Close(), kNoError);
    EXPECT_FALSE(mDevice->IsRunning());
    const loopback::Stats stats = loopback::GetStats(kDriver);
    EXPECT_EQ(stats.liveDrivers, 0);
    EXPECT_FALSE(stats.running);
    EXPECT_EQ(stats.switchesWhileStopped, 0u);
}

TEST_F(AsioDeviceTest, ResetsReportedInsideStartAgainstUnchangedValuesLeaveAudioRunning)
{
    Reconfigure([](loopback::Config& config) { config.resetReportsInStart = 3; });
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    std::atomic<long> calls{0};
    mDevice->SetIOCallback([&calls](std::uint64_t, bool, bool) { ++calls; });
    ASSERT_TRUE(Step(3));
    EXPECT_FALSE(mDevice->IsIOSuspended());
    EXPECT_EQ(mRequests.Count(AudioDevice::kReloadRequest, 0), 0);
    EXPECT_EQ(mChanges->Count(), 0u);
    EXPECT_GE(calls.load(), 3);
}

TEST_F(AsioDeviceTest, ResetReportedBeforeMessagesAreConnectedIsHandledOnceByTheNextSwitch)
{
    mDevice = MakeDevice();
    ASSERT_TRUE(mDevice);
    ASSERT_EQ(mDevice->Open(), kNoError);
    // The driver moves to another rate and says so while it starts, before anyone listens.
    Reconfigure([](loopback::Config& config) {
        config.sampleRate = 44100.0;
        config.resetReportsInStart = 3;
    });
    ASSERT_EQ(mDevice->Start(), kNoError);
    EXPECT_FALSE(mDevice->IsIOSuspended());
    mRequests.Attach(*mDevice);

    ASSERT_TRUE(Step());
    EXPECT_TRUE(mDevice->IsIOSuspended());
    EXPECT_EQ(mRequests.Count(AudioDevice::kReloadRequest, 0), 1);
    ASSERT_EQ(mChanges->Count(), 1u);
    EXPECT_EQ(mChanges->changes.front(), std::make_pair(44100.0f, std::int32_t{256}));
    ASSERT_TRUE(Step(3));
    EXPECT_EQ(mRequests.Count(AudioDevice::kReloadRequest, 0), 1) << "one report, one reload";
}

// A thread of the test plays the driver's thread: it switches and asks without pause, with no
// help from the driver's own stop, while the main thread closes and destroys devices. Under the
// sanitizers a callback inside a device being destroyed is also a race or a use after free.
TEST_F(AsioDeviceTest, NoCallbackRunsInADeviceBeingClosedOrDestroyed)
{
    Reconfigure([](loopback::Config& config) {
        config.firstSwitchInStart = false;
        config.resetReportsInStart = 0;
    });
    std::atomic<bool> done{false};
    std::atomic<long> answered{0};
    std::thread driverThread([&done, &answered] {
        for (std::int32_t half = 0; !done.load(); half ^= 1) {
            AsioAudioDevice::AsioBufferSwitch(half, ASIOTrue);
            answered += AsioAudioDevice::AsioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
        }
    });
    std::atomic<long> lateCalls{0};
    for (int round = 0; round < 40; ++round) {
        boost::intrusive_ptr<AsioAudioDevice> device = MakeDevice<AsioAudioDevice>();
        ASSERT_TRUE(device);
        auto closed = std::make_shared<std::atomic<bool>>(false);
        auto calls = std::make_shared<std::atomic<long>>(0);
        // A slow host: a callback that is still inside when the device has closed sees it.
        device->SetIOCallback([closed, calls, &lateCalls](std::uint64_t, bool, bool) {
            ++*calls;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (closed->load())
                ++lateCalls;
        });
        ASSERT_EQ(device->Open(), kNoError);
        ASSERT_EQ(device->Start(), kNoError);
        ASSERT_TRUE(WaitUntil([&calls] { return calls->load() > 2; }));
        if (round % 2 == 0) {
            EXPECT_EQ(device->Close(), kNoError);
            closed->store(true);
        }
        device.reset();  // odd rounds: destroyed while open and running
    }
    done.store(true);
    driverThread.join();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(answered.load(), 0) << "the callbacks reached the devices";
}

TEST_F(AsioDeviceTest, SwitchNamingNeitherHalfIsNoSwitch)
{
    Reconfigure([](loopback::Config& config) { config.switchIndex = 2; });
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    std::atomic<long> calls{0};
    mDevice->SetIOCallback([&calls](std::uint64_t, bool, bool) { ++calls; });
    StreamHost host(*mDevice, 2);
    host.Play([](long, long) { return 0.5f; }, 0, mDevice->GetIOBlockSize());
    ASSERT_TRUE(Step(3));
    host.Record();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(host.Recorded(0).empty());
}

TEST_F(AsioDeviceTest, ChannelsTheDriverCouldNotDescribeAreNeitherReadNorWritten)
{
    Reconfigure([](loopback::Config& config) { config.failing = loopback::kGetChannelInfo; });
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    std::vector<String> names = {u"old"};
    mDevice->GetChannelNames(false, names);
    EXPECT_TRUE(names.empty());
    std::atomic<long> calls{0};
    mDevice->SetIOCallback([&calls](std::uint64_t, bool, bool) { ++calls; });
    StreamHost host(*mDevice, 2);
    loopback::SupplyInput(kDriver, 0, std::vector<std::uint8_t>(4, 0x3F));
    for (int i = 0; i < 3; ++i) {
        host.Play([](long, long) { return 0.5f; }, 0, std::min(host.Writable(), mDevice->GetIOBlockSize()));
        ASSERT_TRUE(Step());
        host.Record();
    }
    EXPECT_GE(calls.load(), 3) << "the host is still served";
    EXPECT_TRUE(host.Recorded(0).empty());
    const std::vector<std::uint8_t> half = Played(0);
    EXPECT_TRUE(std::all_of(half.begin(), half.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace zelaudiodevice::test
