// The stacked device at work, clocked by the test: audio from the input device through the host's
// callback to the output device, the sub-devices' messages, and a sub-device that dies and
// returns.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <gtest/gtest.h>

#include "MultiAudioDevice.h"
#include "ScriptedDevice.h"
#include "support/TraceAndWait.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/Messages.h"
#include "zelcore/HighPrecisionTime.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice {
namespace {

using test::IsUnbrokenRamp;
using test::kScriptedClassID;
using test::PassThroughHost;
using test::ScriptedMachine;
using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;

using StackedDevicePtr = boost::intrusive_ptr<MultiAudioDevice>;

constexpr long kBlock = 64;
constexpr float kRate = 48000.0f;
constexpr long kBlocks = 40;
// Frames that the rings may hold back before the ramp reaches the output.
constexpr long kSettlingFrames = 4 * kBlock;

// A device's own lock and rings, which only its class may see; the tests reach them here.
struct DeviceInternals : AudioDevice {
    DeviceInternals() = delete;
    static boost::recursive_mutex& Lock(AudioDevice& device) { return device.*(&DeviceInternals::mDeviceLock); }
    static const PhysicalStreams& Rings(AudioDevice& device, bool isInput)
    {
        return device.*(isInput ? &DeviceInternals::mInputStreams : &DeviceInternals::mOutputStreams);
    }
};

struct Heard {
    MessageWhat what;
    MessageType type;
    long data;
    bool operator==(const Heard& other) const { return what == other.what && type == other.type && data == other.data; }
};

void PrintTo(const Heard& heard, std::ostream* out)
{
    *out << "{what " << heard.what << ", type " << heard.type << ", data " << heard.data << "}";
}

// Every public message, in the order the host hears them.
class MessageLog : public AudioDeviceMessageReceiver {
public:
    std::vector<Heard> heard;

protected:
    void OnAudioIOBeginMessage(bool, MessageType type, long data, String) override
    {
        heard.push_back({kBeginMessage, type, data});
    }
    void OnAudioIOEndMessage(bool, MessageType type, long data, String) override
    {
        heard.push_back({kEndMessage, type, data});
    }
    void OnAudioIOProcessChange(MessageType type, long data, String) override
    {
        heard.push_back({kProcessChangeMessage, type, data});
    }
};

// What a host callback that only counts was last called with.
struct CallRecord {
    long calls = 0;
    std::uint64_t lastTick = 0;
    bool lastPriming = false;
};

class StackedProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.AddDevice(u"In", 2, 0);
        machine.AddDevice(u"Out", 0, 2);
        machine.AddDevice(u"Both", 2, 2);
        Initialize();
    }
    void TearDown() override { Shutdown(); }

    static StackedDevicePtr Stack(const String& input, const String& output, bool inputIsMaster, long block = kBlock)
    {
        EXPECT_EQ(kNoError,
                  SelectMultiDevice(kScriptedClassID, input, output, inputIsMaster, input, output, block, kRate));
        return Current();
    }
    static StackedDevicePtr Current()
    {
        return StackedDevicePtr(dynamic_cast<MultiAudioDevice*>(GetCurrentDevice().get()));
    }
    static void Record(CallRecord& record)
    {
        GetCurrentDevice()->SetIOCallback([&record](std::uint64_t tick, bool priming, bool process) {
            if (!process)
                return;
            ++record.calls;
            record.lastTick = tick;
            record.lastPriming = priming;
        });
    }
    void StepInTurn(const std::vector<String>& order, long blocks)
    {
        for (long block = 0; block < blocks; ++block) {
            for (const String& uid : order)
                machine.Step(uid);
        }
    }

    ScriptedMachine machine;
};

