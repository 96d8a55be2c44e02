/*
 * Exercises AudioDevice in two ways. Up to the thread test, a ProbeDevice stands in for a back
 * end: the test fills and drains its rings by hand and calls ServiceIOCallback itself, so fills,
 * ticks and call counts are exact. The ClockedDevice tests go through the library's entry points
 * instead, with a ScriptedMachine that runs blocks on request or on a thread of its own.
 * WritingHost and MessageLog hand out callbacks that capture their own address, so they must stay
 * in place for as long as those callbacks can run.
 */
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDevice.h"
#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;

constexpr bool kInput = true;
constexpr bool kOutput = false;
constexpr unsigned long kProbeClassID = 0x70726F62;  // 'prob'

// A device whose channels and rings the test sets up; it has no thread: the test services it.
class ProbeDevice : public AudioDevice {
public:
    // The base class gets the block size and rate, and the body sets the channel counts. With the
    // defaults one block is 512 frames at 48000 Hz on a device with two inputs and two outputs.
    explicit ProbeDevice(long block = 512, float rate = 48000.0f, long inputs = 2, long outputs = 2)
        : AudioDevice(block, rate)
    {
        SetChannels(inputs, outputs);
    }

    unsigned long GetClassID() override { return kProbeClassID; }
    ErrorCode Open() override { return kNoError; }
    ErrorCode Close() override { return kNoError; }

    // Keeps one ring slot for each device channel. A new slot starts as a null pointer and gets a
    // ring only when a stream attaches to that channel, so this can also be called later to change
    // the channel count alone.
    void SetChannels(long inputs, long outputs)
    {
        mNumInputChannels = inputs;
        mNumOutputChannels = outputs;
        mInputStreams.resize(static_cast<std::size_t>(inputs));
        mOutputStreams.resize(static_cast<std::size_t>(outputs));
    }
    // Gives null both for a channel without a ring and for one outside the device. A negative
    // channel becomes a huge std::size_t in the cast, so the one comparison covers it too.
    PhysicalStreamPtr Ring(bool isInput, long channel) const
    {
        const PhysicalStreams& rings = isInput ? mInputStreams : mOutputStreams;
        return static_cast<std::size_t>(channel) < rings.size() ? rings[static_cast<std::size_t>(channel)]
                                                                : PhysicalStreamPtr();
    }
    std::size_t StreamCount() const { return mStreams.size(); }
    void IgnoreInputFill() { mIgnoreInputFill = true; }
    boost::recursive_mutex& DeviceLock() { return mDeviceLock; }
    // The hardware's side of an input ring: writes `frames` frames of silence.
    void Capture(long channel, long frames)
    {
        // Needs an input stream on the channel first, because the ring pointer is used without a
        // check. The samples are zeros since the callers look only at how many frames the ring
        // holds.
        const std::vector<float> silence(static_cast<std::size_t>(frames), 0.0f);
        Ring(kInput, channel)->Write(silence.data(), 1, frames);
    }
};

using ProbePtr = boost::intrusive_ptr<ProbeDevice>;

// The position in the list is the stream's channel and the value is the device's channel:
// Routed({1, 0}) sends stream channel 0 to device channel 1 and stream channel 1 to device channel
// 0. Invalid device channels such as -1 are passed on unchanged, which the refusal tests need.
ChannelMap Routed(std::initializer_list<long> deviceChannels)
{
    ChannelMap map(static_cast<int>(deviceChannels.size()));
    long index = 0;
    for (long channel : deviceChannels)
        map.SetChannel(index++, channel);
    return map;
}

// Drops the fraction of a tick, so results derived from these ticks are compared with a tolerance
// instead of exactly.
std::uint64_t TicksFor(double seconds)
{
    return static_cast<std::uint64_t>(seconds * static_cast<double>(HighPrecisionTime::GetFrequency()));
}

// ---- Standard lists -----------------------------------------------------------------------------

