// The MME input device on the simulated machine.

#include <cstring>

#include "MMEDeviceTest.h"
#include "MultiAudioDevice.h"
#include "ToneJudge.h"

namespace zelaudiodevice::test {
namespace {

using InputDevice = LockableDevice<MMEInputDevice>;

class MMEInputDeviceTest : public MMEMachineTest {
protected:
    boost::intrusive_ptr<InputDevice>
    MakeInput(long channels = 2, std::vector<sim::SoundFormatRange> formats = sim::SoundDeviceDescription{}.formats)
    {
        mInput = AddDevice(sim::SoundDirection::Input, std::move(formats));
        return boost::intrusive_ptr<InputDevice>(new InputDevice(EntryFor(mInput, channels), 200.0, 512, 48000.0f));
    }

    static AudioDeviceStreamPtr StreamOn(AudioDevice& device, std::vector<long> deviceChannels)
    {
        ChannelMap map(static_cast<int>(deviceChannels.size()));
        for (std::size_t i = 0; i < deviceChannels.size(); ++i)
            map.SetChannel(static_cast<long>(i), deviceChannels[i]);
        return device.CreateStream(true, map, 0.0f);
    }

    /// Everything readable on one host channel of the stream.
    static std::vector<float> Drain(const AudioDeviceStreamPtr& stream, long channel)
    {
        std::vector<float> samples(static_cast<std::size_t>(std::max(stream->GetReadableFrames(), 0L)));
        if (!samples.empty())
            samples.resize(static_cast<std::size_t>(
                stream->ReadChannel(samples.data(), channel, static_cast<long>(samples.size()), true)));
        return samples;
    }

    /// A header holding `bytes`, all of them recorded unless `recorded` says otherwise.
    static WAVEHDR Recorded(std::vector<std::uint8_t>& bytes, std::optional<DWORD> recorded = std::nullopt)
    {
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(bytes.size());
        header.dwBytesRecorded = recorded.value_or(static_cast<DWORD>(bytes.size()));
        header.dwFlags = WHDR_DONE | WHDR_PREPARED;
        return header;
    }

    sim::SoundDeviceId mInput = 0;
};

TEST_F(MMEInputDeviceTest, FourInputsOpenWithTwoChannels)
{
    const auto device = MakeInput(4);
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->GetNumChannels(true), 2);
    EXPECT_EQ(device->GetNumChannels(false), 0);
    const sim::SoundDeviceState state = sim::GetSoundDeviceState(mInput);
    ASSERT_TRUE(state.format);
    EXPECT_EQ(state.format->Format.nChannels, 2);
    EXPECT_EQ(device->GetBitDepth(true, 0), 24);
    // 200 ms at 48000 Hz in blocks of 1024 frames: ceil(9.375) = 10 buffers.
    EXPECT_EQ(device->GetIOBlockSize(), 1024);
    EXPECT_EQ(device->GetLatency(true), 1024 * 10);
    EXPECT_EQ(device->Close(), kNoError);
}

struct CaptureCase {
    const char* name;
    WORD bytes;
    bool isFloat;
    std::vector<std::uint8_t> wave;  // two stereo frames
    std::vector<float> left;
    std::vector<float> right;
};

// The input negotiates from 24-bit PCM down, so these are the formats it can open.
class MMEInputConversionTest : public MMEInputDeviceTest, public testing::WithParamInterface<CaptureCase> {};

TEST_P(MMEInputConversionTest, RecordedSamplesReachTheRingsAsFullScaleFloats)
{
    const CaptureCase& c = GetParam();
    const auto device = MakeInput(2, OnlyFormat(c.bytes, c.isFloat, 2));
    ASSERT_EQ(device->Open(), kNoError);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> bytes = c.wave;
    const WAVEHDR header = Recorded(bytes);
    EXPECT_EQ(device->ProcessReadFromBuffer(&header), 0);
    EXPECT_EQ(stream->GetReadableFrames(), 2);
    std::vector<float> left(2);
    std::vector<float> right(2);
    float* lanes[] = {left.data(), right.data()};
    EXPECT_EQ(stream->ReadAudio(lanes, 2, 2, false), 2);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MMEInputConversionTest,
    testing::Values(CaptureCase{"Int16",
                                2,
                                false,
                                {0x00, 0x40, 0x00, 0xC0, 0x00, 0x80, 0xFF, 0x7F},
                                {0.5f, -1.0f},
                                {-0.5f, 0.999969482421875f}},
                    CaptureCase{"UInt8", 1, false, {0, 64, 128, 192}, {-1.0f, 0.0f}, {-0.5f, 0.5f}},
                    CaptureCase{"Int24",
                                3,
                                false,
                                {0x00, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F},
                                {-0.5f, -1.0f},
                                {0.5f, 0.99999988079071044921875f}}),
    [](const testing::TestParamInfo<CaptureCase>& param) { return std::string(param.param.name); });

TEST_F(MMEInputDeviceTest, TestToneGoesToChannelZeroOnly)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    std::vector<std::uint8_t> silence(static_cast<std::size_t>(device->GetIOBlockSize()) * 4, 0);
    const WAVEHDR header = Recorded(silence);
    AudioDevice::SetTestToneEnabled(true);
    device->ProcessReadFromBuffer(&header);
    AudioDevice::SetTestToneEnabled(false);
    std::vector<float> left(static_cast<std::size_t>(device->GetIOBlockSize()));
    std::vector<float> right(left.size());
    float* lanes[] = {left.data(), right.data()};
    ASSERT_EQ(stream->ReadAudio(lanes, 2, static_cast<long>(left.size()), false), static_cast<long>(left.size()));
    const auto peak = [](const std::vector<float>& samples) {
        float largest = 0.0f;
        for (const float sample : samples)
            largest = std::max(largest, std::abs(sample));
        return largest;
    };
    EXPECT_NEAR(peak(left), kToneAmplitude, 0.01);
    EXPECT_EQ(peak(right), 0.0f);
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

TEST_F(MMEInputDeviceTest, AChannelWithoutARingIsSkipped)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {1});
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> bytes = {0x00, 0x40, 0x00, 0xC0};
    const WAVEHDR header = Recorded(bytes);
    device->ProcessReadFromBuffer(&header);
    EXPECT_EQ(Drain(stream, 0), std::vector<float>{-0.5f});
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