TEST_F(StackedProcessingTest, TheRampPassesWithoutLossOrRepeat)
{
    struct Case {
        const char* name;
        String input;
        String output;
        bool inputIsMaster;
        std::vector<String> stepOrder;
    };
    const Case cases[] = {
        {"output master", u"In", u"Out", false, {u"In", u"Out"}},
        {"output master, output first", u"In", u"Out", false, {u"Out", u"In"}},
        {"input master", u"In", u"Out", true, {u"In", u"Out"}},
        {"input master, output first", u"In", u"Out", true, {u"Out", u"In"}},
        {"one device for both directions", u"Both", u"Both", false, {u"Both"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Stack(c.input, c.output, c.inputIsMaster));
        machine.ClearPlayed(c.output);
        {
            PassThroughHost host;
            ASSERT_TRUE(host.IsConnected());
            StepInTurn(c.stepOrder, kBlocks);
            EXPECT_GT(host.GetCalls(), 0);
        }
        for (long channel = 0; channel < 2; ++channel)
            EXPECT_TRUE(
                IsUnbrokenRamp(machine.GetPlayed(c.output, channel), channel, kBlocks * kBlock - kSettlingFrames));
    }
}

TEST_F(StackedProcessingTest, EveryPairOfADirectionMovesTheSameCount)
{
    machine.AddDevice(u"Tri", 3, 2);
    machine.SetLatency(u"Tri", true, 4000);
    machine.SetLatency(u"Tri", false, 4000);
    const StackedDevicePtr device = Stack(u"Tri", u"Tri", false);
    ASSERT_TRUE(device);
    const AudioDeviceStreamPtr input = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(3), 0.0f);
    const AudioDeviceStreamPtr output = device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(input);
    ASSERT_TRUE(output);
    const AudioDevicePtr tri = device->GetOutputDevice();
    const PhysicalStreams& captured = DeviceInternals::Rings(*tri, true);
    const PhysicalStreams& rendered = DeviceInternals::Rings(*tri, false);
    const PhysicalStreams& ownInput = DeviceInternals::Rings(*device, true);
    const PhysicalStreams& ownOutput = DeviceInternals::Rings(*device, false);
    const std::vector<float> frames(8192, 0.25f);
    const auto fill = [&](const PhysicalStreamPtr& ring, long count) { ring->Write(frames.data(), 1, count); };

    // The block captures 64 more frames into each: 364, 320 and 576 are waiting.
    fill(captured[0], 300);
    fill(captured[1], 256);
    fill(captured[2], 512);
    // The host has written 1024 and 600 frames; the output device has room for 700 and 2000.
    fill(ownOutput[0], 1024);
    fill(ownOutput[1], 600);
    const long room = rendered[0]->GetWriteAvailable();
    fill(rendered[0], room - 700);
    fill(rendered[1], room - 2000);

    ASSERT_TRUE(machine.Step(u"Tri"));
    for (const PhysicalStreamPtr& ring : ownInput)
        EXPECT_EQ(320, ring->GetReadAvailable());
    EXPECT_EQ(44, captured[0]->GetReadAvailable());
    EXPECT_EQ(0, captured[1]->GetReadAvailable());
    EXPECT_EQ(256, captured[2]->GetReadAvailable());
    EXPECT_EQ(424, ownOutput[0]->GetReadAvailable());
    EXPECT_EQ(0, ownOutput[1]->GetReadAvailable());
    // Less the block that the device played.
    EXPECT_EQ(room - 700 + 600 - kBlock, rendered[0]->GetReadAvailable());
    EXPECT_EQ(room - 2000 + 600 - kBlock, rendered[1]->GetReadAvailable());
    device->DestroyAllStreams();
}

TEST_F(StackedProcessingTest, TheOutputsPrimingDrivesUntilTheOutputRuns)
{
    GetDeviceClass(kScriptedClassID)->SetAutoStartOutput(false);
    const StackedDevicePtr device = Stack(u"In", u"Out", true);
    ASSERT_TRUE(device);
    CallRecord record;
    Record(record);

    // The input master waits for the output to run; until then the output's priming drives.
    EXPECT_TRUE(machine.Step(u"In"));
    EXPECT_EQ(0, record.calls);
    EXPECT_TRUE(machine.Step(u"Out", 777, true));
    EXPECT_EQ(1, record.calls);
    EXPECT_EQ(777U, record.lastTick);
    EXPECT_TRUE(record.lastPriming);

    ASSERT_EQ(kNoError, device->StartOutput());
    EXPECT_TRUE(machine.Step(u"Out", 888, false));
    EXPECT_EQ(1, record.calls);
    EXPECT_TRUE(machine.Step(u"In", 999, false));
    EXPECT_EQ(2, record.calls);
    EXPECT_EQ(999U, record.lastTick);
    EXPECT_FALSE(record.lastPriming);
    device->SetIOCallback(IOCallback());
}

