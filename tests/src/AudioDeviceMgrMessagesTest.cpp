// What devices and classes report, and what the host hears of it.
#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"

namespace zelaudiodevice::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class ReportsTest : public ManagerTest {
protected:
    void SelectPlainA()
    {
        mMachine.AddDevice(u"A", 2, 2);
        ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    }
    void SelectStackedA()
    {
        mMachine.AddDevice(u"A", 2, 2);
        ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    }
    // Whether one block of `uid` reaches the host's callback on the current device: false while
    // the current device is suspended (a stacked device's sub-device still runs its block).
    bool HostIsServiced(const String& uid)
    {
        const AudioDevicePtr device = Current();
        if (!device)
            return false;
        auto calls = std::make_shared<std::atomic<long>>(0);
        device->SetIOCallback([calls](std::uint64_t, bool, bool) { ++*calls; });
        mMachine.Step(uid);
        device->SetIOCallback(IOCallback());
        return calls->load() > 0;
    }
    bool PumpUntilHeard(const RecordingReceiver& receiver, const std::string& line,
                        milliseconds deadline = milliseconds(10000))
    {
        return PumpUntil([&] { return receiver.Heard(line); }, deadline);
    }
};

TEST_F(ReportsTest, ABurstOfDeviceListReportsIsOneScopeThatEndsAfterTheLastReportSettles)
{
    RecordingReceiver receiver;
    mMachine.SendClassMessage(AudioDeviceClass::kDeviceListChanged);
    ASSERT_TRUE(PumpUntilHeard(receiver, "begin list"));
    for (int report = 0; report < 2; ++report) {
        zelcore::threads::RunEventLoopFor(500);
        mMachine.SendClassMessage(AudioDeviceClass::kDeviceListChanged);
    }
    const auto lastReport = Clock::now();
    ASSERT_TRUE(PumpUntilHeard(receiver, "end list 1"));
    EXPECT_GE(Clock::now() - lastReport, milliseconds(2000));
    EXPECT_EQ(receiver.Transcript(), "begin list; change list 0; end list 1");
}

TEST_F(ReportsTest, AClassPassesDeviceChangesAndTextsOnAsScopesOfTheirOwn)
{
    RecordingReceiver receiver;
    mMachine.SendClassMessage(AudioDeviceClass::kDeviceChanged, 5, u"Speakers");
    mMachine.SendClassMessage(AudioDeviceClass::kStringMessage, 7, u"hello");
    mMachine.SendClassMessage(static_cast<AudioDeviceClass::MessageType>(9), 1, u"ignored");
    EXPECT_TRUE(receiver.lines.empty()) << "class reports are handled on the main thread's loop";
    ASSERT_TRUE(PumpUntilHeard(receiver, "end string 1 \"hello\""));
    Pump();
    EXPECT_EQ(receiver.Transcript(), "begin changed; change changed 5 \"Speakers\"; end changed 1 \"Speakers\"; "
                                     "begin string; change string 7 \"hello\"; end string 1 \"hello\"");
}

TEST_F(ReportsTest, DropoutsOfOneWindowGiveOneMessage)
{
    SelectPlainA();
    RecordingReceiver receiver;
    for (int report = 0; report < 5; ++report)
        mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);
    EXPECT_TRUE(mMachine.Step(u"A")) << "a dropout does not silence the device";
    ASSERT_TRUE(PumpUntilHeard(receiver, "end dropout 1"));
    zelcore::threads::RunEventLoopFor(600);
    EXPECT_EQ(receiver.Transcript(), "begin dropout; change dropout 0; end dropout 1");

    // The next window reports again.
    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kDropout, 3);
    ASSERT_TRUE(PumpUntil([&] { return receiver.lines.size() == 6; }));
}

TEST_F(ReportsTest, DeviceNotificationsSilenceTheDeviceUntilTheHostHasHeardThem)
{
    SelectPlainA();
    mMachine.RenameDevice(u"A", u"Speakers");
    RecordingReceiver receiver;
    mMachine.Notify(u"A", AudioDevice::kBeginMessage, AudioDevice::kNameChanged, 0);
    mMachine.Notify(u"A", AudioDevice::kProcessChangeMessage, AudioDevice::kNameChanged, 4);
    mMachine.Notify(u"A", static_cast<AudioDevice::MessageWhat>(7), AudioDevice::kSampleRateChanged, 48000);
    mMachine.Notify(u"A", AudioDevice::kProcessChangeMessage, static_cast<AudioDevice::MessageType>(5), 1);
    mMachine.Notify(u"A", AudioDevice::kEndMessage, AudioDevice::kNameChanged, 1);
    EXPECT_FALSE(mMachine.Step(u"A")) << "suspended while notifications are pending";

    ASSERT_TRUE(PumpUntilHeard(receiver, "end name 1 \"A\""));
    EXPECT_EQ(receiver.Transcript(), "begin name \"A\"; change name 4 \"A\"; change rate 48000; end name 1 \"A\"")
        << "the name is the device's (it opened as A), the unknown kind is a change, type 5 is not sent";
    EXPECT_TRUE(mMachine.Step(u"A")) << "resumed once the last one was handled";
}

