// The stacked device over devices of the scripted class: what it opens, what it forwards to its
// sub-devices, and the twin streams that it keeps on them.

#include <vector>

#include <gtest/gtest.h>

#include "MultiAudioDevice.h"
#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace zelaudiodevice {
namespace {

using test::kScriptedClassID;
using test::ScriptedMachine;
using zelcore::utility::String;

using StackedDevicePtr = boost::intrusive_ptr<MultiAudioDevice>;

// Each list reaches past the other at one end: 64 stands only here and 4096 only in the large
// list. A range shared by both must therefore take its lower limit from one list and its upper
// limit from the other, so a device that asks only one side is caught.
const std::vector<long> kSmallBlocks{64, 128, 256, 512, 1024, 2048};
const std::vector<long> kLargeBlocks{128, 256, 512, 1024, 2048, 4096};

// A device's own bookkeeping, which only its class may see; the tests read it here.
struct DeviceInternals : AudioDevice {
    // No object of this type is ever made. It exists only so that its static functions may name
    // the protected members of its base.
    DeviceInternals() = delete;
    // C++ lets a derived class form a pointer to a protected member only through its own name, yet
    // the type of that pointer still belongs to the base. It can thus be applied to a plain
    // AudioDevice, with no cast of the device to this struct.
    static std::size_t StreamCount(AudioDevice& device) { return (device.*(&DeviceInternals::mStreams)).size(); }
    static AudioDeviceStreamPtr FirstStream(AudioDevice& device)
    {
        // The container is read in place, while the stream pointer is returned by value. A device
        // without streams gives null, so check the count before using the result.
        const auto& streams = device.*(&DeviceInternals::mStreams);
        return streams.empty() ? AudioDeviceStreamPtr() : *streams.begin();
    }
};

// The machine is a member, so it exists before SetUp initializes the device manager and is
// destroyed only after TearDown has shut it down. Every test gets a new fixture and so a machine
// with no devices added yet; each test adds its own before it selects anything.
class StackedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { Initialize(); }
    void TearDown() override { Shutdown(); }

    // Selects a stacked device of the scripted class with the given request.
    static StackedDevicePtr Stack(const String& input, const String& output, bool inputIsMaster = false,
                                  long blockSize = 512, float sampleRate = 48000.0f)
    {
        // This is an EXPECT because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one. A failed selection is recorded here, and the
        // test goes on to its own check of the pointer.
        EXPECT_EQ(kNoError, SelectMultiDevice(kScriptedClassID, input, output, inputIsMaster, input, output, blockSize,
                                              sampleRate));
        // The cast gives null when the current device is of another class, which is why the tests
        // assert the pointer before they use it. The returned pointer adds a reference of its own:
        // while a test holds it, the stacked device outlives its release by the manager.
        return StackedDevicePtr(dynamic_cast<MultiAudioDevice*>(GetCurrentDevice().get()));
    }
    static AudioDeviceClassAccessorPtr ScriptedClass() { return GetDeviceClass(kScriptedClassID); }

    ScriptedMachine machine;
};

TEST_F(StackedDeviceTest, OneDeviceServesBothDirections)
{
    // The channel counts differ, so an answer given for the wrong direction shows up as 2 instead
    // of 4.
    machine.AddDevice(u"A", 4, 2);
    machine.RenameDevice(u"A", u"Alpha");
    machine.SetChannelNames(u"A", true, {u"Mic", u"Line", u"Aux", u"Spdif"});
    // The input is requested as master, but a single device has no separate input to lead, so
    // IsInputMaster is expected to be false below.
    const StackedDevicePtr device = Stack(u"A", u"A", true);
    ASSERT_TRUE(device);

    EXPECT_TRUE(device->IsSameDeviceForInputAndOutput());
    // The shared device sits on the output side alone. Code that asks for the input device must
    // accept null here even though there are four input channels.
    EXPECT_FALSE(device->GetInputDevice());
    EXPECT_EQ(machine.GetDevice(u"A"), device->GetOutputDevice());
    EXPECT_FALSE(device->IsInputMaster());
    EXPECT_EQ(4, device->GetNumChannels(true));
    EXPECT_EQ(2, device->GetNumChannels(false));
    EXPECT_EQ(String(u"Alpha"), device->GetDeviceName(true));
    EXPECT_EQ(String(u"Alpha"), device->GetDeviceName(false));
    EXPECT_EQ(kScriptedClassID, device->GetClassIDForDirection(true));
    EXPECT_EQ(0, device->GetBitDepth(true, 0));
    std::vector<String> names;
    // The parentheses around the expected vector are needed: the preprocessor would otherwise
    // split the braced list at its commas into extra macro arguments.
    EXPECT_EQ((std::vector<String>{u"Mic", u"Line", u"Aux", u"Spdif"}), device->GetChannelNames(true, names));
}

