// The MME output device on the simulated machine.

#include <cstring>
#include <limits>

#include "MMEDeviceTest.h"
#include "ToneJudge.h"

namespace zelaudiodevice::test {
namespace {

class MMEOutputDeviceTest : public MMEMachineTest {
protected:
    /// A device for a new output of the machine, listing `channels` channels.
    boost::intrusive_ptr<MMEOutputDevice>
    MakeOutput(long channels = 2, std::vector<sim::SoundFormatRange> formats = sim::SoundDeviceDescription{}.formats,
               double latency = 200.0, float rate = 48000.0f)
    {
        mOutput = AddDevice(sim::SoundDirection::Output, std::move(formats));
        return Make<MMEOutputDevice>(EntryFor(mOutput, channels), latency, rate);
    }

    /// Waits until the render thread has queued every buffer of the device.
    bool AllQueued(MMEOutputDevice& device) const
    {
        return sim::WaitForQueuedSound(mOutput, static_cast<std::size_t>(BuffersOf(device, false)), kWaitMs);
    }

    /// Starts the device and waits until it plays with every buffer queued.
    bool StartPlaying(MMEOutputDevice& device) const
    {
        return device.Start() == kNoError &&
               WaitUntil([&] { return device.GetState() == MMEAudioDevice::kStateRunning; }) && AllQueued(device);
    }

    /// Plays `blocks` blocks, each time waiting until the render thread has refilled.
    void PlayBlocks(MMEOutputDevice& device, long blocks) const
    {
        for (long i = 0; i < blocks; ++i) {
            sim::AdvanceSoundFrames(mOutput, static_cast<std::uint32_t>(device.GetIOBlockSize()));
            ASSERT_TRUE(AllQueued(device)) << "block " << i;
        }
    }

    /// Opens at 1024 frames, changes the block to `block`, then plays 30 buffers.
    void PlayWithBlockChangedAfterOpen(long block);

    /// A header over `bytes` of our own memory, as the wave hands one to the fill.
    static WAVEHDR HeaderOver(std::vector<std::uint8_t>& bytes)
    {
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(bytes.size());
        return header;
    }

    sim::SoundDeviceId mOutput = 0;
};

TEST_F(MMEOutputDeviceTest, PlaysTheHostsToneWithoutAFault)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    ToneHost host(*device, 2);
    TraceCapture trace(kDeviceTrace);
    ASSERT_TRUE(StartPlaying(*device));
    PlayBlocks(*device, 40);
    EXPECT_EQ(device->GetState(), MMEAudioDevice::kStateRunning);
    EXPECT_TRUE(device->IsRunning());
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(CountOf(trace.Stop(), "MMEOutputDevice: Device is started"), 1);

    const sim::PlayedSound played = sim::TakePlayedSound(mOutput);
    ASSERT_EQ(played.channels.size(), 2u);
    EXPECT_GE(played.Frames(), 39u * 1024u);
    ExpectCleanTone(played.channels[0], played.rate, kToneFrequency);
    ExpectCleanTone(played.channels[1], played.rate, kToneFrequency);
    EXPECT_EQ(sim::GetSoundDeviceState(mOutput).underrunFrames, 0u);
    EXPECT_EQ(device->Close(), kNoError);
}

TEST_F(MMEOutputDeviceTest, WithoutAStreamPrimesTheHostEvery10MsAndWritesNothing)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    std::atomic<long> primingCalls{0};
    device->SetIOCallback([&](std::uint64_t, bool priming, bool) { primingCalls += priming ? 1 : 0; });
    ASSERT_EQ(device->Start(), kNoError);
    EXPECT_TRUE(WaitUntil([&] { return primingCalls >= 5; }));
    EXPECT_EQ(sim::GetSoundDeviceState(mOutput).queued, 0u);
    EXPECT_EQ(device->GetState(), MMEAudioDevice::kStateStopped);
    EXPECT_FALSE(device->IsRunning());
    EXPECT_EQ(device->Stop(), kNoError);
    device->SetIOCallback(IOCallback());
}