TEST_F(StackedProcessingTest, ABusyDeviceSkipsTheBlockButCountsItsLoad)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    PassThroughHost host;
    ASSERT_TRUE(host.IsConnected());
    const AudioDevicePtr input = device->GetInputDevice();
    const IOCallback passThrough = device->GetIOCallback();

    // One block that takes twice its duration.
    const auto blockNanos = static_cast<std::uint64_t>(kBlock * 1e9 / kRate);
    device->SetIOCallback([blockNanos](std::uint64_t, bool, bool) {
        const std::uint64_t start = HighPrecisionTime::GetTickCount();
        while (HighPrecisionTime::ConvertToNanos(HighPrecisionTime::GetTickCount() - start) < 2 * blockNanos) {
        }
    });
    machine.Step(u"In");
    machine.Step(u"Out");
    EXPECT_GT(device->GetCurrentLoad(), 1.0f);
    device->SetIOCallback(passThrough);

    const long calls = host.GetCalls();
    machine.ClearPlayed(u"Out");
    machine.Step(u"In");
    const long waiting = DeviceInternals::Rings(*input, true)[0]->GetReadAvailable();
    std::uint64_t skipNanos = 0;
    {
        const boost::lock_guard<boost::recursive_mutex> busy(DeviceInternals::Lock(*device));
        const std::uint64_t start = HighPrecisionTime::GetTickCount();
        std::thread audio([this] { machine.Step(u"Out"); });
        audio.join();
        skipNanos = HighPrecisionTime::ConvertToNanos(HighPrecisionTime::GetTickCount() - start);
    }
    EXPECT_EQ(calls, host.GetCalls());
    // The skipped block's own load replaced the slow block's: it is no more than the skip took.
    EXPECT_LE(device->GetCurrentLoad(), static_cast<double>(skipNanos) / static_cast<double>(blockNanos) + 1e-6);
    // Nothing moved: the input device's rings keep their frames, and silence played.
    EXPECT_EQ(waiting, DeviceInternals::Rings(*input, true)[0]->GetReadAvailable());
    EXPECT_EQ(std::vector<float>(kBlock, 0.0f), machine.GetPlayed(u"Out", 0));
}

// A host that leaves its input in the ring until the ring is full loses the oldest frames: the
// stacked device reports that as a dropout (data 2) rather than hiding it.
TEST_F(StackedProcessingTest, InputThatTheHostDoesNotTakeInTimeIsReportedAsADropout)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    const AudioDeviceStreamPtr input = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(input);
    std::vector<long> dropouts;
    const AudioDevice::DeviceMessageCallback manager = device->GetMessageCallback();
    device->SetMessageCallback(
        [&](AudioDevicePtr sender, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long data) {
            if (what == AudioDevice::kRequestMessage && type == AudioDevice::kDropout)
                dropouts.push_back(data);
            if (manager)
                manager(std::move(sender), what, type, data);
        });
    CallRecord record;
    Record(record);  // a host that never reads its input

    const PhysicalStreamPtr& ring = DeviceInternals::Rings(*device, true)[0];
    const long fits = (ring->GetCapacity() - 1) / kBlock;
    StepInTurn({u"In", u"Out"}, fits);
    EXPECT_EQ(fits * kBlock, input->GetReadableFrames());
    EXPECT_TRUE(dropouts.empty());
    StepInTurn({u"In", u"Out"}, 1);
    EXPECT_EQ(dropouts, std::vector<long>{2});

    // Once the host takes its input, nothing more is lost.
    std::vector<float> left(static_cast<std::size_t>(ring->GetCapacity()));
    std::vector<float> right(left.size());
    float* lanes[] = {left.data(), right.data()};
    input->ReadAudio(lanes, 2, input->GetReadableFrames(), false);
    StepInTurn({u"In", u"Out"}, fits);
    EXPECT_EQ(dropouts, std::vector<long>{2});
    device->SetIOCallback(IOCallback());
    device->SetMessageCallback(manager);
    device->DestroyAllStreams();
}