TEST_F(StackedDeviceTest, TwoDevicesAnswerForTheirOwnDirection)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 6);
    machine.RenameDevice(u"In", u"Microphone");
    machine.SetNominalSampleRate(u"In", 44100.0f);
    // The requested rate equals the nominal rate just given to the input, which is the master
    // here. The output's nominal rate was left alone, and the consistency check further down
    // relies on that difference.
    const StackedDevicePtr device = Stack(u"In", u"Out", true, 512, 44100.0f);
    ASSERT_TRUE(device);

    EXPECT_EQ(kMultiDeviceClassIdentifier, device->GetClassID());
    EXPECT_TRUE(device->IsInputMaster());
    EXPECT_EQ(machine.GetDevice(u"In"), device->GetMasterDevice());
    EXPECT_EQ(String(u"In"), device->GetMasterDeviceUID());
    EXPECT_EQ(String(u"Microphone"), device->GetDeviceName(true));
    EXPECT_EQ(String(u"Out"), device->GetDeviceName(false));
    EXPECT_EQ(String(u"In"), device->GetDeviceUID(true));
    EXPECT_EQ(String(u"Out"), device->GetDeviceUID(false));
    EXPECT_EQ(2, device->GetNumChannels(true));
    EXPECT_EQ(6, device->GetNumChannels(false));
    EXPECT_EQ(24, device->GetBitDepth(true, 0));
    EXPECT_EQ(String(u"Internal"), device->GetClockSourceName(0, true));
    EXPECT_EQ(kNoError, device->SetClockSource(3, false));
    EXPECT_TRUE(device->IsWorking());
    EXPECT_TRUE(device->IsRunning());
    // The two devices' nominal rates differ.
    EXPECT_FALSE(device->IsSampleRateConsistent());
    // The stacked device's own identity is its own, not its sub-devices'.
    EXPECT_EQ(String(u"Multi Device"), device->AudioDevice::GetDeviceName(false));

    // The false selects the output side. Reading the name back from the machine's own device shows
    // that the call was forwarded and not merely remembered by the stacked device.
    device->SetDeviceName(u"Renamed", false);
    EXPECT_EQ(String(u"Renamed"), machine.GetDevice(u"Out")->GetDeviceName(false));
}

TEST_F(StackedDeviceTest, TheSlaveFollowsTheMastersRate)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    machine.SetNominalSampleRate(u"In", 96000.0f);
    // Asked for 44100, the input master stays at its own rate and the output follows it.
    machine.SetSampleRates(u"In", {96000.0f});
    const StackedDevicePtr device = Stack(u"In", u"Out", true, 512, 44100.0f);
    ASSERT_TRUE(device);
    EXPECT_EQ(96000.0f, device->GetSampleRate());
    // The slave is asked directly, because the stacked device could report the master's rate while
    // the output still ran at another.
    EXPECT_EQ(96000.0f, machine.GetDevice(u"Out")->GetSampleRate());
}

TEST_F(StackedDeviceTest, TheBlockSizeLiesInTheRangeBothSidesAccept)
{
    struct Case {
        std::vector<long> inputSizes;
        std::vector<long> outputSizes;
        long requested;
        long expectedMin;
        long expectedMax;
        long expectedBlock;
    };
    // The shared range runs from the larger minimum to the smaller maximum: 64 to 2048 and 128 to
    // 4096 give 128 to 2048. A request of 32 is then raised to 128, 8192 is lowered to 2048, and
    // 512 stays. In the last row the empty list also lifts the limits of the other side, so 256 to
    // 1024 does not narrow the result.
    const Case cases[] = {
        {kSmallBlocks, kLargeBlocks, 32, 128, 2048, 128},
        {kSmallBlocks, kLargeBlocks, 8192, 128, 2048, 2048},
        {kSmallBlocks, kLargeBlocks, 512, 128, 2048, 512},
        // A side that lists no sizes leaves the whole range open.
        {{256, 512, 1024}, {}, 512, 16, 8192, 512},
    };
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // The sizes are scripted before the selection, since the block size is settled while the
        // stacked device is being set up.
        machine.SetBlockSizes(u"In", c.inputSizes);
        machine.SetBlockSizes(u"Out", c.outputSizes);
        const StackedDevicePtr device = Stack(u"In", u"Out", false, c.requested);
        ASSERT_TRUE(device);
        long minFrames = 0;
        long maxFrames = 0;
        device->GetIOBlockSizeRange(minFrames, maxFrames);
        EXPECT_EQ(c.expectedMin, minFrames);
        EXPECT_EQ(c.expectedMax, maxFrames);
        EXPECT_EQ(c.expectedBlock, device->GetIOBlockSize());
        // Both sub-devices must run at the adjusted size, not at the requested one, or their
        // blocks would no longer match the stacked device's.
        EXPECT_EQ(c.expectedBlock, machine.GetDevice(u"In")->GetIOBlockSize());
        EXPECT_EQ(c.expectedBlock, machine.GetDevice(u"Out")->GetIOBlockSize());
    }
}