// A buffer that comes back partly filled or empty delivers only what was recorded, in whole frames.
TEST_F(MMEInputDeviceTest, OnlyTheRecordedWholeFramesCount)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(device->GetIOBlockSize()) * 4, 0x11);
    for (const auto& [recorded, frames] : {std::pair<DWORD, long>{101 * 4 + 3, 101}, {0, 0}, {3, 0}, {4, 1}}) {
        SCOPED_TRACE(testing::Message() << recorded << " bytes recorded");
        const WAVEHDR header = Recorded(bytes, recorded);
        device->ProcessReadFromBuffer(&header);
        EXPECT_EQ(static_cast<long>(Drain(stream, 0).size()), frames);
    }
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

TEST_F(MMEInputDeviceTest, AStopDeliversThePartlyRecordedBufferAndQueuesNothingAgain)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    ASSERT_EQ(device->Start(), kNoError);
    ASSERT_TRUE(sim::WaitForQueuedSound(mInput, static_cast<std::size_t>(BuffersOf(*device, true)), kWaitMs));
    sim::AdvanceSoundFrames(mInput, 300);
    // The stop returns once the read thread has handed over every buffer the reset gave back.
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(stream->GetReadableFrames(), 300);
    EXPECT_EQ(sim::GetSoundDeviceState(mInput).queued, 0u);
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

// Captured audio reaches the rings whatever the I/O service does.
TEST_F(MMEInputDeviceTest, CapturedAudioReachesTheRingsWhileSuspendedOrLocked)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    std::vector<std::uint8_t> bytes = {0x00, 0x40, 0x00, 0xC0};
    const WAVEHDR header = Recorded(bytes);
    device->SetIOSuspended(true);
    device->ProcessReadFromBuffer(&header);
    device->SetIOSuspended(false);
    {
        const std::shared_ptr<void> held = device->HoldLockElsewhere();
        device->ProcessReadFromBuffer(&header);
    }
    EXPECT_EQ(Drain(stream, 0), (std::vector<float>{0.5f, 0.5f}));
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