TEST(StandardLists, StandardRatesRunFrom6000To192000)
{
    const std::vector<float> expected{6000,  8000,  11025, 12000, 16000, 22050,  24000,  32000,
                                      44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
    EXPECT_EQ(BuildStandardSampleRates(), expected);
}

// Each case gives a range and the list it must produce. From 100 to 1000 the sizes are 128, 256
// and 512, since 64 is too small and 1024 too large. No power of two lies between 600 and 1000, so
// the minimum itself becomes the only entry, and a reversed range such as 1000 to 100 ends the
// same way.
TEST(StandardLists, BlockSizeListsArePowersOfTwoInTheRangeOrTheMinimum)
{
    struct Case {
        long min;
        long max;
        std::vector<long> sizes;
    };
    const std::vector<long> all{16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
    const Case cases[] = {
        {16, 8192, all},
        {100, 1000, {128, 256, 512}},
        {600, 1000, {600}},
        {10000, 20000, {10000}},
        {8, 8, {16}},  // 16 is looked at before the maximum
        {1000, 100, {1000}},
        {-5, -1, {16}},
        {LONG_MIN, LONG_MAX, all},  // no overflow, no endless doubling
        {LONG_MAX, LONG_MAX, {LONG_MAX}},
        {0, 0, {16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildIOBlockSizeList(c.min, c.max), c.sizes) << c.min << " to " << c.max;
}

// The device remembers the first and last size of the list it built, not the limits it was given:
// 100 to 1000 is read back as 128 to 512, and 600 to 1000 shrinks to the single size 600.
TEST(StandardLists, SetIOBlockSizeRangeKeepsTheListsEnds)
{
    const ProbePtr device(new ProbeDevice());
    long min = 0;
    long max = 0;
    device->SetIOBlockSizeRange(100, 1000);
    device->GetIOBlockSizeRange(min, max);
    EXPECT_EQ(min, 128);
    EXPECT_EQ(max, 512);
    EXPECT_EQ(device->GetSupportedIOBlockSizes(), (std::vector<long>{128, 256, 512}));

    device->SetIOBlockSizeRange(600, 1000);
    device->GetIOBlockSizeRange(min, max);
    EXPECT_EQ(min, 600);
    EXPECT_EQ(max, 600);

    // The widest possible limits come back as the ends of the standard list, so callers never see
    // the extreme values.
    device->SetIOBlockSizeRange(LONG_MIN, LONG_MAX);
    device->GetIOBlockSizeRange(min, max);
    EXPECT_EQ(min, 16);
    EXPECT_EQ(max, 8192);
}

// ---- Attributes ---------------------------------------------------------------------------------

TEST(DeviceAttributes, ANewDeviceHasTheDefaults)
{
    const ProbePtr device(new ProbeDevice(256, 44100.0f, 1, 2));
    EXPECT_EQ(device->GetSupportedSampleRates(), BuildStandardSampleRates());
    // The range has its default of 16 to 8192 before a list exists. The list of sizes stays empty
    // until a range or a list is set.
    EXPECT_TRUE(device->GetSupportedIOBlockSizes().empty());
    long min = 0;
    long max = 0;
    device->GetIOBlockSizeRange(min, max);
    EXPECT_EQ(min, 16);
    EXPECT_EQ(max, 8192);
    EXPECT_EQ(device->GetIOBlockSize(), 256);
    EXPECT_EQ(device->GetSampleRate(), 44100.0f);
    EXPECT_EQ(device->GetClassIDForDirection(kInput), kProbeClassID);
    EXPECT_EQ(device->GetClockSource(kOutput), 0);
    // The name is given for index 3 although the device offers no choice of clock source and
    // refuses to switch to source 1.
    EXPECT_EQ(device->GetClockSourceName(3, kInput), u"Internal");
    EXPECT_FALSE(device->HasClockSourceChoice(kInput));
    EXPECT_EQ(device->SetClockSource(1, kOutput), kDeviceFailedToSetClockSource);
    EXPECT_EQ(device->GetBitDepth(kInput, 0), 24);
    EXPECT_TRUE(device->IsOutputAutoStart());
    EXPECT_FALSE(device->IsSameDeviceForInputAndOutput());
    EXPECT_FALSE(device->IsSampleRateLocked());
    EXPECT_FALSE(device->HardwareSettingsChanged());
    EXPECT_EQ(device->OnDeviceListChanged(), kNoError);
    EXPECT_TRUE(device->IsSampleRateConsistent());
    EXPECT_FALSE(device->HasResamplingStreams());
}

TEST(DeviceAttributes, StartAndStopSetTheRunningWord)
{
    const ProbePtr device(new ProbeDevice());
    EXPECT_FALSE(device->IsRunning());
    EXPECT_EQ(device->Start(), kNoError);
    EXPECT_TRUE(device->IsRunning());
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_FALSE(device->IsRunning());
}

// Start after the death must not bring the device back: working and running are separate states,
// and a restart changes only the latter.
TEST(DeviceAttributes, DeathIsOneWay)
{
    const ProbePtr device(new ProbeDevice());
    device->SetDeviceName(u"Speakers", kOutput);
    EXPECT_TRUE(device->IsWorking());
    device->MarkDeviceDead();
    EXPECT_FALSE(device->IsWorking());
    device->Start();
    EXPECT_FALSE(device->IsWorking());
}

TEST(DeviceAttributes, TheInputIsMasterOnlyOnAnInputOnlyDevice)
{
    EXPECT_TRUE(ProbePtr(new ProbeDevice(512, 48000.0f, 2, 0))->IsInputMaster());
    EXPECT_FALSE(ProbePtr(new ProbeDevice(512, 48000.0f, 2, 2))->IsInputMaster());
    EXPECT_FALSE(ProbePtr(new ProbeDevice(512, 48000.0f, 0, 2))->IsInputMaster());
}

// Name and UID are shared by both directions, so they are set through one direction and read
// through the other. Latency is kept for each direction, hence the two different values.
TEST(DeviceAttributes, IdentityLatencyAndListsAreStoredAsGiven)
{
    const ProbePtr device(new ProbeDevice());
    device->SetDeviceUID(u"{UID}", kInput);
    device->SetDeviceName(u"Line", kInput);
    device->SetLatency(kInput, 100);
    device->SetLatency(kOutput, 200);
    device->SetSupportedIOBlockSizes({64, 128});
    device->SetSupportedSampleRates({48000.0f});
    // The rate is taken although the list set just above holds only 48000: the setter does not
    // check it against the supported rates.
    EXPECT_EQ(device->SetSampleRate(96000.0f), kNoError);
    EXPECT_EQ(device->SetIOBlockSize(128), kNoError);
    EXPECT_EQ(device->GetDeviceUID(kOutput), u"{UID}");
    EXPECT_EQ(device->GetMasterDeviceUID(), u"{UID}");
    EXPECT_EQ(device->GetDeviceName(kOutput), u"Line");
    EXPECT_EQ(device->GetLatency(kInput), 100);
    EXPECT_EQ(device->GetLatency(kOutput), 200);
    EXPECT_EQ(device->GetSupportedIOBlockSizes(), (std::vector<long>{64, 128}));
    EXPECT_EQ(device->GetSupportedSampleRates(), std::vector<float>{48000.0f});
    EXPECT_EQ(device->GetSampleRate(), 96000.0f);
    EXPECT_EQ(device->GetIOBlockSize(), 128);
}

// The first request for a direction builds its names from the device name and a number that starts
// at 1. Later requests reuse them, so the rename at the end does not show.
TEST(ChannelNames, AreTheDeviceNameAndTheNumberBuiltOnce)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 1, 2));
    device->SetDeviceName(u"Line", kOutput);
    std::vector<String> names;
    EXPECT_EQ(device->GetChannelNames(kOutput, names), (std::vector<String>{u"Line 1", u"Line 2"}));
    EXPECT_EQ(device->GetChannelNames(kInput, names), std::vector<String>{u"Line 1"});
    device->SetDeviceName(u"Renamed", kOutput);
    EXPECT_EQ(device->GetChannelNames(kOutput, names), (std::vector<String>{u"Line 1", u"Line 2"}));
}

TEST(ChannelNames, ChannelsBeyondTheBuiltListHaveEmptyNames)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 1));
    device->SetDeviceName(u"Line", kOutput);
    std::vector<String> names;
    device->GetChannelNames(kOutput, names);
    // The names were built for one channel and the device now has three. The list is not rebuilt,
    // so channels 2 and 3 get empty names.
    device->SetChannels(0, 3);
    EXPECT_EQ(device->GetChannelNames(kOutput, names), (std::vector<String>{u"Line 1", u"", u""}));
}

// ---- Elapsed time and load ----------------------------------------------------------------------

TEST(ElapsedTime, IsTheTimeBetweenTheServicesTheCallerSaw)
{
    // Without channels there are no rings, so each service makes just one host call and only the
    // ticks matter here.
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 0));
    device->SetIOCallback([](std::uint64_t, bool, bool) {});
    const std::uint64_t first = 1000;
    device->ServiceIOCallback(first, false, 512);

    // The tick belongs to the caller: the device compares it with its last service and then
    // overwrites it. Zero means nothing has been seen yet, so the first query reports no elapsed
    // time and only picks up the tick.
    std::uint64_t tick = 0;
    EXPECT_EQ(device->GetElapsedSeconds(tick), 0.0);
    EXPECT_EQ(tick, first);
    EXPECT_EQ(device->GetElapsedSeconds(tick), 0.0);  // no service in between

    // The caller still holds the first tick, so the distance to this service is half a second, and
    // the query moves the caller's tick forward to it.
    device->ServiceIOCallback(first + TicksFor(0.5), false, 512);
    EXPECT_NEAR(device->GetElapsedSeconds(tick), 0.5, 1e-6);
    EXPECT_EQ(tick, first + TicksFor(0.5));

    device->SetIOCallback(IOCallback());  // forgets the last service
    EXPECT_EQ(device->GetElapsedSeconds(tick), 0.0);
    EXPECT_EQ(tick, 0u);
}