// The dropout's trace names the input sub-device from the audio thread without touching what the
// stacked device answers to the main thread's questions about its names.
TEST_F(StackedProcessingTest, TheInputDropoutsTraceNamesTheSubDeviceWhileTheHostAsksForNames)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    const AudioDeviceStreamPtr input = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(input);
    CallRecord record;
    Record(record);  // a host that never reads its input
    const PhysicalStreamPtr& ring = DeviceInternals::Rings(*device, true)[0];

    test::TraceCapture trace("Dropout:6");
    std::atomic<bool> asking{true};
    std::thread host([&] {
        while (asking.load())
            (void)device->GetDeviceName(true);
    });
    StepInTurn({u"In", u"Out"}, ring->GetCapacity() / kBlock + 1);
    asking.store(false);
    host.join();
    EXPECT_GE(test::CountOf(trace.Stop(), "Dropout in In on input stream(s)."), 1);
    device->SetIOCallback(IOCallback());
    device->DestroyAllStreams();
}

// The host is called for a block of input; when the input falls silent, a running output is
// still fed as it runs short, and only then.
TEST_F(StackedProcessingTest, AnInputThatFallsSilentDoesNotMakeTheOutputRunDry)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    const AudioDeviceStreamPtr input = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    const AudioDeviceStreamPtr output = device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(input);
    ASSERT_TRUE(output);
    const auto frames = static_cast<std::size_t>(output->GetBufferSize());
    std::vector<float> read(frames);
    std::vector<float> sound(frames, 0.5f);
    long calls = 0;
    device->SetIOCallback([&](std::uint64_t, bool, bool process) {
        if (!process)
            return;
        ++calls;
        float* in[] = {read.data(), read.data()};
        while (input->ReadAudio(in, 2, static_cast<long>(frames), false) > 0) {
        }
        float* out[] = {sound.data(), sound.data()};
        output->WriteAudio(out, 2, std::min(output->GetWritableFrames(), static_cast<long>(frames)));
    });
    machine.ClearPlayed(u"Out");
    StepInTurn({u"In", u"Out"}, 1);
    ASSERT_EQ(1, calls);
    // The input delivers nothing more, for longer than all the rings hold. While the output holds
    // plenty, the host waits for input.
    ASSERT_TRUE(machine.Step(u"Out"));
    EXPECT_EQ(1, calls);
    const long blocks = 8 * static_cast<long>(frames) / kBlock;
    for (long block = 0; block < blocks; ++block)
        ASSERT_TRUE(machine.Step(u"Out"));
    EXPECT_GT(calls, 1);
    for (long channel = 0; channel < 2; ++channel) {
        const std::vector<float> played = machine.GetPlayed(u"Out", channel);
        ASSERT_EQ(static_cast<std::size_t>((blocks + 2) * kBlock), played.size());
        EXPECT_EQ(0, std::count(played.begin(), played.end(), 0.0f)) << "channel " << channel;
    }
    device->SetIOCallback(IOCallback());
    device->DestroyAllStreams();
}

TEST_F(StackedProcessingTest, TheLoadIsMeasuredFromTheClockNotFromTheTimeStamp)
{
    const std::uint64_t before = HighPrecisionTime::GetTickCount();
    const StackedDevicePtr device = Stack(u"In", u"Out", false, 512);
    ASSERT_TRUE(device);
    PassThroughHost host;
    machine.Step(u"In");
    // A time stamp of 1 (a driver's sample position, say) says nothing of now.
    machine.Step(u"Out", 1, false);
    const std::uint64_t after = HighPrecisionTime::GetTickCount();
    EXPECT_GT(host.GetCalls(), 0);
    // Every block was measured within this test, so no load exceeds the test's own time over a
    // block's; one measured from the time stamp would count the clock's whole age.
    const double testSeconds = static_cast<double>(HighPrecisionTime::ConvertToNanos(after - before)) * 1e-9;
    const double blockSeconds = static_cast<double>(device->GetIOBlockSize()) / device->GetSampleRate();
    const double peak = device->GetPeakLoad();  // reading it starts a new peak
    EXPECT_GT(peak, 0.0);
    EXPECT_LE(peak, testSeconds / blockSeconds);
}