TEST_F(StackedDeviceTest, OpensWithoutTheDevicesItsClassDoesNotList)
{
    // Selecting unlisted devices still succeeds. With no sub-device present, the zeros for block
    // size and rate end as 512 frames and 44100.
    const StackedDevicePtr device = Stack(u"Nowhere", u"Neither", false, 0, 0.0f);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->GetInputDevice());
    EXPECT_FALSE(device->GetOutputDevice());
    EXPECT_EQ(44100.0f, device->GetSampleRate());
    EXPECT_EQ(512, device->GetIOBlockSize());
    EXPECT_EQ(0, device->GetNumChannels(true));
    EXPECT_EQ(0, device->GetNumChannels(false));
    EXPECT_FALSE(device->IsWorking());
    EXPECT_EQ(0UL, device->GetClassIDForDirection(false));
    EXPECT_FALSE(device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f));
}

TEST_F(StackedDeviceTest, ADisabledInputIsNotOpened)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    machine.AddDevice(u"Both", 2, 2);
    // The switch belongs to the class and not to one device, so it has to be set before the
    // selection and still holds for the second one below.
    ScriptedClass()->SetInputEnabled(false);

    StackedDevicePtr device = Stack(u"In", u"Out");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->GetInputDevice());
    EXPECT_FALSE(machine.IsOpen(u"In"));
    EXPECT_EQ(0, device->GetNumChannels(true));

    // One device for both directions keeps its inputs.
    device.reset();
    // The test's own reference was dropped just before, so that the first stacked device is not
    // kept alive by this test while the next is selected.
    device = Stack(u"Both", u"Both");
    ASSERT_TRUE(device);
    EXPECT_EQ(2, device->GetNumChannels(true));
}

TEST_F(StackedDeviceTest, AMasterInputStartsEvenWithoutAutoStart)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    ScriptedClass()->SetAutoStartInput(false);

    // The returned pointer is only tested and then let go; the manager's current device keeps the
    // stacked device, and so the running input, in place for the next check.
    ASSERT_TRUE(Stack(u"In", u"Out", true));
    EXPECT_TRUE(machine.GetDevice(u"In")->IsRunning());

    const StackedDevicePtr device = Stack(u"In", u"Out", false);
    ASSERT_TRUE(device);
    // Same pair and same switch, but now the output leads: only the role of master overrides the
    // missing auto-start.
    EXPECT_FALSE(machine.GetDevice(u"In")->IsRunning());
    {
        // An input that is not started is not waited for.
        test::PassThroughHost host;
        ASSERT_TRUE(host.IsConnected());
        EXPECT_TRUE(machine.Step(u"Out"));
        // The input was never stepped, so this one call came from the output's block alone.
        EXPECT_EQ(1, host.GetCalls());
    }
    // The switch governs only what happens on opening; an explicit request still starts the input.
    EXPECT_EQ(kNoError, device->StartInput());
    EXPECT_TRUE(machine.GetDevice(u"In")->IsRunning());
}

TEST_F(StackedDeviceTest, OutputWithoutAutoStartStartsOnRequest)
{
    machine.AddDevice(u"Out", 0, 2);
    ScriptedClass()->SetAutoStartOutput(false);
    const StackedDevicePtr device = Stack(u"", u"Out");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->IsOutputAutoStart());
    EXPECT_FALSE(device->IsRunning());
    // Opening leaves the output stopped, the request starts it and Stop halts it again, all on the
    // same selected device.
    EXPECT_EQ(kNoError, device->StartOutput());
    EXPECT_TRUE(device->IsRunning());
    EXPECT_EQ(kNoError, device->Stop());
    EXPECT_FALSE(device->IsRunning());
}