TEST(Load, IsTheBlocksWorkOverItsDurationAndThePeakIsHandedOutOnce)
{
    // 480 frames at 48000 Hz last 10 ms, so 5 ms of work is a load of 0.5 and 2.5 ms a load of
    // 0.25. The current load is that of the latest block alone, without smoothing.
    const ProbePtr device(new ProbeDevice(480, 48000.0f));  // 10 ms blocks
    const std::uint64_t start = 5000;
    device->UpdateCallbackLoad(start, start + TicksFor(0.005));
    EXPECT_NEAR(device->GetCurrentLoad(), 0.5, 1e-4);
    device->UpdateCallbackLoad(start + TicksFor(0.0025), start);  // the order of the ticks does not matter
    EXPECT_NEAR(device->GetCurrentLoad(), 0.25, 1e-4);
    // The peak is still the 0.5 of the first block although the second was lighter. Reading it
    // resets it, so the next read gives zero.
    EXPECT_NEAR(device->GetPeakLoad(), 0.5, 1e-4);
    EXPECT_EQ(device->GetPeakLoad(), 0.0);
}

TEST(Load, ABlockWithoutDurationLeavesTheLoadAlone)
{
    // No frames at no rate would make the duration zero divided by zero. Such a block must be left
    // out, or a NaN would get into the load and the peak.
    const ProbePtr device(new ProbeDevice(0, 0.0f));
    device->UpdateCallbackLoad(0, TicksFor(1.0));
    EXPECT_EQ(device->GetCurrentLoad(), 0.0f);
    EXPECT_EQ(device->GetPeakLoad(), 0.0);
}

// ---- Device messages ----------------------------------------------------------------------------

struct HeardMessage {
    // A raw pointer, so that the log holds no reference to the device. A counted pointer here
    // would upset the reference count that the scope test checks at its end.
    const AudioDevice* device;
    AudioDevice::MessageWhat what;
    AudioDevice::MessageType type;
    long value;
    // Compares member by member, which lets a whole log be checked against an expected vector,
    // order included.
    bool operator==(const HeardMessage&) const = default;
};

struct MessageLog {
    std::vector<HeardMessage> heard;
    // The returned callback captures this and appends to the log in order of arrival, so the log
    // must not be moved or destroyed while messages can still come in.
    AudioDevice::DeviceMessageCallback Callback()
    {
        return [this](AudioDevicePtr device, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value) {
            heard.push_back({device.get(), what, type, value});
        };
    }
};

// Without a callback a message is dropped and is not kept for later: the restart request sent
// first is missing from the log, which holds only the dropout.
TEST(DeviceMessages, GoToTheMessageCallbackWhenThereIsOne)
{
    const ProbePtr device(new ProbeDevice());
    device->NotifyMessage(AudioDevice::kRequestMessage, AudioDevice::kRestartRequest, 0);  // nowhere to go

    MessageLog log;
    device->SetMessageCallback(log.Callback());
    EXPECT_TRUE(device->GetMessageCallback());
    device->NotifyMessage(AudioDevice::kRequestMessage, AudioDevice::kDropout, 3);
    EXPECT_EQ(log.heard,
              (std::vector<HeardMessage>{{device.get(), AudioDevice::kRequestMessage, AudioDevice::kDropout, 3}}));
}

// The constructor sends the begin message and the destructor the end message, so each scope sits
// in its own braces to end at a known point. The end message carries 1 if SignalSuccess was called
// and 0 if not, which tells the receiver whether the change took place.
TEST(DeviceMessages, AScopeSendsBeginChangeAndEnd)
{
    const ProbePtr device(new ProbeDevice());
    MessageLog log;
    {
        DeviceMessageScope scope(device, log.Callback(), AudioDevice::kSampleRateChanged);
    }
    {
        DeviceMessageScope scope(device, log.Callback(), AudioDevice::kSampleRateChanged);
        scope.SignalSuccess(48000);
        // A message sent through the scope may have another type than the scope's own. It appears
        // between begin and end and does not alter the type of the end message.
        scope.NotifyMessage(AudioDevice::kProcessChangeMessage, AudioDevice::kIOBlockSizeChanged, 256);
    }
    {
        // With an empty callback the scope sends nothing, so this block adds no entry to the
        // expected list.
        DeviceMessageScope silent(device, AudioDevice::DeviceMessageCallback(), AudioDevice::kNameChanged);
        silent.SignalSuccess(1);
    }
    const AudioDevice* d = device.get();
    const std::vector<HeardMessage> expected{
        {d, AudioDevice::kBeginMessage, AudioDevice::kSampleRateChanged, 0},
        {d, AudioDevice::kEndMessage, AudioDevice::kSampleRateChanged, 0},
        {d, AudioDevice::kBeginMessage, AudioDevice::kSampleRateChanged, 0},
        {d, AudioDevice::kProcessChangeMessage, AudioDevice::kSampleRateChanged, 48000},
        {d, AudioDevice::kProcessChangeMessage, AudioDevice::kIOBlockSizeChanged, 256},
        {d, AudioDevice::kEndMessage, AudioDevice::kSampleRateChanged, 1},
    };
    EXPECT_EQ(log.heard, expected);
    EXPECT_EQ(device->GetRefCount(), 1);  // the scopes let the device go
}

// The installed function decides when the work runs; this one runs it at once. Work posted before
// the installation is lost, so the counter ends at 1 and not 2.
TEST(DeviceMessages, PostToMainThreadForwardsToTheInstalledFunction)
{
    const ProbePtr device(new ProbeDevice());
    int ran = 0;
    device->PostToMainThread([&] { ++ran; }, 0);  // nothing installed: dropped
    unsigned seenValue = 0;
    device->SetPostToMainThreadFunction([&](const boost::function<void()>& work, unsigned value) {
        seenValue = value;
        work();
    });
    device->PostToMainThread([&] { ++ran; }, 7);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(seenValue, 7u);
}

// ---- The I/O service ----------------------------------------------------------------------------

// A host whose callback writes `framesPerCall` frames to an output stream on every call.
struct WritingHost {
    // Opens an output stream on device channel 0; the rate 0 makes it follow the device's rate.
    // The callback counts calls by their process flag and writes only when the flag is set. It
    // captures this, so the host must stay where it is while the device can be serviced. The 8192
    // samples limit what one write may ask for.
    WritingHost(const ProbePtr& device, long framesPerCall) : frames(framesPerCall), samples(8192, 0.25f)
    {
        output = device->CreateStream(kOutput, Routed({0}), 0.0f);
        device->SetIOCallback([this](std::uint64_t, bool, bool process) {
            (process ? processCalls : idleCalls)++;
            float* channels[] = {samples.data()};
            if (process && frames > 0)
                output->WriteAudio(channels, 1, frames);
        });
    }
    // Puts frames into the output ring before a service so that a test can choose the starting
    // fill. The count must not exceed the 8192 samples of the buffer.
    void Prefill(long count)
    {
        float* channels[] = {samples.data()};
        output->WriteAudio(channels, 1, count);
    }