TEST_F(MMEOutputDeviceTest, StartsOnDataFromThePrimingCallAndStopsOnTheThirdEmptyPass)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    ToneHost host(*device, 2);
    host.feedOnlyOnce = true;
    TraceCapture trace(kDeviceTrace);
    ASSERT_EQ(device->Start(), kNoError);
    ASSERT_TRUE(WaitUntil([&] { return device->GetState() == MMEAudioDevice::kStateRunning; }));
    ASSERT_TRUE(AllQueued(*device));
    // Every later pass finds the rings empty.
    for (long pass = 0; pass < 3; ++pass) {
        sim::AdvanceSoundFrames(mOutput, static_cast<std::uint32_t>(device->GetIOBlockSize()));
        if (pass < 2) {
            ASSERT_TRUE(AllQueued(*device));
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return device->GetState() == MMEAudioDevice::kStateStopped && !device->IsRunning(); }));
    EXPECT_EQ(device->Stop(), kNoError);
    const std::string text = trace.Stop();
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device is started"), 1);
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Output stream empty detected."), 2);
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device is stopped."), 1);
}

TEST_F(MMEOutputDeviceTest, StartTwiceAnswers9AndStartsAgainAfterStop)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->Start(), kNoError);
    EXPECT_EQ(device->Start(), kDeviceFailedToStart);
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(device->Start(), kNoError);
    EXPECT_EQ(device->Stop(), kNoError);
}

TEST_F(MMEOutputDeviceTest, ResetFromTheMainThreadStopsAndStartsAgainWhenTheHostWrites)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    ToneHost host(*device, 2);
    TraceCapture trace(kDeviceTrace);
    ASSERT_TRUE(StartPlaying(*device));
    device->ResetOutputStreams();
    EXPECT_EQ(device->GetState(), MMEAudioDevice::kStateRunning);  // only asked for here
    // The next pass carries the reset out; the pass after waits for data, which the host gives.
    sim::AdvanceSoundFrames(mOutput, static_cast<std::uint32_t>(device->GetIOBlockSize()));
    ASSERT_TRUE(AllQueued(*device));
    EXPECT_TRUE(WaitUntil([&] { return device->GetState() == MMEAudioDevice::kStateRunning; }));
    EXPECT_EQ(device->Stop(), kNoError);
    const std::string text = trace.Stop();
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device is stopped."), 1);
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device is started"), 2);
}

// A reset that the host causes while the buffers are preloaded lands in the same pass: the rest of
// the preload is skipped, the startup is aborted with nothing played, and the device starts again
// once the host writes.
TEST_F(MMEOutputDeviceTest, ResetDuringThePreloadAbortsTheStartupAndStartsAgainLater)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    ToneHost host(*device, 2);
    const IOCallback tone = device->GetIOCallback();
    std::atomic<bool> resetDone{false};
    device->SetIOCallback([&](std::uint64_t tick, bool priming, bool process) {
        tone(tick, priming, process);
        if (device->GetState() == MMEAudioDevice::kStateStarting && !resetDone.exchange(true))
            device->ResetOutputStreams();
    });
    TraceCapture trace(kDeviceTrace);
    ASSERT_TRUE(StartPlaying(*device));
    EXPECT_TRUE(resetDone);
    PlayBlocks(*device, 20);
    EXPECT_EQ(device->Stop(), kNoError);
    const std::string text = trace.Stop();
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Stream reset during preload. Skip."), 1);
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device startup aborted. Stopped."), 1);
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device is started"), 1);

    const sim::PlayedSound played = sim::TakePlayedSound(mOutput);
    ASSERT_EQ(played.channels.size(), 2u);
    EXPECT_GE(played.Frames(), 19u * 1024u);
    ExpectCleanTone(played.channels[0], played.rate, kToneFrequency);
    EXPECT_EQ(sim::GetSoundDeviceState(mOutput).lateWrites, 0u);
}