TEST_F(StackedDeviceTest, OffersTheRatesBothSidesSupport)
{
    struct Case {
        std::vector<float> inputRates;
        std::vector<float> outputRates;
        bool inputIsMaster;
        std::vector<float> expected;
    };
    // In the first row 96000 drops out because the output lacks it. The result is in ascending
    // order although the output lists 48000 before 44100, so the order of either list must not be
    // relied on.
    const Case cases[] = {
        {{44100.0f, 48000.0f, 96000.0f}, {48000.0f, 44100.0f}, false, {44100.0f, 48000.0f}},
        // Without common rates the master's list stands.
        {{44100.0f}, {96000.0f}, false, {96000.0f}},
        {{44100.0f}, {96000.0f}, true, {44100.0f}},
        // Nothing to offer: the list stays as it was.
        {{}, {}, false, BuildStandardSampleRates()},
    };
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    for (const Case& c : cases) {
        machine.SetSampleRates(u"In", c.inputRates);
        machine.SetSampleRates(u"Out", c.outputRates);
        // Each nominal rate is taken from the device's own list, so that it is a rate the device
        // offers. The test for an empty list is needed because front() on an empty vector is
        // undefined.
        machine.SetNominalSampleRate(u"In", c.inputRates.empty() ? 48000.0f : c.inputRates.front());
        machine.SetNominalSampleRate(u"Out", c.outputRates.empty() ? 48000.0f : c.outputRates.front());
        const StackedDevicePtr device = Stack(u"In", u"Out", c.inputIsMaster, 512, 0.0f);
        ASSERT_TRUE(device);
        // The list handed in is a starting point that the device replaces with what its sides
        // support. Only the last row, where neither side lists a rate, leaves it untouched.
        device->SetSupportedSampleRates(BuildStandardSampleRates());
        EXPECT_EQ(c.expected, device->GetSupportedSampleRates());
    }
}

TEST_F(StackedDeviceTest, SetsBlockSizesWithinItsRange)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    const StackedDevicePtr device = Stack(u"In", u"Out", false, 512);
    ASSERT_TRUE(device);
    EXPECT_EQ(kNoError, device->SetIOBlockSize(512));
    // Outside the range this call refuses and keeps 512, whereas a selection moves the requested
    // size to the nearest limit.
    EXPECT_EQ(kParameterOutOfRange, device->SetIOBlockSize(32));
    EXPECT_EQ(kParameterOutOfRange, device->SetIOBlockSize(4096));
    EXPECT_EQ(512, device->GetIOBlockSize());
    EXPECT_EQ(kNoError, device->SetIOBlockSize(256));
    EXPECT_EQ(256, device->GetIOBlockSize());
    EXPECT_EQ(256, machine.GetDevice(u"In")->GetIOBlockSize());
    EXPECT_EQ(256, machine.GetDevice(u"Out")->GetIOBlockSize());
}

TEST_F(StackedDeviceTest, AStreamAndItsTwinShareOneRingLength)
{
    struct Case {
        long latency;
        long expectedFrames;
    };
    machine.AddDevice(u"Out", 0, 2);
    for (const Case c : {Case{300, 812}, Case{100, 768}}) {
        // The latency is set before the selection and the stream's creation, as the ring length
        // depends on it. With blocks of 256 frames, 812 is 300 plus two blocks. For a latency of
        // 100 the same sum would be only 612, and the expected 768 is three blocks.
        machine.SetLatency(u"Out", false, c.latency);
        const StackedDevicePtr device = Stack(u"", u"Out", false, 256);
        ASSERT_TRUE(device);
        const AudioDeviceStreamPtr stream = device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
        ASSERT_TRUE(stream);
        EXPECT_EQ(c.expectedFrames, stream->GetRequestedBufferSize());
        const AudioDevicePtr output = device->GetOutputDevice();
        // This count comes first because the next check dereferences the first stream, which would
        // be null if no twin had been made.
        ASSERT_EQ(1U, DeviceInternals::StreamCount(*output));
        EXPECT_EQ(c.expectedFrames, DeviceInternals::FirstStream(*output)->GetRequestedBufferSize());
        device->DestroyStream(stream);
    }
}