    long frames;
    std::vector<float> samples;
    AudioDeviceStreamPtr output;
    int processCalls = 0;
    int idleCalls = 0;
};

// The service repeats process calls until the output ring holds minFrames. With 256 frames a call
// the fill goes 0, 256, 512 and the loop ends after two calls. If the ring is full enough at the
// start, the host still gets one call, with the process flag off.
TEST(IOService, CallsTheHostUntilTheOutputHoldsABlock)
{
    struct Case {
        long framesPerCall;
        long prefill;
        long minFrames;
        int processCalls;
        int idleCalls;
    };
    const Case cases[] = {
        {256, 0, 512, 2, 0},    // two calls fill the block
        {256, 600, 512, 0, 1},  // already a block: one idle call
        {0, 0, 512, 1, 0},      // a callback that writes nothing ends the loop
        {1, 0, 8192, 33, 0},    // at most 33 calls per service
    };
    for (const Case& c : cases) {
        const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 1));
        // The ring gets the latency plus two blocks, here 16384 + 1024 = 17408 frames. Without the
        // latency it would have only three blocks, 1536 frames, and could not hold the 8192 frames
        // that the last case asks for.
        device->SetLatency(kOutput, 16384);  // room for the longest case
        WritingHost host(device, c.framesPerCall);
        host.Prefill(c.prefill);
        device->ServiceIOCallback(1, false, c.minFrames);
        EXPECT_EQ(host.processCalls, c.processCalls) << c.framesPerCall << " frames per call";
        EXPECT_EQ(host.idleCalls, c.idleCalls) << c.framesPerCall << " frames per call";
    }
}

// With 100 of 512 input frames captured, the host gets a single idle call. When the input fill is
// ignored only the output counts, and two calls of 256 frames fill its block.
TEST(IOService, WaitsForAFullBlockOfInputUnlessTheInputFillIsIgnored)
{
    for (const bool ignore : {false, true}) {
        const ProbePtr device(new ProbeDevice(512, 48000.0f, 1, 1));
        // Must come before Capture, since it is the stream that brings the input ring into being.
        const AudioDeviceStreamPtr input = device->CreateStream(kInput, Routed({0}), 0.0f);
        WritingHost host(device, 256);
        if (ignore)
            device->IgnoreInputFill();
        device->Capture(0, 100);
        device->ServiceIOCallback(1, false, 512);
        EXPECT_EQ(host.processCalls, ignore ? 2 : 0) << "ignore " << ignore;
        EXPECT_EQ(host.idleCalls, ignore ? 0 : 1) << "ignore " << ignore;
    }
}

// With no fill to measure there is nothing to loop on: the host gets one process call, with the
// tick and the priming flag passed through as they were given.
TEST(IOService, ADeviceWithoutRingsGetsOneCallPerService)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 0));
    std::vector<std::pair<bool, bool>> calls;
    device->SetIOCallback([&](std::uint64_t tick, bool priming, bool process) {
        EXPECT_EQ(tick, 77u);
        calls.emplace_back(priming, process);
    });
    device->ServiceIOCallback(77, true, 512);
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

// One frame a call towards 8192 frames would take the loop to its limit of 33 calls on an ordinary
// device. As a sub-device it gets one process call regardless of the fill.
TEST(IOService, ASubDeviceCallsOnceWhateverTheFills)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 1));
    WritingHost host(device, 1);
    device->SetIsSubDevice();
    EXPECT_TRUE(device->IsSubDevice());
    device->ServiceIOCallback(1, false, 8192);
    EXPECT_EQ(host.processCalls, 1);
    EXPECT_EQ(host.idleCalls, 0);
}

// The ring starts with 100 frames and the callback takes 50 away, so the fill falls from 100 to 50
// during the first call. A fill that does not grow ends the loop, just as for a host that writes
// nothing.
TEST(IOService, StopsAtOnceWhenTheOutputDrainedDuringACall)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 1));
    WritingHost host(device, 0);
    host.Prefill(100);
    const PhysicalStreamPtr ring = device->Ring(kOutput, 0);
    // Replaces the callback that WritingHost installed but keeps using its counters, so that
    // draining the ring is the only thing the call does.
    device->SetIOCallback([&](std::uint64_t, bool, bool process) {
        (process ? host.processCalls : host.idleCalls)++;
        ring->AdvanceRead(50);  // the hardware took frames meanwhile
    });
    device->ServiceIOCallback(1, false, 512);
    EXPECT_EQ(host.processCalls, 1);
    EXPECT_EQ(host.idleCalls, 0);
}

TEST(IOService, IsSkippedWhenSuspendedBusyOrWithoutCallback)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 0));
    device->ServiceIOCallback(5, false, 512);  // no callback: nothing to call, the tick is kept
    // Starts at a value other than the expected one, so the check shows that the device wrote the
    // tick of a service that had no host to call.
    std::uint64_t tick = 1;
    device->GetElapsedSeconds(tick);
    EXPECT_EQ(tick, 5u);

    int calls = 0;
    device->SetIOCallback([&](std::uint64_t, bool, bool) { ++calls; });
    device->SetIOSuspended(true);
    device->ServiceIOCallback(6, false, 512);
    EXPECT_EQ(calls, 0);
    device->SetIOSuspended(false);

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The lock has to be held by another thread. It is recursive, so if this thread held it the
    // service would simply enter again and call the host.
    std::thread holder([&] {
        std::lock_guard<boost::recursive_mutex> lock(device->DeviceLock());
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    // The service below must not begin before the other thread owns the lock, or it would run
    // normally and raise the call count.
    while (!held)
        std::this_thread::yield();
    device->ServiceIOCallback(7, false, 512);  // the lock is busy: the block is skipped
    release = true;
    holder.join();
    EXPECT_EQ(calls, 0);

    device->ServiceIOCallback(8, false, 512);
    EXPECT_EQ(calls, 1);
    // Installing a callback returns the one it replaces. With an empty one installed, the next
    // service leaves the count at 1.
    const IOCallback previous = device->SetIOCallback(IOCallback());
    EXPECT_TRUE(previous);
    device->ServiceIOCallback(9, false, 512);
    EXPECT_EQ(calls, 1);
}

// A request sent from an audio thread must not wait for a lock that the main thread holds while
// it waits for that audio thread.
TEST(IOService, SuspendingFromAnAudioPathNeverWaits)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 0));
    int calls = 0;
    device->SetIOCallback([&](std::uint64_t, bool, bool) { ++calls; });
    std::atomic<bool> suspended{false};
    {
        // Held by this thread until after the join, which is the situation that would deadlock:
        // one thread waits for the audio thread while the audio thread asks for the lock.
        std::lock_guard<boost::recursive_mutex> mainHoldsTheLock(device->DeviceLock());
        std::thread audio([&] {
            // Marks the code that follows as an audio path until the scope ends. SetIOSuspended
            // must then work without waiting for the device lock.
            AudioThreadScope audioPath;
            EXPECT_TRUE(AudioThreadScope::IsActive());
            device->SetIOSuspended(true);
            suspended = true;
        });
        audio.join();  // would never return if SetIOSuspended waited for the lock
    }
    EXPECT_TRUE(suspended);
    EXPECT_FALSE(AudioThreadScope::IsActive());
    // The suspension set without the lock must count in full: this service finds the lock free and
    // still does not call the host.
    device->ServiceIOCallback(1, false, 512);
    EXPECT_EQ(calls, 0);
}

