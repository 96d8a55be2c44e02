// The stacked device with its sub-devices running on threads of their own, while the main thread
// does what hosts and device lists do: streams come and go, rates and channels change, group
// changes reopen the device, a sub-device dies and returns, the library shuts down and starts
// again. The sanitizer builds judge these; here they must leave audio flowing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "MultiAudioDevice.h"
#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {
namespace {

using test::kScriptedClassID;
using test::PassThroughHost;
using test::ScriptedMachine;
using zelcore::utility::String;

constexpr long kBlock = 64;
constexpr float kRate = 48000.0f;
constexpr long kRounds = 8;
constexpr std::uint32_t kDeadlineMs = 20000;

struct Pair {
    const char* name;
    String input;
    String output;
    bool inputIsMaster;
};

const Pair kPairs[] = {
    {"output master", u"In", u"Out", false},
    {"input master", u"In", u"Out", true},
    {"one device for both directions", u"Both", u"Both", false},
};

class StackedThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.AddDevice(u"In", 2, 0);
        machine.AddDevice(u"Out", 0, 2);
        machine.AddDevice(u"Both", 2, 2);
        Initialize();
    }
    void TearDown() override
    {
        for (const char16_t* uid : {u"In", u"Out", u"Both"})
            machine.StopRunning(uid);
        Shutdown();
    }

    void RunPair(const Pair& pair)
    {
        machine.Run(pair.input, std::chrono::microseconds(500));
        if (pair.output != pair.input)
            machine.Run(pair.output, std::chrono::microseconds(500));
    }

    // A host plays through the current device until it has had `calls` blocks, then `change`
    // runs while the host's streams still live.
    template <class Change>
    void PlayWhile(long calls, Change change)
    {
        PassThroughHost host;
        ASSERT_TRUE(host.IsConnected());
        EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([&] { return host.GetCalls() >= calls; }, kDeadlineMs));
        change();
    }

    static boost::intrusive_ptr<MultiAudioDevice> Current()
    {
        return boost::intrusive_ptr<MultiAudioDevice>(dynamic_cast<MultiAudioDevice*>(GetCurrentDevice().get()));
    }

    ScriptedMachine machine;
};

TEST_F(StackedThreadTest, ChangesWhileAudioRunsLeaveItPlaying)
{
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        ASSERT_EQ(kNoError, SelectMultiDevice(kScriptedClassID, pair.input, pair.output, pair.inputIsMaster, pair.input,
                                              pair.output, kBlock, kRate));
        RunPair(pair);
        const String master = pair.inputIsMaster ? pair.input : pair.output;
        for (long round = 0; round < kRounds; ++round) {
            PlayWhile(3, [&] {
                // The master's rate moves there and back, once from this thread and once from
                // its own audio thread; then the slave's, which is set back.
                machine.ReportSampleRateChange(master, round % 2 == 0 ? 96000.0f : kRate);
                machine.NotifyFromAudioThread(master, AudioDevice::kBeginMessage, AudioDevice::kSampleRateChanged, 0);
                machine.NotifyFromAudioThread(master, AudioDevice::kEndMessage, AudioDevice::kSampleRateChanged, 1);
                machine.ReportChannelChange(pair.output, pair.output == u"Both" ? 2 : 0, 2);
                Current()->ResetOutputStreams();
                const AudioDeviceStreamPtr extra =
                    Current()->CreateStream(false, ChannelMap::CreateDefaultChannelMap(1), 0.0f);
                Current()->DestroyStream(extra);
            });
            // What the master sends from its audio thread goes out with its next block; a group
            // change begins once that change has been heard to its end.
            const long blocks = machine.GetBlocksRun(master);
            EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([&] { return machine.GetBlocksRun(master) >= blocks + 2; },
                                                            kDeadlineMs));
            zelcore::threads::ProcessPendingEvents();
            // A group change reopens the device at another block size.
            EXPECT_EQ(kNoError, SetIOBlockSize(round % 2 == 0 ? 2 * kBlock : kBlock));
        }
        PlayWhile(3, [] {});
        machine.StopRunning(pair.input);
        machine.StopRunning(pair.output);
    }
}

TEST_F(StackedThreadTest, ASubDeviceDiesAndReturnsWhileAudioRuns)
{
    ASSERT_EQ(kNoError, SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out", kBlock, kRate));
    RunPair(kPairs[0]);
    for (long round = 0; round < kRounds; ++round) {
        PlayWhile(3, [&] {
            machine.RemoveDevice(u"In");
            machine.MarkDead(u"In");
            Current()->OnDeviceListChanged();
            EXPECT_TRUE(IsNullAudioDevice(true));
        });
        // Listed again, the input comes back through a restart.
        machine.AddDevice(u"In", 2, 0);
        Current()->OnDeviceListChanged();
        EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([] { return !IsNullAudioDevice(true); }, kDeadlineMs));
    }
    PlayWhile(3, [] {});
}

// A notification thread asks for the sides' UIDs and names while the main thread changes them, as
// entering a remote session does (the thread sanitizer's build reports a race otherwise).
TEST_F(StackedThreadTest, ANotificationThreadReadsTheIdentityWhileTheMainThreadChangesIt)
{
    ASSERT_EQ(kNoError, SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out", kBlock, kRate));
    const boost::intrusive_ptr<MultiAudioDevice> device = Current();
    ASSERT_TRUE(device);
    std::atomic<bool> reading{true};
    std::atomic<long> unknown{0};
    std::thread notifications([&] {
        while (reading.load()) {
            const String uid = device->GetDeviceUID(false);
            if (uid != u"Out" && uid != u"Out, a remote session's")
                ++unknown;
            device->GetDeviceName(true);
        }
    });
    for (long round = 0; round < 2000; ++round) {
        device->SetDeviceUID(round % 2 == 0 ? u"Out, a remote session's" : u"Out", false);
        device->SetDeviceName(round % 2 == 0 ? u"Remote" : u"In", true);
    }
    reading = false;
    notifications.join();
    EXPECT_EQ(unknown.load(), 0) << "a UID was read half written";
}

TEST_F(StackedThreadTest, ShutsDownAndStartsAgainWhileAudioRuns)
{
    RunPair(kPairs[0]);
    for (long round = 0; round < kRounds; ++round) {
        ASSERT_EQ(kNoError,
                  SelectMultiDevice(kScriptedClassID, u"In", u"Out", round % 2 == 0, u"In", u"Out", kBlock, kRate));
        PlayWhile(3, [] {});
        Shutdown();
        Initialize();
    }
}

}  // namespace
}  // namespace zelaudiodevice