TEST_F(StackedDeviceTest, DestroysOnlyTheTwinOfItsOwnStream)
{
    machine.AddDevice(u"Out", 0, 2);
    const StackedDevicePtr device = Stack(u"", u"Out");
    ASSERT_TRUE(device);
    const AudioDevicePtr output = device->GetOutputDevice();
    const ChannelMap stereo = ChannelMap::CreateDefaultChannelMap(2);
    const AudioDeviceStreamPtr first = device->CreateStream(false, stereo, 0.0f);
    const AudioDeviceStreamPtr second = device->CreateStream(false, stereo, 0.0f);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(2U, DeviceInternals::StreamCount(*device));
    EXPECT_EQ(2U, DeviceInternals::StreamCount(*output));

    // A stream that the stacked device does not hold takes no twin with it, and nothing is null.
    const AudioDeviceStreamPtr foreign = output->CreateStream(false, stereo, 0.0f);
    // Made directly on the output device, this stream raises the output's count to 3 while the
    // stacked device stays at 2.
    ASSERT_TRUE(foreign);
    device->DestroyStream(foreign);
    device->DestroyStream(AudioDeviceStreamPtr());
    EXPECT_EQ(2U, DeviceInternals::StreamCount(*device));
    EXPECT_EQ(3U, DeviceInternals::StreamCount(*output));
    // The foreign stream goes through its owner, which brings the output back to 2. The count of 1
    // below is then due to the twin of the first stream alone.
    output->DestroyStream(foreign);

    device->DestroyStream(first);
    EXPECT_EQ(1U, DeviceInternals::StreamCount(*device));
    EXPECT_EQ(1U, DeviceInternals::StreamCount(*output));
    // The test still holds the stream, so the object outlives its removal from the device; it then
    // has to report no room to write.
    EXPECT_EQ(0, first->GetWritableFrames());
    // Destroying it again finds no twin and changes nothing.
    device->DestroyStream(first);
    EXPECT_EQ(1U, DeviceInternals::StreamCount(*output));
    device->DestroyAllStreams();
    EXPECT_EQ(0U, DeviceInternals::StreamCount(*device));
    EXPECT_EQ(0U, DeviceInternals::StreamCount(*output));
}

TEST_F(StackedDeviceTest, KeepsNoStreamThatCannotHaveATwin)
{
    machine.AddDevice(u"Out", 0, 2);
    const StackedDevicePtr device = Stack(u"", u"Out");
    ASSERT_TRUE(device);
    const AudioDevicePtr output = device->GetOutputDevice();

    // A map that the device cannot attach makes no twin either.
    ChannelMap missingChannel = ChannelMap::CreateDefaultChannelMap(2);
    // The second entry now points at channel 5, which a device with two outputs does not have.
    missingChannel.SetChannel(1, 5);
    EXPECT_FALSE(device->CreateStream(false, missingChannel, 0.0f));
    EXPECT_EQ(0U, DeviceInternals::StreamCount(*output));

    // The sub-device refuses a twin at a rate that makes no sense: the stream is let go too.
    device->SetSampleRate(-1.0f);
    // The map is a valid one this time, so only the rate can be the cause. Both counts are checked
    // because a stream kept on one side without its twin on the other would break the pairing.
    EXPECT_FALSE(device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f));
    EXPECT_EQ(0U, DeviceInternals::StreamCount(*device));
    EXPECT_EQ(0U, DeviceInternals::StreamCount(*output));
}

TEST_F(StackedDeviceTest, ReleasingItClosesItsSubDevices)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    // The pointer is deliberately not stored: a reference held here would keep the stacked device,
    // and with it the sub-devices, alive past the release.
    ASSERT_TRUE(Stack(u"In", u"Out"));
    EXPECT_TRUE(machine.IsOpen(u"In"));
    EXPECT_TRUE(machine.IsOpen(u"Out"));
    ReleaseCurrentDevice();
    EXPECT_FALSE(machine.IsOpen(u"In"));
    EXPECT_FALSE(machine.IsOpen(u"Out"));
}

TEST_F(StackedDeviceTest, ASubDeviceThatFailsFailsTheWholeDevice)
{
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    machine.FailOpen(u"In", kDeviceExclusivelyTakenByAnotherProcess);
    // The selection is called directly, because the fixture's helper expects success. The error of
    // the sub-device has to come back unchanged.
    EXPECT_EQ(kDeviceExclusivelyTakenByAnotherProcess,
              SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out", 512, 48000.0f));
    // The output device made before the failure went with the half-made stacked device.
    EXPECT_FALSE(machine.IsOpen(u"Out"));

    // Clearing the scripted failure lets the input open again, so the second error can come only
    // from starting the output.
    machine.FailOpen(u"In", kNoError);
    machine.FailStart(u"Out", kDeviceFailedToStart);
    EXPECT_EQ(kDeviceFailedToStart,
              SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out", 512, 48000.0f));
    // Here the failure comes at the start and not at the opening, and the output must be closed
    // all the same.
    EXPECT_FALSE(machine.IsOpen(u"Out"));
}

}  // namespace
}  // namespace zelaudiodevice