// ---- Streams ------------------------------------------------------------------------------------

TEST(Streams, RingsHoldTheLatencyAndTwoBlocksOrThreeBlocks)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f));
    device->SetLatency(kOutput, 2048);
    EXPECT_EQ(device->CreateStream(kOutput, Routed({0}), 0.0f)->GetRequestedBufferSize(), 3072);
    EXPECT_EQ(device->CreateStream(kInput, Routed({0}), 0.0f)->GetRequestedBufferSize(), 1536);
}

// A host at twice the device's rate needs more input held for it: twice 1536 is 3072, and the size
// used is 64 frames above that. Output streams and slower hosts keep the size they asked for. The
// last stream reports 1536 although an earlier one on the same channel asked for 3136, so the size
// belongs to the stream.
TEST(Streams, AFasterHostGetsLargerInputRings)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f));
    EXPECT_EQ(device->CreateStreamWithBufferSize(kInput, Routed({0}), 1536, 96000.0f)->GetRequestedBufferSize(), 3136);
    EXPECT_EQ(device->CreateStreamWithBufferSize(kOutput, Routed({0}), 1536, 96000.0f)->GetRequestedBufferSize(), 1536);
    EXPECT_EQ(device->CreateStreamWithBufferSize(kInput, Routed({0}), 1536, 44100.0f)->GetRequestedBufferSize(), 1536);
}

TEST(Streams, ImpossibleRatesAndBuffersGiveNoStream)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f));
    const float rates[] = {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (const float rate : rates) {
        EXPECT_FALSE(device->CreateStream(kInput, Routed({0}), rate)) << rate;
        EXPECT_FALSE(device->CreateStream(kOutput, Routed({0}), rate)) << rate;
    }
    EXPECT_FALSE(device->CreateStream(kInput, Routed({0}), 1e30f));   // its input ring would be absurd
    EXPECT_FALSE(device->CreateStream(kOutput, Routed({0}), 1e19f));  // beyond any converter's whole hertz
    // A host so far from the device that one block would convert into more than the largest ring
    // holds: past 32 bits, within them but absurd, and an input ring of no frames of its own.
    EXPECT_FALSE(device->CreateStream(kOutput, Routed({0}), 0.01f));
    // One 512-frame block at 0.5 Hz would become 512 * 96000 = 49,152,000 device frames, which
    // fits in 32 bits but not in a ring. At 0.01 Hz it would be 2,457,600,000, more than a signed
    // 32-bit number holds.
    EXPECT_FALSE(device->CreateStream(kOutput, Routed({0}), 0.5f));
    EXPECT_FALSE(device->CreateStreamWithBufferSize(kInput, Routed({0}), 0, 1e12f));
    EXPECT_FALSE(device->CreateStreamWithBufferSize(kOutput, Routed({0}), LONG_MAX, 0.0f));
    // Three blocks of this size do not fit in a long, so the ring size must be refused before it
    // is computed into something that looks usable.
    device->SetIOBlockSize(LONG_MAX);
    EXPECT_FALSE(device->CreateStream(kOutput, Routed({0}), 0.0f));
    // Puts a normal block size back so that the missing device rate is the only cause of the next
    // refusal.
    device->SetIOBlockSize(512);
    device->SetSampleRate(0.0f);  // a device without a rate cannot feed a faster host
    EXPECT_FALSE(device->CreateStream(kInput, Routed({0}), 48000.0f));
    // Checks after the whole series that no refused request left a stream or a ring behind.
    EXPECT_EQ(device->StreamCount(), 0u);
    EXPECT_FALSE(device->Ring(kInput, 0));
    EXPECT_FALSE(device->Ring(kOutput, 0));
}

TEST(Streams, AStreamWithAnUnattachableChannelIsRefusedAndGivesItsUsersBack)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 2, 2));
    const AudioDeviceStreamPtr first = device->CreateStream(kInput, Routed({0}), 0.0f);
    ASSERT_TRUE(first);
    const PhysicalStreamPtr ring = device->Ring(kInput, 0);
    EXPECT_EQ(ring->GetUserCount(), 1);
    // Each map starts with the valid channel 0, whose ring already has one user, so a refusal that
    // comes later in the map must take back the user it added. The last map also passes through
    // channel 1, where a newly made ring must disappear again.
    for (const ChannelMap& map : {Routed({0, -1}), Routed({0, 2}), Routed({0, 1, 5})}) {
        EXPECT_FALSE(device->CreateStream(kInput, map, 0.0f));
        EXPECT_EQ(ring->GetUserCount(), 1);
        EXPECT_FALSE(device->Ring(kInput, 1));
    }
    EXPECT_EQ(device->StreamCount(), 1u);
}

// An empty map is accepted for the two outputs and gives a stream of no channels. With no inputs
// on the device, the same map is refused for that direction.
TEST(Streams, AnEmptyMapAttachesOnlyWhereTheDirectionHasChannels)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 2));
    const AudioDeviceStreamPtr output = device->CreateStream(kOutput, ChannelMap(), 0.0f);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->GetNumChannels(), 0);
    EXPECT_FALSE(device->CreateStream(kInput, ChannelMap(), 0.0f));
    EXPECT_FALSE(device->CreateStream(kInput, Routed({0}), 0.0f));
}

