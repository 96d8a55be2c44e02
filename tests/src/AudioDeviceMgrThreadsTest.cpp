// The manager beside audio and notification threads: run under the sanitizers, these tests
// show that replacing the current device, group changes, stream changes and repeated start-up
// and shutdown are sound while other threads read the current device and report.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"

namespace zelaudiodevice::test {
namespace {

// Threads that keep taking the current device, as notification and audio threads do.
class CurrentDeviceReaders {
public:
    explicit CurrentDeviceReaders(int count)
    {
        for (int i = 0; i < count; ++i) {
            mThreads.emplace_back([this] {
                while (!mStop.load()) {
                    if (const AudioDeviceAccessorPtr device = GetCurrentDevice()) {
                        if (device->GetClassID() != 0)
                            mReads.fetch_add(1);
                    }
                }
            });
        }
    }
    ~CurrentDeviceReaders()
    {
        mStop.store(true);
        for (std::thread& thread : mThreads)
            thread.join();
    }
    long Reads() const { return mReads.load(); }

private:
    std::atomic<bool> mStop{false};
    std::atomic<long> mReads{0};
    std::vector<std::thread> mThreads;
};

TEST(ManagerThreads, OtherThreadsTakeTheCurrentDeviceWhileTheMainThreadReplacesIt)
{
    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    machine.AddDevice(u"B", 2, 2);
    CurrentDeviceReaders readers(3);
    for (int round = 0; round < 3; ++round) {
        Initialize();
        // The replacements mean something only while the readers take the device: a busy machine
        // may not have run them yet, and after the shutdown they find no device to count.
        const long readsBefore = readers.Reads();
        ASSERT_TRUE(PumpUntil([&] { return readers.Reads() > readsBefore; }));
        for (int selection = 0; selection < 10; ++selection) {
            const String uid = selection % 2 == 0 ? u"A" : u"B";
            ASSERT_EQ(SelectDevice(kScriptedClassID, uid, false), kNoError);
        }
        ReleaseCurrentDevice();
        Shutdown();
    }
    EXPECT_GT(readers.Reads(), 0);
}

// Audio runs on the machine's thread and reports from there (dropouts, name changes, a rate
// request) while the main thread makes and destroys streams, changes the block size, lets a
// sub-device die and come back, and starts and stops the library.
TEST(ManagerThreads, AudioOnItsOwnThreadSurvivesEveryChangeOfTheMainThread)
{
    ScriptedMachine machine;
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    CurrentDeviceReaders readers(1);
    machine.Run(u"Out");
    machine.Run(u"In");
    const long blockSizes[] = {128, 256};
    for (int round = 0; round < 3; ++round) {
        Initialize();
        ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out", 128, 48000.0f), kNoError);
        for (int change = 0; change < 4; ++change) {
            {
                PassThroughHost host;
                machine.NotifyFromAudioThread(u"Out", AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);
                machine.NotifyFromAudioThread(u"In", AudioDevice::kProcessChangeMessage, AudioDevice::kNameChanged, 0);
                PumpUntil([&host] { return host.GetCalls() > 2; }, std::chrono::milliseconds(2000));
            }
            EXPECT_EQ(SetIOBlockSize(blockSizes[change % 2]), kNoError);
            Pump();
        }

        // A sub-device dies and returns: the device-list change settles and the restart follows.
        machine.NotifyFromAudioThread(u"Out", AudioDevice::kRequestMessage, AudioDevice::kSetSampleRateRequest, 44100);
        machine.MarkDead(u"In");
        machine.SendClassMessage(AudioDeviceClass::kDeviceListChanged);
        RecordingReceiver receiver;
        EXPECT_TRUE(PumpUntil([&] { return receiver.Heard("end list 1"); }));
        // Whichever ran first, the restart or the rate request, both are carried out.
        EXPECT_TRUE(PumpUntil([&] {
            return !IsNullAudioDevice(true) && IsAudioDeviceWorking(true) &&
                   GetCurrentDevice()->GetSampleRate() == 44100.0f;
        })) << "the input came back at the rate asked for";
        {
            PassThroughHost host;
            EXPECT_TRUE(PumpUntil([&host] { return host.GetCalls() > 2; })) << "and audio flows again";
        }
        Shutdown();
    }
    machine.StopRunning(u"In");
    machine.StopRunning(u"Out");
    EXPECT_GT(machine.GetBlocksRun(u"Out"), 0);
}

// A device the host still holds after Shutdown may keep reporting: nobody hears it, and nothing
// breaks. Its reports go to the classes' callbacks, which the manager has cut.
TEST(ManagerThreads, ReportsAfterShutdownReachNobody)
{
    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    Initialize();
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    const AudioDeviceClassAccessorPtr deviceClass = GetDeviceClass(kScriptedClassID);
    machine.Run(u"A");
    machine.NotifyFromAudioThread(u"A", AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);
    Shutdown();
    machine.SendClassMessage(AudioDeviceClass::kDeviceListChanged);
    machine.StopRunning(u"A");
    Pump();
    EXPECT_FALSE(GetCurrentDevice());
}

// Holding only the device: its class goes with the manager, and the device's reports must not
// reach into it (the address sanitizer's build sees a use after free otherwise).
TEST(ManagerThreads, ADeviceHeldPastShutdownOutlivesItsClassAndReportsToNobody)
{
    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    Initialize();
    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    AudioDeviceAccessorPtr device = GetCurrentDevice();
    ASSERT_TRUE(device);
    machine.Run(u"A");
    Shutdown();
    const long blocks = machine.GetBlocksRun(u"A");
    machine.NotifyFromAudioThread(u"A", AudioDevice::kRequestMessage, AudioDevice::kDropout, 1);
    machine.NotifyFromAudioThread(u"A", AudioDevice::kRequestMessage, AudioDevice::kRestartRequest, 0);
    EXPECT_TRUE(PumpUntil([&] { return machine.GetBlocksRun(u"A") > blocks + 2; })) << "the device runs on";
    machine.StopRunning(u"A");
    device.reset();
    Pump();
    EXPECT_FALSE(GetCurrentDevice());
}

}  // namespace
}  // namespace zelaudiodevice::test