// Streams come and go on the main thread while the read thread delivers: no ring is freed under it.
TEST_F(MMEInputDeviceTest, StreamsComeAndGoWhileRecording)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    ASSERT_EQ(device->Start(), kNoError);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done)
            sim::AdvanceSoundFrames(mInput, 128);
    });
    for (int round = 0; round < 200; ++round) {
        const AudioDeviceStreamPtr stream =
            StreamOn(*device, round % 2 == 0 ? std::vector<long>{0, 1} : std::vector<long>{1});
        ASSERT_TRUE(stream);
        Drain(stream, 0);
        device->DestroyStream(stream);
    }
    const AudioDeviceStreamPtr last = StreamOn(*device, {0});
    EXPECT_TRUE(WaitUntil([&] { return last->GetReadableFrames() > 0; }));
    done = true;
    clock.join();
    device->DestroyStream(last);
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(device->Close(), kNoError);
}

// The device's channels that the wave did not open get silence, so that no host stream stalls.
TEST_F(MMEInputDeviceTest, RingsOfChannelsTheWaveDidNotOpenGetSilence)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 1));
    ASSERT_EQ(device->Open(), kNoError);
    EXPECT_EQ(device->GetNumChannels(true), 2);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    std::vector<std::uint8_t> bytes = {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20};
    const WAVEHDR header = Recorded(bytes);
    device->ProcessReadFromBuffer(&header);
    std::vector<float> left(3);
    std::vector<float> right(3, 1.0f);
    float* lanes[] = {left.data(), right.data()};
    EXPECT_EQ(stream->ReadAudio(lanes, 2, 3, false), 3);
    EXPECT_EQ(left, (std::vector<float>{0.5f, -0.5f, 0.25f}));
    EXPECT_EQ(right, (std::vector<float>{0.0f, 0.0f, 0.0f}));
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

// Captured frames that a full ring loses, because the host did not take them in time, are a
// dropout (data 2); while they fit, nothing is reported.
TEST_F(MMEInputDeviceTest, CapturedFramesThatAFullRingLosesAreReportedAsADropout)
{
    const auto device = MakeInput(2, OnlyFormat(2, false, 2));
    ASSERT_EQ(device->Open(), kNoError);
    MessageLog messages;
    messages.Attach(*device);
    const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
    ASSERT_TRUE(stream);
    const long block = device->GetIOBlockSize();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block) * 4, 0x11);
    const WAVEHDR header = Recorded(bytes);
    long delivered = 0;
    while (stream->GetReadableFrames() == delivered && delivered <= stream->GetBufferSize() * 4) {
        EXPECT_EQ(messages.Count(AudioDevice::kDropout, 2), 0) << delivered << " frames delivered";
        device->ProcessReadFromBuffer(&header);
        delivered += block;
    }
    EXPECT_LT(stream->GetReadableFrames(), delivered);
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 2), 1);

    std::vector<float> left(static_cast<std::size_t>(stream->GetReadableFrames()));
    std::vector<float> right(left.size());
    float* lanes[] = {left.data(), right.data()};
    EXPECT_EQ(stream->ReadAudio(lanes, 2, static_cast<long>(left.size()), false), static_cast<long>(left.size()));
    device->ProcessReadFromBuffer(&header);
    EXPECT_EQ(messages.Count(AudioDevice::kDropout, 2), 1);
    device->DestroyStream(stream);
    EXPECT_EQ(device->Close(), kNoError);
}

TEST_F(MMEInputDeviceTest, StartAnswers9WhenRecordingDoesNotStartAndStop10WhenTheResetFails)
{
    const auto device = MakeInput();
    ASSERT_EQ(device->Open(), kNoError);
    sim::FailCall("waveInStart", 1, MMSYSERR_ERROR);
    EXPECT_EQ(device->Start(), kDeviceFailedToStart);
    EXPECT_EQ(device->GetState(), MMEAudioDevice::kStateStarting);
    EXPECT_FALSE(device->AudioDevice::IsRunning());
    EXPECT_EQ(device->Stop(), kNoError);
    // No buffer queued at all: nothing would ever be recorded.
    sim::FailCall("waveInAddBuffer", 1, MMSYSERR_NOMEM);
    EXPECT_EQ(device->Start(), kDeviceFailedToStart);
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(device->Start(), kNoError);
    EXPECT_TRUE(device->AudioDevice::IsRunning());
    sim::FailCall("waveInReset", 1, MMSYSERR_ERROR);
    EXPECT_EQ(device->Stop(), kDeviceFailedToStop);
    EXPECT_EQ(device->Stop(), kNoError);
    EXPECT_EQ(device->Close(), kNoError);
}