TEST(Streams, StreamsOnOneChannelShareItsRingUntilTheLastGoes)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 2, 0));
    const AudioDeviceStreamPtr first = device->CreateStream(kInput, Routed({1}), 0.0f);
    const AudioDeviceStreamPtr second = device->CreateStream(kInput, Routed({1, 0}), 0.0f);
    ASSERT_TRUE(first && second);
    // Holds its own reference to the ring, so the user count can be read and the slot compared
    // after the first stream has gone. The empty slots further down show that the device gave its
    // reference up.
    const PhysicalStreamPtr shared = device->Ring(kInput, 1);
    EXPECT_EQ(shared->GetUserCount(), 2);
    EXPECT_EQ(device->StreamCount(), 2u);

    device->DestroyStream(first);
    EXPECT_EQ(device->Ring(kInput, 1), shared);
    EXPECT_EQ(shared->GetUserCount(), 1);
    device->DestroyStream(second);
    EXPECT_FALSE(device->Ring(kInput, 1));
    EXPECT_FALSE(device->Ring(kInput, 0));
    EXPECT_EQ(device->StreamCount(), 0u);

    // A destroyed stream keeps its count and reads nothing.
    float buffer[4] = {1, 1, 1, 1};
    float* channels[] = {buffer};
    EXPECT_EQ(first->GetNumChannels(), 1);
    EXPECT_EQ(first->ReadAudio(channels, 1, 4, false), 0);
}

// Both devices use output channel 0. If the foreign stream were matched by channel instead of
// identity, destroying it through the wrong device would release this device's ring, so the rings
// and user counts of both are checked.
TEST(Streams, DestroyingAStreamTheDeviceDoesNotHoldDoesNothing)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 1, 1));
    const ProbePtr other(new ProbeDevice(512, 48000.0f, 1, 1));
    const AudioDeviceStreamPtr own = device->CreateStream(kOutput, Routed({0}), 0.0f);
    const AudioDeviceStreamPtr foreign = other->CreateStream(kOutput, Routed({0}), 0.0f);
    const PhysicalStreamPtr ring = device->Ring(kOutput, 0);

    device->DestroyStream(AudioDeviceStreamPtr());
    device->DestroyStream(foreign);
    EXPECT_EQ(device->Ring(kOutput, 0), ring);
    EXPECT_EQ(ring->GetUserCount(), 1);
    EXPECT_EQ(device->StreamCount(), 1u);
    EXPECT_TRUE(other->Ring(kOutput, 0));
    EXPECT_EQ(other->Ring(kOutput, 0)->GetUserCount(), 1);

    device->DestroyAllStreams();
    EXPECT_EQ(device->StreamCount(), 0u);
    EXPECT_FALSE(device->Ring(kOutput, 0));
}

TEST(Streams, ResetEmptiesRingsAndRestoresTheSuspension)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 1, 1));
    const AudioDeviceStreamPtr input = device->CreateStream(kInput, Routed({0}), 0.0f);
    WritingHost host(device, 0);
    device->Capture(0, 300);
    host.Prefill(200);

    // Only the rings of the given stream are emptied: the 300 captured frames go while the 200
    // output frames stay. A null stream is accepted and changes nothing.
    device->ResetStream(input);
    EXPECT_EQ(device->Ring(kInput, 0)->GetReadAvailable(), 0);
    EXPECT_EQ(device->Ring(kOutput, 0)->GetReadAvailable(), 200);
    device->ResetStream(AudioDeviceStreamPtr());
    device->ResetOutputStreams();
    EXPECT_EQ(device->Ring(kOutput, 0)->GetReadAvailable(), 0);

    // The suspension is what it was before: the service still runs, and stays off when it was off.
    device->ServiceIOCallback(1, false, 512);
    EXPECT_GE(host.processCalls + host.idleCalls, 1);
    // A reset may suspend the device while it works but has to restore the earlier state. If it
    // simply switched the suspension off at its end, the service below would reach the host.
    device->SetIOSuspended(true);
    device->ResetOutputStreams();
    const int before = host.processCalls + host.idleCalls;
    device->ServiceIOCallback(2, false, 512);
    EXPECT_EQ(host.processCalls + host.idleCalls, before);
}

// One stream follows the device and the other has a fixed host rate of 44100 Hz. Once the device
// moves to 44100 Hz and the streams are reconfigured, the fixed rate matches and the following
// stream has moved along, so neither resamples.
TEST(Streams, FollowTheDevicesRateAndResampleWhereTheHostsDiffers)
{
    const ProbePtr device(new ProbeDevice(512, 48000.0f, 0, 2));
    const AudioDeviceStreamPtr following = device->CreateStream(kOutput, Routed({0}), 0.0f);
    EXPECT_FALSE(device->HasResamplingStreams());
    const AudioDeviceStreamPtr slower = device->CreateStream(kOutput, Routed({1}), 44100.0f);
    EXPECT_TRUE(slower->IsResampling());
    EXPECT_TRUE(device->HasResamplingStreams());
    device->SetSampleRate(44100.0f);
    EXPECT_EQ(device->ReconfigureStreams(0.0f), kNoError);
    EXPECT_FALSE(slower->IsResampling());
    EXPECT_FALSE(device->HasResamplingStreams());
}

// The rates differ by 192000 / 6000 = 32. A block of 8192 frames then corresponds to 262144 frames
// at the faster rate or 256 at the slower, and the size limits that refuse absurd rates must still
// let both through, in either direction.
TEST(Streams, TheWidestStandardRatiosResampleAtTheLargestStandardBlock)
{
    struct Case {
        float deviceRate, hostRate;
    };
    for (const Case c : {Case{192000.0f, 6000.0f}, Case{6000.0f, 192000.0f}}) {
        const ProbePtr device(new ProbeDevice(8192, c.deviceRate));
        for (const bool isInput : {kInput, kOutput}) {
            const AudioDeviceStreamPtr stream = device->CreateStream(isInput, Routed({0}), c.hostRate);
            ASSERT_TRUE(stream) << c.hostRate << " Hz on " << c.deviceRate << " Hz, input " << isInput;
            EXPECT_TRUE(stream->IsResampling());
            EXPECT_TRUE(device->Ring(isInput, 0)->GetResampler());
        }
    }
}

// A slower client gets the scaled block, taken to the next multiple of four above it: 512 * 44100
// / 48000 = 470.4 becomes 472, 0 becomes 4 and -256 becomes -252. An equal or faster rate keeps
// the device's block, as do negative rates and NaN.
TEST(Streams, AClientBlockIsScaledToTheHostsRateInStepsOfFour)
{
    struct Case {
        long block;
        float deviceRate;
        float clientRate;
        long expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {512, 48000.0f, 44100.0f, 472}, {512, 48000.0f, 48000.0f, 512},   {512, 48000.0f, 96000.0f, 512},
        {512, 48000.0f, 0.0f, 4},       {512, 48000.0f, -44100.0f, 512},  {512, 48000.0f, nan, 512},
        {512, 48000.0f, -inf, 512},     {-512, 48000.0f, 24000.0f, -252}, {512, inf, 44100.0f, 4},
    };
    for (const Case& c : cases) {
        const ProbePtr device(new ProbeDevice(c.block, c.deviceRate));
        EXPECT_EQ(device->GetClientBlockSize(c.clientRate), c.expected)
            << c.block << " frames at " << c.deviceRate << " for " << c.clientRate;
    }
    // The largest blocks stay inside 32 bits.
    for (const long block : {long{std::numeric_limits<std::int32_t>::max()}, LONG_MAX}) {
        const ProbePtr device(new ProbeDevice(block, 48000.0f));
        // One hertz below the device's rate, so that the scaling really runs; an equal rate would
        // return the block unchanged. The largest 32-bit value scales to about 2,147,438,908,
        // which is why the lower bound sits just under that.
        const long frames = device->GetClientBlockSize(47999.0f);
        EXPECT_GT(frames, 2147400000L);
        EXPECT_LE(frames, long{std::numeric_limits<std::int32_t>::max()});
        EXPECT_EQ(frames % 4, 0);
    }
}