TEST_F(MMEOutputDeviceTest, SuspensionPausesAndRestartsTheWaveOnce)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    ToneHost host(*device, 2);
    ASSERT_TRUE(StartPlaying(*device));
    EXPECT_FALSE(sim::GetSoundDeviceState(mOutput).paused);
    const std::size_t pauses = sim::CallCount("waveOutPause");
    const std::size_t restarts = sim::CallCount("waveOutRestart");
    device->SetIOSuspended(true);
    device->SetIOSuspended(true);
    EXPECT_TRUE(sim::GetSoundDeviceState(mOutput).paused);
    EXPECT_EQ(sim::CallCount("waveOutPause"), pauses + 1);
    device->SetIOSuspended(false);
    device->SetIOSuspended(false);
    EXPECT_FALSE(sim::GetSoundDeviceState(mOutput).paused);
    EXPECT_EQ(sim::CallCount("waveOutRestart"), restarts + 1);
    EXPECT_EQ(device->Stop(), kNoError);
}

TEST_F(MMEOutputDeviceTest, FailedRestartIsTracedAndTheNextPassStartsAgain)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    ToneHost host(*device, 2);
    sim::FailCall("waveOutRestart", 1, MMSYSERR_ERROR);
    TraceCapture trace(kDeviceTrace);
    ASSERT_EQ(device->Start(), kNoError);
    // The failed start is traced, and the next one, with data still there, succeeds.
    EXPECT_TRUE(WaitUntil([&] { return device->GetState() == MMEAudioDevice::kStateRunning; }));
    EXPECT_EQ(device->Stop(), kNoError);
    const std::string text = trace.Stop();
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device failed to start"), 1);
    EXPECT_EQ(CountOf(text, "MMEOutputDevice: Device is started"), 1);
}

// The driver still owns queued buffers of a stopped device: the close must not release them.
TEST_F(MMEOutputDeviceTest, ClosingAStoppedDeviceWithBuffersQueuedResetsItFirst)
{
    const auto device = MakeOutput();
    ASSERT_EQ(device->Open(), kNoError);
    {
        ToneHost host(*device, 2);
        ASSERT_TRUE(StartPlaying(*device));
        EXPECT_EQ(device->Stop(), kNoError);
    }
    EXPECT_GT(sim::GetSoundDeviceState(mOutput).queued, 0u);
    EXPECT_EQ(device->Close(), kNoError);
    const sim::SoundDeviceState state = sim::GetSoundDeviceState(mOutput);
    EXPECT_EQ(state.openHandles, 0u);
    EXPECT_EQ(state.queued, 0u);
    EXPECT_EQ(state.lateWrites, 0u);
}

TEST_F(MMEOutputDeviceTest, DestroyingARunningDeviceClosesEverything)
{
    {
        const auto device = MakeOutput();
        ASSERT_EQ(device->Open(), kNoError);
        ToneHost host(*device, 2);
        ASSERT_TRUE(StartPlaying(*device));
    }
    EXPECT_EQ(sim::GetSoundDeviceState(mOutput).openHandles, 0u);
    EXPECT_EQ(sim::CountOpen().waves, 0u);
}

// A wave that opened with fewer channels than the device lists drains the other rings, so that a
// host that writes only what fits into every ring never stalls.
TEST_F(MMEOutputDeviceTest, RingsOfChannelsTheWaveDidNotOpenAreDrained)
{
    const auto device = MakeOutput(4, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->GetNumChannels(false), 4);
    // The host writes what fits into its first channel's ring, the device's channel 2.
    ChannelMap map(4);
    for (long channel = 0; channel < 4; ++channel)
        map.SetChannel(channel, (channel + 2) % 4);
    ToneHost host(*device, map);
    ASSERT_TRUE(StartPlaying(*device));
    PlayBlocks(*device, 30);
    EXPECT_EQ(device->Stop(), kNoError);
    const sim::PlayedSound played = sim::TakePlayedSound(mOutput);
    ASSERT_EQ(played.channels.size(), 2u);
    EXPECT_GE(played.Frames(), 29u * 1024u);
    ExpectCleanTone(played.channels[0], played.rate, kToneFrequency);
}