TEST_F(StackedProcessingTest, TheMastersRateChangeMovesTheStackedDeviceAndTheSlave)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    // A block size that the sub-devices' range does not hold.
    device->SetIOBlockSizeRange(16, 8192);
    ASSERT_EQ(kNoError, device->SetIOBlockSize(4096));
    zelcore::threads::ProcessPendingEvents();
    MessageLog log;

    machine.ReportSampleRateChange(u"Out", 96000.0f);
    zelcore::threads::ProcessPendingEvents();

    const std::vector<Heard> expected{
        {kBeginMessage, kDeviceSampleRateChanged, 0},  // the output device's change
        {kProcessChangeMessage, kDeviceSampleRateChanged, 96000},
        {kBeginMessage, kDeviceSampleRateChanged, 0},  // the stacked device follows
        {kProcessChangeMessage, kDeviceSampleRateChanged, 96000},
        {kBeginMessage, kDeviceIOBlockSizeChanged, 0},
        {kProcessChangeMessage, kDeviceIOBlockSizeChanged, 2048},
        {kEndMessage, kDeviceIOBlockSizeChanged, 1},
        {kEndMessage, kDeviceSampleRateChanged, 1},
        {kEndMessage, kDeviceSampleRateChanged, 1},  // the output device's end
    };
    EXPECT_EQ(expected, log.heard);
    EXPECT_EQ(96000.0f, device->GetSampleRate());
    EXPECT_EQ(2048, device->GetIOBlockSize());
    EXPECT_EQ(96000.0f, machine.GetDevice(u"In")->GetSampleRate());
}

TEST_F(StackedProcessingTest, ASlavesRateChangeIsUndone)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    machine.ReportSampleRateChange(u"In", 96000.0f);
    zelcore::threads::ProcessPendingEvents();
    EXPECT_EQ(kRate, machine.GetDevice(u"In")->GetSampleRate());
    EXPECT_EQ(kRate, device->GetSampleRate());
}

TEST_F(StackedProcessingTest, NestedChangesSuspendUntilTheLastEnds)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    PassThroughHost host;
    const auto callsInOneBlock = [&] {
        const long before = host.GetCalls();
        machine.Step(u"In");
        machine.Step(u"Out");
        return host.GetCalls() - before;
    };
    ASSERT_EQ(1, callsInOneBlock());

    machine.Notify(u"In", AudioDevice::kBeginMessage, AudioDevice::kSampleRateChanged, 0);
    machine.Notify(u"Out", AudioDevice::kBeginMessage, AudioDevice::kChannelConfigChanged, 0);
    EXPECT_EQ(0, callsInOneBlock());
    machine.Notify(u"In", AudioDevice::kEndMessage, AudioDevice::kSampleRateChanged, 1);
    EXPECT_EQ(0, callsInOneBlock());
    machine.Notify(u"Out", AudioDevice::kEndMessage, AudioDevice::kChannelConfigChanged, 1);
    EXPECT_EQ(1, callsInOneBlock());

    // The suspension in place before the first begin is what the last end restores.
    device->SetIOSuspended(true);
    machine.Notify(u"Out", AudioDevice::kBeginMessage, AudioDevice::kSampleRateChanged, 0);
    machine.Notify(u"Out", AudioDevice::kEndMessage, AudioDevice::kSampleRateChanged, 1);
    EXPECT_EQ(0, callsInOneBlock());
    device->SetIOSuspended(false);
    EXPECT_EQ(1, callsInOneBlock());
}

TEST_F(StackedProcessingTest, FollowsTheOutputDevicesNewChannels)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    machine.ReportChannelChange(u"Out", 0, 4);
    zelcore::threads::ProcessPendingEvents();
    EXPECT_EQ(4, device->GetNumChannels(false));
    const AudioDeviceStreamPtr stream = device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(4), 0.0f);
    EXPECT_TRUE(stream);
    device->DestroyStream(stream);
}

TEST_F(StackedProcessingTest, ResettingAStreamEmptiesItsTwin)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    const AudioDeviceStreamPtr stream = device->CreateStream(true, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(stream);
    const AudioDevicePtr input = device->GetInputDevice();
    machine.Step(u"In");
    ASSERT_EQ(kBlock, DeviceInternals::Rings(*input, true)[1]->GetReadAvailable());
    device->ResetStream(stream);
    EXPECT_EQ(0, DeviceInternals::Rings(*input, true)[1]->GetReadAvailable());
    device->DestroyStream(stream);
}