TEST_F(ReportsTest, ARateRequestRunsAsAGroupChangeOnTheMainThread)
{
    SelectStackedA();
    RecordingReceiver receiver;
    ASSERT_TRUE(HostIsServiced(u"A"));
    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kSetSampleRateRequest, 96000);
    EXPECT_FALSE(HostIsServiced(u"A")) << "suspended at once";
    ASSERT_TRUE(PumpUntilHeard(receiver, "end group 1"));
    EXPECT_EQ(receiver.Transcript(),
              "begin group; begin rate; change rate 96000; change group 0; end rate 1; end group 1");
    EXPECT_EQ(Current()->GetSampleRate(), 96000.0f);
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);

    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kSetIOBlockSizeRequest, 256);
    ASSERT_TRUE(PumpUntil([&] { return mMachine.GetOpenCount(u"A") == 3; }));
    EXPECT_EQ(Current()->GetIOBlockSize(), 256);
    EXPECT_TRUE(HostIsServiced(u"A"));
}

TEST_F(ReportsTest, AReloadRequestReopensAStackedDeviceAndLeavesNoOtherSilent)
{
    SelectStackedA();
    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kReloadRequest, 0);
    ASSERT_TRUE(PumpUntil([&] { return mMachine.GetOpenCount(u"A") == 2; }));
    EXPECT_TRUE(HostIsServiced(u"A"));

    // A plain device is not reloaded, but it plays again.
    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    const long opens = mMachine.GetOpenCount(u"A");
    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kReloadRequest, 0);
    EXPECT_FALSE(mMachine.Step(u"A"));
    ASSERT_TRUE(PumpUntil([&] { return mMachine.Step(u"A"); }));
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), opens);
}

// A restart asked for while another scope is open sends its messages at once and is carried
// out when the last open scope has ended.
TEST_F(ReportsTest, ARestartDuringADeviceListChangeWaitsForItsEnd)
{
    SelectStackedA();
    RecordingReceiver receiver;
    mMachine.SendClassMessage(AudioDeviceClass::kDeviceListChanged);
    ASSERT_TRUE(PumpUntilHeard(receiver, "begin list"));

    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kRestartRequest, 0);
    ASSERT_TRUE(PumpUntilHeard(receiver, "end group 1"));
    EXPECT_EQ(receiver.Transcript(), "begin list; begin group; begin select; change select 0; change group 0; "
                                     "end select 1; end group 1");
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 1) << "not reopened inside the device-list scope";
    EXPECT_FALSE(HostIsServiced(u"A"));

    ASSERT_TRUE(PumpUntilHeard(receiver, "end list 1"));
    ASSERT_TRUE(PumpUntil([&] { return mMachine.GetOpenCount(u"A") == 2; }));
    EXPECT_TRUE(HostIsServiced(u"A")) << "reopened and playing";
    EXPECT_EQ(Current()->GetClassID(), kMultiDeviceClassIdentifier);
}

TEST_F(ReportsTest, ARestartOutsideAnyScopeReopensTheDeviceAtOnce)
{
    SelectStackedA();
    RecordingReceiver receiver;
    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kRestartRequest, 0);
    ASSERT_TRUE(PumpUntilHeard(receiver, "end group 1"));
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);
    EXPECT_TRUE(HostIsServiced(u"A"));
    zelcore::threads::RunEventLoopFor(100);
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2) << "one restart, once";
}

// A restart or reload asked for by a device that was replaced before the main thread came to it
// is moot: the new device is a fresh open. (A rate asked for still holds: see ManagerThreads.)
TEST_F(ReportsTest, ARestartOrReloadOfADeviceReplacedMeanwhileIsDropped)
{
    SelectStackedA();
    mMachine.AddDevice(u"B", 2, 2);
    for (const AudioDevice::MessageType request : {AudioDevice::kRestartRequest, AudioDevice::kReloadRequest}) {
        SCOPED_TRACE(static_cast<int>(request));
        ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
        mMachine.Notify(u"A", AudioDevice::kRequestMessage, request, 0);
        ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"B", u"B", false, u"B", u"B"), kNoError);
        const long opens = mMachine.GetOpenCount(u"B");
        zelcore::threads::RunEventLoopFor(200);
        EXPECT_EQ(mMachine.GetOpenCount(u"B"), opens) << "not opened again";
        EXPECT_TRUE(HostIsServiced(u"B"));
    }
}

TEST_F(ReportsTest, AReportFromTheAudioThreadReachesTheHost)
{
    SelectPlainA();
    RecordingReceiver receiver;
    mMachine.Run(u"A");
    mMachine.NotifyFromAudioThread(u"A", AudioDevice::kProcessChangeMessage, AudioDevice::kClockSourceChanged, 1);
    ASSERT_TRUE(PumpUntilHeard(receiver, "change clock 1"));
    mMachine.NotifyFromAudioThread(u"A", AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);
    ASSERT_TRUE(PumpUntilHeard(receiver, "end dropout 1"));
    mMachine.StopRunning(u"A");
}

// Work that the manager posted for itself and that has not run when it goes never runs.
TEST_F(ReportsTest, WorkStillQueuedAtShutdownNeverRuns)
{
    SelectPlainA();
    mMachine.Notify(u"A", AudioDevice::kProcessChangeMessage, AudioDevice::kNameChanged, 1);
    mMachine.Notify(u"A", AudioDevice::kRequestMessage, AudioDevice::kRestartRequest, 0);
    mMachine.SendClassMessage(AudioDeviceClass::kDeviceListChanged);
    Shutdown();
    Initialize();
    RecordingReceiver receiver;
    zelcore::threads::RunEventLoopFor(300);
    EXPECT_TRUE(receiver.lines.empty()) << receiver.Transcript();
}

}  // namespace
}  // namespace zelaudiodevice::test