TEST_F(MMEOutputDeviceTest, BufferCountAndLatencyFollowRateAndLatency)
{
    struct Case {
        float rate;
        double latency;
        long block;
        long buffers;
    };
    for (const Case& c : {Case{8000.0f, 200.0, 256, 7}, Case{22050.0f, 400.0, 512, 18}, Case{44100.0f, 200.0, 1024, 9},
                          Case{48000.0f, 400.0, 1024, 19}, Case{96000.0f, 200.0, 2048, 10},
                          Case{32000.0f, 100.0, 256, 13}, Case{8000.0f, 50.0, 128, 4}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.latency << " ms");
        const auto device = MakeOutput(2, OnlyFormat(2, false, 2), c.latency, c.rate);
        ASSERT_EQ(device->Open(), kNoError);
        EXPECT_EQ(device->GetIOBlockSize(), c.block);
        EXPECT_EQ(device->GetLatency(false), c.block * c.buffers);
        EXPECT_EQ(device->GetLatency(true), 0);
        EXPECT_EQ(device->Close(), kNoError);
    }
}

TEST_F(MMEOutputDeviceTest, SmallerBlockIsReportedAtOnceAndTakesEffectAtTheNextOpen)
{
    const auto device = MakeOutput(2, OnlyFormat(2, false, 2), 200.0, 44100.0f);
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->GetLatency(false), 1024 * 9);
    EXPECT_EQ(device->SetIOBlockSize(512), kNoError);
    EXPECT_EQ(device->GetLatency(false), 512 * 9);
    EXPECT_EQ(device->Close(), kNoError);
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->GetLatency(false), 512 * 18);
    EXPECT_EQ(device->Close(), kNoError);
}

// Until the reopen the wave's buffers keep their size: a larger block is not written past them,
// and a smaller one still fills them whole.
TEST_F(MMEOutputDeviceTest, ChangedBlockBeforeTheReopenPlaysCleanly)
{
    for (const long block : {2048L, 256L}) {
        SCOPED_TRACE(testing::Message() << block << " frames");
        PlayWithBlockChangedAfterOpen(block);
    }
}

void MMEOutputDeviceTest::PlayWithBlockChangedAfterOpen(long block)
{
    const auto device = MakeOutput(2, OnlyFormat(2, false, 2), 200.0, 44100.0f);
    ASSERT_EQ(device->Open(), kNoError);
    MessageLog messages;
    messages.Attach(*device);
    ASSERT_EQ(device->SetIOBlockSize(block), kNoError);
    ToneHost host(*device, 2);
    // Queued is not yet playing: the buffers are queued while the device primes them, paused.
    ASSERT_TRUE(StartPlaying(*device));
    for (long i = 0; i < 30; ++i) {
        sim::AdvanceSoundFrames(mOutput, 1024);
        ASSERT_TRUE(sim::WaitForQueuedSound(mOutput, 9, kWaitMs));
    }
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 1), 0);
    const sim::PlayedSound played = sim::TakePlayedSound(mOutput);
    ASSERT_EQ(played.channels.size(), 2u);
    ExpectCleanTone(played.channels[0], played.rate, kToneFrequency);
}

struct ConversionCase {
    const char* name;
    WORD bytes;
    bool isFloat;
    long bitDepth;
    std::vector<float> samples;      // channel 0, one per frame
    std::vector<std::uint8_t> wave;  // what channel 0 of those frames becomes
};

class MMEOutputConversionTest : public MMEOutputDeviceTest, public testing::WithParamInterface<ConversionCase> {};