TEST_F(StackedProcessingTest, ADeadInputIsReplacedAndComesBackWhenListedAgain)
{
    StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());  // settles the additions of the set-up
    MessageLog log;

    machine.RemoveDevice(u"In");
    machine.MarkDead(u"In");
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    zelcore::threads::ProcessPendingEvents();
    const std::vector<Heard> died{
        {kBeginMessage, kDeviceDied, 0}, {kProcessChangeMessage, kDeviceDied, 0}, {kEndMessage, kDeviceDied, 1}};
    EXPECT_EQ(died, log.heard);
    EXPECT_FALSE(machine.IsOpen(u"In"));
    EXPECT_TRUE(IsNullAudioDevice(true));
    EXPECT_FALSE(IsNullAudioDevice(false));
    EXPECT_EQ(0, device->GetNumChannels(true));
    EXPECT_EQ(String(u"In (Not working)"), device->GetDeviceName(true));
    EXPECT_EQ(kScriptedClassID, device->GetClassIDForDirection(true));
    {
        // The output goes on.
        CallRecord record;
        Record(record);
        machine.Step(u"Out");
        EXPECT_EQ(1, record.calls);
        device->SetIOCallback(IOCallback());
    }

    // Still gone: nothing to restart.
    machine.RenameDevice(u"Out", u"Out");
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    zelcore::threads::ProcessPendingEvents();
    EXPECT_EQ(1, machine.GetOpenCount(u"Out"));

    // Listed again: the stacked device asks for a restart, which reopens both sides.
    machine.AddDevice(u"In", 2, 0);
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    device.reset();
    zelcore::threads::ProcessPendingEvents();
    EXPECT_EQ(2, machine.GetOpenCount(u"In"));
    EXPECT_FALSE(IsNullAudioDevice(true));
    ASSERT_TRUE(Current());
    EXPECT_EQ(2, Current()->GetNumChannels(true));
}

TEST_F(StackedProcessingTest, BothDeadSidesAreReplacedInOneSettling)
{
    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    MessageLog log;
    for (const String uid : {u"In", u"Out"}) {
        machine.RemoveDevice(uid);
        machine.MarkDead(uid);
    }
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    zelcore::threads::ProcessPendingEvents();
    ASSERT_EQ(6U, log.heard.size());
    for (std::size_t scope = 0; scope < 2; ++scope) {
        EXPECT_EQ((Heard{kBeginMessage, kDeviceDied, 0}), log.heard[3 * scope]);
        EXPECT_EQ((Heard{kEndMessage, kDeviceDied, 1}), log.heard[3 * scope + 2]);
    }
    EXPECT_EQ(String(u"In (Not working)"), device->GetDeviceName(true));
    EXPECT_EQ(String(u"Out (Not working)"), device->GetDeviceName(false));
    EXPECT_EQ(0, device->GetNumChannels(false));
}

// Unplugged and plugged back while the list settled: the device died, yet its class lists it again
// by the time the change settles, and no later change would come to bring it back.
TEST_F(StackedProcessingTest, ASideThatDiedAndIsListedAgainInOneSettlingComesBack)
{
    StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    machine.MarkDead(u"Out");
    EXPECT_EQ(kNoError, device->OnDeviceListChanged());
    device.reset();
    zelcore::threads::ProcessPendingEvents();
    EXPECT_EQ(2, machine.GetOpenCount(u"Out"));
    EXPECT_FALSE(IsNullAudioDevice(false));
}

TEST_F(StackedProcessingTest, ASideNeverOpenedAsksForARestartAtEverySettling)
{
    ASSERT_TRUE(Stack(u"Ghost", u"Out", false));
    for (long settled = 1; settled <= 2; ++settled) {
        EXPECT_EQ(kNoError, Current()->OnDeviceListChanged());
        zelcore::threads::ProcessPendingEvents();
        EXPECT_EQ(1 + settled, machine.GetOpenCount(u"Out"));
    }
    ASSERT_TRUE(Current());
    EXPECT_FALSE(Current()->GetInputDevice());
}

}  // namespace
}  // namespace zelaudiodevice
