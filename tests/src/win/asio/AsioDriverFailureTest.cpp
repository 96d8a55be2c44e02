// A driver that fails while the host selects it, through the exported functions: the selection
// answers the code of the step that failed, the driver is left neither running nor loaded, the
// machine holds nothing more than before, and a later selection of a sound driver plays.

#include <gtest/gtest.h>

#include "AsioDeviceTestSupport.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Guid.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::test {
namespace {

const String kUID = zelcore::utility::Guid(loopback::kLoopbackClsid).AsString();
const String kName = zelcore::utility::AsciiToUTF16(loopback::kLoopbackName);

struct FailureCase {
    const char* step;
    std::uint32_t failing;
    ErrorCode expected;
};

TEST(AsioDriverFailure, ASelectionThatFailsGivesTheStepsCodeAndLeavesNothingBehind)
{
    const FailureCase cases[] = {
        // The class makes no device for a driver that cannot be created or initialized.
        {"load", loopback::kCreate, kDeviceFailedToOpen},
        {"init", loopback::kInit, kDeviceFailedToOpen},
        {"buffer creation", loopback::kCreateBuffers, kDeviceFailedToOpen},
        {"start", loopback::kStart, kDeviceFailedToStart},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.step);
        loopback::UseDefaultDrivers();
        loopback::Config config;
        config.failing = c.failing;
        loopback::Configure(kDriver, config);
        const zelwin32::sim::OpenCounts before = zelwin32::sim::CountOpen();

        Initialize();
        EXPECT_EQ(SelectMultiDevice(AsioAudioDevice::kClassID, kUID, kUID, false, kName, kName), c.expected);
        loopback::Stats stats = loopback::GetStats(kDriver);
        EXPECT_FALSE(stats.running);
        EXPECT_FALSE(stats.buffersCreated);

        // The same driver, sound again, is selected and runs.
        loopback::Configure(kDriver, loopback::Config());
        EXPECT_EQ(SelectMultiDevice(AsioAudioDevice::kClassID, kUID, kUID, false, kName, kName), kNoError);
        EXPECT_TRUE(WaitUntil([] { return loopback::GetStats(kDriver).switches > 2; }));
        Shutdown();

        stats = loopback::GetStats(kDriver);
        EXPECT_EQ(stats.liveDrivers, 0);
        EXPECT_EQ(stats.switchesWhileStopped, 0u);
        const zelwin32::sim::OpenCounts after = zelwin32::sim::CountOpen();
        EXPECT_EQ(after.threads, before.threads);
        EXPECT_EQ(after.handles, before.handles);
        EXPECT_EQ(after.comObjects, before.comObjects);
        EXPECT_EQ(after.registryKeys, before.registryKeys);
    }
    loopback::UseDefaultDrivers();
}

}  // namespace
}  // namespace zelaudiodevice::test