TEST_P(MMEOutputConversionTest, FullScaleMapsToTheFormatsRangeSaturated)
{
    const ConversionCase& c = GetParam();
    const auto device = MakeOutput(2, OnlyFormat(c.bytes, c.isFloat, 2));
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->GetBitDepth(false, 0), c.bitDepth);
    const AudioDeviceStreamPtr stream = device->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(stream);
    std::vector<float> silence(c.samples.size(), 0.0f);
    std::vector<float> left = c.samples;
    float* lanes[] = {left.data(), silence.data()};
    stream->WriteAudio(lanes, 2, static_cast<long>(left.size()));

    const std::size_t frameBytes = 2u * c.bytes;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(device->GetIOBlockSize()) * frameBytes, 0xAB);
    WAVEHDR header = HeaderOver(bytes);
    bool abort = false;
    EXPECT_EQ(device->ProcessWriteToBuffer(&header, abort), static_cast<long>(c.samples.size()));
    EXPECT_FALSE(abort);
    for (std::size_t frame = 0; frame < c.samples.size(); ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        EXPECT_EQ(0, std::memcmp(&bytes[frame * frameBytes], &c.wave[frame * c.bytes], c.bytes));
    }
    // The frames the rings did not deliver are silence.
    const std::vector<std::uint8_t> silent(c.bytes, c.bytes == 1 ? 0x80 : 0x00);
    EXPECT_EQ(0, std::memcmp(&bytes[bytes.size() - c.bytes], silent.data(), c.bytes));
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

std::vector<std::uint8_t> FloatBytes(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MMEOutputConversionTest,
    testing::Values(
        ConversionCase{
            "Int16", 2, false, 16, {0.5f, 1.0f, -1.0f, 1.5f}, {0x00, 0x40, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F}},
        ConversionCase{"UInt8", 1, false, 8, {0.0f, -1.0f, 1.0f, 0.5f}, {0x80, 0x00, 0xFF, 0xC0}},
        ConversionCase{
            "Int24", 3, false, 24, {0.5f, -1.0f, 1.0f}, {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}},
        ConversionCase{"Float", 4, true, 24, {0.25f, -0.75f, 0.1f}, FloatBytes({0.25f, -0.75f, 0.1f})}),
    [](const testing::TestParamInfo<ConversionCase>& param) { return std::string(param.param.name); });

TEST_F(MMEOutputDeviceTest, FillSkippedWhileTheDeviceLockIsBusyOrIOSuspended)
{
    mOutput = AddDevice(sim::SoundDirection::Output);
    const boost::intrusive_ptr<LockableDevice<MMEOutputDevice>> device(
        new LockableDevice<MMEOutputDevice>(EntryFor(mOutput, 2), 200.0, 512, 48000.0f));
    ASSERT_EQ(device->Open(), kNoError);
    std::vector<std::uint8_t> bytes(4096, 0x5A);
    WAVEHDR header = HeaderOver(bytes);
    bool abort = false;
    device->SetIOSuspended(true);
    EXPECT_EQ(device->ProcessWriteToBuffer(&header, abort), -1);
    device->SetIOSuspended(false);
    {
        const std::shared_ptr<void> held = device->HoldLockElsewhere();
        EXPECT_EQ(device->ProcessWriteToBuffer(&header, abort), -1);
    }
    EXPECT_FALSE(abort);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x5A), 4096);  // played again unchanged
    EXPECT_EQ(device->Close(), kNoError);
}

// An empty ring may be the end of the host's sound and is not reported; sound that comes after
// it again has had a gap played before it, which is.
TEST_F(MMEOutputDeviceTest, ARingThatRunsShortIsReportedOnceAndAnEmptyOneOnlyWhenSoundFollows)
{
    const auto device = MakeOutput(2, OnlyFormat(4, true, 2));
    ASSERT_EQ(device->Open(), kNoError);
    MessageLog messages;
    messages.Attach(*device);
    const AudioDeviceStreamPtr left = [&] {
        ChannelMap map(1);
        map.SetChannel(0, 0);
        return device->CreateStream(false, map, 0.0f);
    }();
    ASSERT_TRUE(left);
    std::vector<float> frames(100, 0.5f);
    float* lanes[] = {frames.data()};
    left->WriteAudio(lanes, 1, 100);
    // Running as after a start, without the render thread.
    device->SetState(MMEAudioDevice::kStateRunning);
    device->MMEAudioDevice::Start();

    std::vector<std::uint8_t> bytes(1024 * 2 * sizeof(float), 0xAB);
    WAVEHDR header = HeaderOver(bytes);
    bool abort = false;
    EXPECT_EQ(device->ProcessWriteToBuffer(&header, abort), 100);
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 1), 1);
    std::vector<float> played(2048);
    std::memcpy(played.data(), bytes.data(), bytes.size());
    EXPECT_EQ(played[2 * 99], 0.5f);
    EXPECT_EQ(played[2 * 100], 0.0f);
    EXPECT_EQ(played[2 * 1023], 0.0f);
    EXPECT_EQ(played[1], 0.0f);  // the channel without a ring

    EXPECT_EQ(device->ProcessWriteToBuffer(&header, abort), 0);  // nothing at all: no report
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 1), 1);
    std::vector<float> block(1024, 0.5f);
    lanes[0] = block.data();
    for (long buffer = 0; buffer < 2; ++buffer) {
        left->WriteAudio(lanes, 1, 1024);
        EXPECT_EQ(device->ProcessWriteToBuffer(&header, abort), 1024);
    }
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 1), 2);  // only the first buffer after the gap
    device->DestroyStream(left);
    device->MMEAudioDevice::Stop();
    EXPECT_EQ(device->Close(), kNoError);
}