TEST_F(MMEInputDeviceTest, RecordsTheMachinesToneCleanlyAcrossAStopAndAReopen)
{
    const auto device = MakeInput(2);
    sim::SetCaptureFunction(mInput, [](double seconds, unsigned) {
        return static_cast<float>(kToneAmplitude * std::sin(2.0 * kPi * kToneFrequency * seconds));
    });
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        ASSERT_EQ(device->Open(), kNoError);
        const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
        std::mutex lock;
        std::vector<float> recorded;
        device->SetIOCallback([&](std::uint64_t, bool, bool process) {
            if (!process)
                return;
            const std::vector<float> block = Drain(stream, 1);
            const std::lock_guard<std::mutex> guard(lock);
            recorded.insert(recorded.end(), block.begin(), block.end());
        });
        ASSERT_EQ(device->Start(), kNoError);
        ASSERT_TRUE(sim::WaitForQueuedSound(mInput, static_cast<std::size_t>(BuffersOf(*device, true)), kWaitMs));
        const long block = device->GetIOBlockSize();
        for (long i = 1; i <= 40; ++i) {
            sim::AdvanceSoundFrames(mInput, static_cast<std::uint32_t>(block));
            ASSERT_TRUE(WaitUntil([&] {
                const std::lock_guard<std::mutex> guard(lock);
                return static_cast<long>(recorded.size()) >= i * block;
            }));
        }
        EXPECT_EQ(device->Stop(), kNoError);
        device->SetIOCallback(IOCallback());
        device->DestroyStream(stream);
        EXPECT_EQ(device->Close(), kNoError);
        ExpectCleanTone(recorded, 48000.0, kToneFrequency);
    }
}

// A class over fixed entries, so that a stacked device can be made of MME devices.
class EntryClass : public AudioDeviceClass {
public:
    explicit EntryClass(std::vector<MMEDeviceInfo> entries) : mEntries(std::move(entries)) {}
    unsigned long GetClassID() override { return 0x6D6D6574; }  // 'mmet'
    zelcore::utility::String GetClassName() override { return u"MME entries"; }
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType /*filter*/) override
    {
        for (const MMEDeviceInfo& entry : mEntries)
            devices[entry.mUID] = entry;
    }
    bool GetDeviceInfo(const zelcore::utility::String& uid, DeviceInfo& info) override
    {
        for (const MMEDeviceInfo& entry : mEntries)
            if (entry.mUID == uid) {
                info = entry;
                return true;
            }
        return false;
    }
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override
    {
        for (const MMEDeviceInfo& entry : mEntries)
            if (entry.mUID == data.mDeviceUID)
                return MMEDeviceFactory(entry, 200.0, data.mIOBlockSize, data.mSampleRate);
        return {};
    }

private:
    std::vector<MMEDeviceInfo> mEntries;
};

// A stacked device over a new input and output of the machine whose class does not start inputs
// by itself, opened.
class MMEStackedInputTest : public MMEInputDeviceTest {
protected:
    void SetUp() override
    {
        MMEInputDeviceTest::SetUp();
        mInput = AddDevice(sim::SoundDirection::Input);
        mOutput = AddDevice(sim::SoundDirection::Output);
        MMEDeviceInfo inputEntry = EntryFor(mInput, 2);
        MMEDeviceInfo outputEntry = EntryFor(mOutput, 2);
        inputEntry.mUID = u"IN";
        outputEntry.mUID = u"OUT";
        const AudioDeviceClassPtr entries(new EntryClass({inputEntry, outputEntry}));
        entries->SetAutoStartInput(false);
        mStacked = new MultiAudioDevice(entries, inputEntry.mUID, outputEntry.mUID, false, 512, 48000.0f,
                                        inputEntry.mName, outputEntry.mName);
        ASSERT_EQ(mStacked->Open(), kNoError);
        ASSERT_TRUE(mStacked->GetInputDevice());
    }

    void TearDown() override
    {
        if (mStacked) {
            mStacked->Stop();
            mStacked->Close();
            mStacked.reset();
        }
        MMEInputDeviceTest::TearDown();
    }

    sim::SoundDeviceId mOutput = 0;
    boost::intrusive_ptr<MultiAudioDevice> mStacked;
};