// ---- The test tone ------------------------------------------------------------------------------

TEST(TestTone, AddsAContinuous440HzSineToChannelZeroOnly)
{
    const ProbePtr device(new ProbeDevice(480, 48000.0f));
    std::vector<float> first(480, 0.0f);
    std::vector<float> other(480, 0.5f);
    std::vector<float> second(480, 0.0f);
    device->AddTestTone(0, first.data(), 1, 480);  // off: nothing
    EXPECT_EQ(first, std::vector<float>(480, 0.0f));

    // The switch is static and so applies beyond this device. It is turned off again right after
    // the last block, before the checks, so that the tone does not leak into other tests.
    AudioDevice::SetTestToneEnabled(true);
    EXPECT_TRUE(AudioDevice::IsTestToneEnabled());
    device->AddTestTone(0, first.data(), 1, 480);
    device->AddTestTone(1, other.data(), 1, 480);  // other channels neither change nor advance the tone
    // A null buffer is ignored and must not advance the tone either, or the join between the two
    // blocks would break.
    device->AddTestTone(0, nullptr, 1, 480);
    // The static form takes the rate as an argument and carries on from where the member form
    // stopped. The two blocks are joined below to prove that they share one phase.
    AudioDevice::MixTestTone(0, second.data(), 1, 480, 48000.0f);
    AudioDevice::SetTestToneEnabled(false);

    EXPECT_EQ(other, std::vector<float>(480, 0.5f));
    std::vector<float> tone(first);
    tone.insert(tone.end(), second.begin(), second.end());
    // A sine of one frequency satisfies s[n-1] + s[n+1] = 2 cos(w) s[n] at every n, across the
    // boundary between the two blocks too.
    const double twoCos = 2.0 * std::cos(2764.60153508 / 48000.0);
    float peak = 0.0f;
    for (std::size_t n = 1; n + 1 < tone.size(); ++n) {
        EXPECT_NEAR(tone[n - 1] + tone[n + 1], twoCos * tone[n], 1e-5) << "at " << n;
        peak = std::max(peak, std::abs(tone[n]));
    }
    // Needed as well as the sum rule, because silence satisfies that rule too. The highest sample
    // can miss the crest by half a step of 0.0576 radians, which lowers 0.2 by less than 0.0001
    // and stays well within the tolerance.
    EXPECT_NEAR(peak, 0.2f, 1e-3);
}

// ---- Threads ------------------------------------------------------------------------------------

// Streams come and go, callbacks change and I/O is suspended while an audio thread services the
// device without pause: no ring may be freed under it, and nothing may race.
TEST(Threads, StreamsChangeWhileAnAudioThreadServicesTheDevice)
{
    const ProbePtr device(new ProbeDevice(64, 48000.0f, 2, 2));
    std::atomic<bool> stop{false};
    std::atomic<long> services{0};
    std::thread audio([&] {
        std::vector<float> block(64, 0.1f);
        while (!stop) {
            // The hardware's side, as a back end does it: under the tried device lock.
            if (std::unique_lock<boost::recursive_mutex> lock(device->DeviceLock(), std::try_to_lock);
                lock.owns_lock()) {
                // Input goes in before the service and output comes out after it, so the host
                // finds a block to read and room to write. The rings are looked up anew on each
                // pass because the main thread adds and removes them.
                for (long channel = 0; channel < 2; ++channel)
                    if (const PhysicalStreamPtr ring = device->Ring(kInput, channel))
                        ring->Write(block.data(), 1, 64);
                // Takes the device lock a second time on the same thread, which works because the
                // mutex is recursive.
                device->ServiceIOCallback(1, false, 64);
                for (long channel = 0; channel < 2; ++channel)
                    if (const PhysicalStreamPtr ring = device->Ring(kOutput, channel))
                        ring->Read(block.data(), 1, 64, false, true);
            }
            // Counts passes of the loop, including those that found the lock busy, so it shows
            // that the thread is alive and not that a block was serviced.
            ++services;
            std::this_thread::yield();
        }
    });

    // The rounds mean something only while the audio thread runs: let it begin first.
    const auto begun = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after ten seconds so that a thread that does not start cannot hang the test; the
    // final check on the counter then reports it.
    while (services.load() == 0 && std::chrono::steady_clock::now() < begun)
        std::this_thread::yield();

    for (int round = 0; round < 200; ++round) {
        AudioDeviceStreamPtr input = device->CreateStream(kInput, Routed({0, 1}), 0.0f);
        // On odd rounds both stream channels go to device channel 1, so one stream uses the same
        // ring twice.
        AudioDeviceStreamPtr output = device->CreateStream(kOutput, Routed({round % 2, 1}), 0.0f);
        ASSERT_TRUE(input && output);
        std::vector<float> buffer(64);
        float* channels[] = {buffer.data(), buffer.data()};
        // Holds the streams by value but the channel array by reference. That array lives only for
        // this round, so the callback has to be removed before the round ends.
        device->SetIOCallback([input, output, &channels](std::uint64_t, bool, bool process) {
            if (process && input->ReadAudio(channels, 2, 64, false) > 0)
                output->WriteAudio(channels, 2, 64);
        });
        // Every third round resets the outputs while suspended and the others while the device
        // runs, so both ways through the reset meet the audio thread.
        device->SetIOSuspended(round % 3 == 0);
        device->ResetOutputStreams();
        // The callback goes before the streams it uses, and the suspension is lifted so that each
        // round starts from the same state.
        device->SetIOCallback(IOCallback());
        device->SetIOSuspended(false);
        device->DestroyStream(input);
        device->DestroyStream(output);
    }
    stop = true;
    audio.join();
    EXPECT_GT(services.load(), 0);
    EXPECT_EQ(device->StreamCount(), 0u);
}

// ---- A clocked device through the library ---------------------------------------------------------