TEST_F(MMEOutputDeviceTest, MoreThanHalfTheBuffersDoneWithDataIsADropout)
{
    const auto device = MakeOutput(2, OnlyFormat(2, false, 2), 200.0, 44100.0f);
    ASSERT_EQ(device->Open(), kNoError);
    ASSERT_EQ(BuffersOf(*device, false), 9);
    MessageLog messages;
    messages.Attach(*device);
    device->SetState(MMEAudioDevice::kStateRunning);
    device->EndWriteToBuffer(1024, true, 4);
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 3), 0);
    device->EndWriteToBuffer(1024, true, 5);
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 3), 1);
    device->EndWriteToBuffer(1024, false, 9);  // nothing written: nothing to judge
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 3), 1);
    EXPECT_EQ(device->Close(), kNoError);
}

// Latencies and rates that no device has (from a settings string, say) make the open fail
// with an error code, without overflow or a giant allocation.
TEST_F(MMEOutputDeviceTest, AbsurdLatencyOrRateFailsTheOpen)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (const double latency : {kNaN, std::numeric_limits<double>::infinity(), 1e300, 1e12}) {
        SCOPED_TRACE(testing::Message() << latency << " ms");
        const auto device = MakeOutput(2, sim::SoundDeviceDescription{}.formats, latency);
        EXPECT_NE(device->Open(), kNoError);
        EXPECT_EQ(sim::CountOpen().waves, 0u);
    }
    for (const float rate : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -48000.0f}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const auto device = MakeOutput(2, sim::SoundDeviceDescription{}.formats, 200.0, rate);
        EXPECT_NE(device->Open(), kNoError);
        EXPECT_EQ(sim::CountOpen().waves, 0u);
    }
    const auto device = MakeOutput();
    EXPECT_EQ(device->SetWaveLatency(std::numeric_limits<double>::infinity()), kNoError);
    EXPECT_NE(device->Open(), kNoError);
    const sim::SoundDeviceId input = AddDevice(sim::SoundDirection::Input);
    const auto recorder = Make<MMEInputDevice>(EntryFor(input, 2), kNaN);
    EXPECT_NE(recorder->Open(), kNoError);
    EXPECT_EQ(sim::CountOpen().waves, 0u);
}

// The class learns of an unplugged device from the system; the device itself only has to stay
// sound until it is closed and released.
TEST_F(MMEOutputDeviceTest, AnUnpluggedDeviceClosesAndGoesCleanly)
{
    {
        const auto device = MakeOutput();
        ASSERT_EQ(device->Open(), kNoError);
        ToneHost host(*device, 2);
        ASSERT_TRUE(StartPlaying(*device));
        ASSERT_TRUE(sim::UnplugSoundDevice(mOutput));
        sim::AdvanceSoundClock(100.0);
        EXPECT_EQ(device->Stop(), kNoError);
        device->Close();
    }
    EXPECT_EQ(sim::CountOpen().waves, 0u);
    EXPECT_EQ(sim::CountOpen().threads, 0u);
}

}  // namespace
}  // namespace zelaudiodevice::test