// The input counts as running before it is started; the stacked device starts it all the same.
TEST_F(MMEStackedInputTest, StartInputStartsAnInputThatWasNotStarted)
{
    EXPECT_FALSE(sim::GetSoundDeviceState(mInput).started);
    const std::size_t starts = sim::CallCount("waveInStart");
    EXPECT_EQ(mStacked->StartInput(), kNoError);
    EXPECT_TRUE(sim::GetSoundDeviceState(mInput).started);
    EXPECT_TRUE(mStacked->GetInputDevice()->AudioDevice::IsRunning());
    EXPECT_EQ(mStacked->StartInput(), kNoError);  // started once only
    EXPECT_EQ(sim::CallCount("waveInStart"), starts + 1);
}

// An input that fails to start is reported, and the stacked device does not wait for input that
// will never come: the output plays on.
TEST_F(MMEStackedInputTest, AnInputThatFailsToStartDoesNotStallTheOutput)
{
    const AudioDeviceStreamPtr recording = mStacked->CreateStream(true, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
    ASSERT_TRUE(recording);
    {
        ToneHost player(*mStacked, 2);
        sim::FailCall("waveInStart", 1, MMSYSERR_ERROR);
        EXPECT_EQ(mStacked->StartInput(), kDeviceFailedToStart);
        ASSERT_EQ(mStacked->Start(), kNoError);
        EXPECT_TRUE(sim::WaitForQueuedSound(mOutput, 2, kWaitMs));
        mStacked->Stop();
    }
    mStacked->DestroyStream(recording);
}

// The default machine hears its output: with the clock running freely, the tone that the output
// device plays comes back through the input device, clean.
TEST_F(MMEInputDeviceTest, HearsTheToneThatTheOutputPlaysInRealTime)
{
    sim::SetSoundClockStepped(false);
    sim::SoundDeviceId input = 0;
    const sim::SoundDeviceId output = sim::UseDefaultSoundMachine(&input);
    const auto speaker = Make<MMEOutputDevice>(EntryFor(output, 2));
    const auto microphone = Make<MMEInputDevice>(EntryFor(input, 2));
    ASSERT_EQ(speaker->Open(), kNoError);
    ASSERT_EQ(microphone->Open(), kNoError);
    ToneHost player(*speaker, 2);
    const AudioDeviceStreamPtr stream = StreamOn(*microphone, {0, 1});
    std::mutex lock;
    std::vector<float> recorded;
    microphone->SetIOCallback([&](std::uint64_t, bool, bool process) {
        if (!process)
            return;
        const std::vector<float> block = Drain(stream, 0);
        const std::lock_guard<std::mutex> guard(lock);
        recorded.insert(recorded.end(), block.begin(), block.end());
    });
    ASSERT_EQ(microphone->Start(), kNoError);
    ASSERT_EQ(speaker->Start(), kNoError);
    constexpr std::size_t kFrames = 48000;
    EXPECT_TRUE(WaitUntil([&] {
        const std::lock_guard<std::mutex> guard(lock);
        return recorded.size() >= kFrames;
    }));
    const sim::PlayedSound played = sim::TakePlayedSound(output);
    EXPECT_EQ(sim::GetSoundDeviceState(output).lateWrites, 0u);
    EXPECT_EQ(microphone->Stop(), kNoError);
    EXPECT_EQ(speaker->Stop(), kNoError);
    microphone->SetIOCallback(IOCallback());
    microphone->DestroyStream(stream);
    EXPECT_EQ(microphone->Close(), kNoError);
    EXPECT_EQ(speaker->Close(), kNoError);
    ASSERT_FALSE(played.channels.empty());
    ExpectCleanTone(played.channels[0], played.rate, kToneFrequency);
    ExpectCleanTone(recorded, 48000.0, kToneFrequency, {.settleSeconds = 0.1});
}

TEST_F(MMEInputDeviceTest, AnUnpluggedDeviceClosesAndGoesCleanly)
{
    {
        const auto device = MakeInput();
        ASSERT_EQ(device->Open(), kNoError);
        const AudioDeviceStreamPtr stream = StreamOn(*device, {0, 1});
        ASSERT_EQ(device->Start(), kNoError);
        sim::AdvanceSoundFrames(mInput, 2048);
        ASSERT_TRUE(sim::UnplugSoundDevice(mInput));
        sim::AdvanceSoundClock(100.0);
        device->Stop();
        device->DestroyStream(stream);
        device->Close();
    }
    EXPECT_EQ(sim::CountOpen().waves, 0u);
    EXPECT_EQ(sim::CountOpen().threads, 0u);
}

}  // namespace
}  // namespace zelaudiodevice::test