// Waits, with a deadline, for what another thread does.
template <class Condition>
bool WaitFor(Condition condition)
{
    // Uses the steady clock, so a change of the system time cannot shorten or stretch the wait.
    // The condition is tested before the deadline, so one that already holds returns true without
    // sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Tests the judge itself, since the pass-through test relies on its verdict. The good signal is 64
// silent samples and then the 300 ramp frames 100 to 399 of channel 1, so a ramp may start late
// and at any frame number.
TEST(RampJudge, FindsLostRepeatedAndForeignFrames)
{
    std::vector<float> clean(64, 0.0f);  // silence first, as an output starts
    for (long frame = 100; frame < 400; ++frame)
        clean.push_back(test::RampSample(frame, 1));
    EXPECT_TRUE(test::IsUnbrokenRamp(clean, 1, 300));
    EXPECT_FALSE(test::IsUnbrokenRamp(clean, 1, 301));  // too short
    EXPECT_FALSE(test::IsUnbrokenRamp(clean, 0, 1));    // another channel's ramp

    std::vector<float> gap(clean);
    // Removes one sample: index 200 lies 136 frames into the ramp, so frame 236 is missing and the
    // judge must notice a single lost frame.
    gap.erase(gap.begin() + 200);
    EXPECT_FALSE(test::IsUnbrokenRamp(gap, 1, 1));
    std::vector<float> repeated(clean);
    repeated.insert(repeated.begin() + 200, repeated.begin() + 150, repeated.begin() + 182);
    EXPECT_FALSE(test::IsUnbrokenRamp(repeated, 1, 1));
    std::vector<float> silent(clean);
    // Silence is allowed before the ramp but not within it, so 32 zeroed samples in the middle
    // count as a break.
    std::fill(silent.begin() + 200, silent.begin() + 232, 0.0f);
    EXPECT_FALSE(test::IsUnbrokenRamp(silent, 1, 1));
    // Silence alone must fail even when a single frame is asked for, or a device that played
    // nothing would pass.
    EXPECT_FALSE(test::IsUnbrokenRamp(std::vector<float>(100, 0.0f), 1, 1));
}

// Starts the library with a scripted two-in, two-out device already present and shuts it down
// after each test. The machine is a member, so it is built before SetUp and destroyed after
// TearDown and outlives the library's use of its devices.
class ClockedDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.AddDevice(u"A", 2, 2);
        Initialize();
    }
    void TearDown() override { Shutdown(); }

    test::ScriptedMachine machine;
};

TEST_F(ClockedDevice, PassesTheRampFromItsInputThroughTheHostToItsOutput)
{
    ASSERT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kNoError);
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    EXPECT_EQ(device->GetClassID(), test::kScriptedClassID);
    EXPECT_TRUE(device->IsRunning());
    {
        test::PassThroughHost host;
        ASSERT_TRUE(host.IsConnected());
        for (int block = 0; block < 50; ++block)
            ASSERT_TRUE(machine.Step(u"A"));
        EXPECT_GE(host.GetCalls(), 50);
    }
    // Input, host and output must each have handled these 50 blocks without a gap: the captured
    // count has to match exactly, and both played channels must contain an unbroken ramp of at
    // least this length.
    const long frames = 50 * device->GetIOBlockSize();
    EXPECT_TRUE(test::IsUnbrokenRamp(machine.GetPlayed(u"A", 0), 0, frames));
    EXPECT_TRUE(test::IsUnbrokenRamp(machine.GetPlayed(u"A", 1), 1, frames));
    EXPECT_EQ(machine.GetCapturedFrames(u"A"), frames);
    EXPECT_EQ(machine.GetBlocksRun(u"A"), 50);
    EXPECT_EQ(machine.GetBlocksSkipped(u"A"), 0);
}

TEST_F(ClockedDevice, ASuspendedDeviceLosesItsBlocks)
{
    ASSERT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kNoError);
    const AudioDevicePtr device = machine.GetDevice(u"A");
    ASSERT_TRUE(device);
    test::PassThroughHost host;
    // The hardware does not stop for a suspension: the step reports failure and the host is not
    // called, yet the block is still captured. Two steps therefore give two blocks of captured
    // frames, one of them counted as skipped.
    device->SetIOSuspended(true);
    EXPECT_FALSE(machine.Step(u"A"));
    EXPECT_EQ(host.GetCalls(), 0);
    device->SetIOSuspended(false);
    EXPECT_TRUE(machine.Step(u"A"));
    EXPECT_EQ(machine.GetBlocksSkipped(u"A"), 1);
    EXPECT_EQ(machine.GetCapturedFrames(u"A"), 2 * device->GetIOBlockSize());
}

TEST_F(ClockedDevice, OpeningAndStartingFailWithTheScriptedCodes)
{
    machine.FailOpen(u"A", kDeviceExclusivelyTakenByAnotherProcess);
    EXPECT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kDeviceExclusivelyTakenByAnotherProcess);
    // Passing kNoError lifts the scripted failure. The open now succeeds and the start is what
    // fails.
    machine.FailOpen(u"A", kNoError);
    machine.FailStart(u"A", kDeviceFailedToStart);
    EXPECT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kDeviceFailedToStart);
    // A device that opened but would not start is closed again before the error is returned. The
    // open count of 1 shows that the earlier failed attempt was not counted as an open.
    EXPECT_FALSE(machine.IsOpen(u"A"));
    EXPECT_EQ(machine.GetOpenCount(u"A"), 1);
    machine.FailStart(u"A", kNoError);
    EXPECT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kNoError);
    EXPECT_TRUE(machine.IsOpen(u"A"));
}

// Audio runs on its own thread while the main thread makes and destroys streams, swaps devices
// and restarts the library: nothing may be freed under the audio thread, and nothing may race.
TEST_F(ClockedDevice, StaysSoundWhileTheMainThreadChangesEverythingUnderTheAudioThread)
{
    ASSERT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kNoError);
    // Nothing here examines the played samples, so there is no need to keep them for a run of
    // unknown length.
    machine.KeepPlayed(u"A", false);
    // Called once, before the loop: the machine's audio thread goes on through releases, shutdowns
    // and new selections of the device.
    machine.Run(u"A", std::chrono::microseconds(200));
    for (int round = 0; round < 30; ++round) {
        {
            test::PassThroughHost host(round % 2 + 1);
            ASSERT_TRUE(host.IsConnected());
            // Makes sure the audio thread has reached this round's host, so that the host is
            // destroyed while it is in real use.
            ASSERT_TRUE(WaitFor([&] { return host.GetCalls() > 0; })) << "round " << round;
        }
        // Varies how the device goes away. Most rounds select it again while it is still current,
        // every third releases it first, and rounds 9, 19 and 29 restart the whole library; round
        // 9 releases and restarts.
        if (round % 3 == 0)
            ReleaseCurrentDevice();
        if (round % 10 == 9) {
            Shutdown();
            Initialize();
        }
        ASSERT_EQ(SelectDevice(test::kScriptedClassID, u"A", true), kNoError);
    }
    // Ends the audio thread before the count is read and before TearDown shuts the library down.
    machine.StopRunning(u"A");
    EXPECT_GT(machine.GetBlocksRun(u"A"), 30);
}

}  // namespace
}  // namespace zelaudiodevice
