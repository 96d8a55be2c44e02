// The MME back end as a host uses it, through the exported functions only, on the simulated
// machine: a tone through the default machine, judged by ear; unplugging and plugging the
// playing output; rename, format change and remote session; dropouts; and the machines without
// DirectSound, without Core Audio and without devices.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include <boost/bind/bind.hpp>

#include "MMEAudioDeviceClassTestSupport.h"
#include "ToneJudge.h"
#include "zelaudiodevice/ChannelMap.h"

namespace zelaudiodevice::test {
namespace {

// The player synthesises this frequency and ExpectToneHeard judges against it, so both sides must
// use the one constant.
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.2;

// Copies code unit by code unit through iterators, so names from the simulator compare directly
// with the library's String.
String S(const std::u16string& text)
{
    return String(text.begin(), text.end());
}

/// A host's tone: a stereo output stream at the device's rate and an I/O callback that keeps it
/// full of a continuous sine. Attach again after every device change.
class TonePlayer {
public:
    // The installed callback is bound to a raw this pointer, so it has to be removed before the
    // player's members go.
    ~TonePlayer() { Detach(); }

    // Returns false, with a test failure already recorded, when there is no output channel or no
    // stream. Tests wrap it in ASSERT_TRUE so that nothing is judged without a player.
    bool Attach()
    {
        Detach();
        mDevice = GetCurrentDevice();
        if (!mDevice || mDevice->GetNumChannels(false) < 1) {
            ADD_FAILURE() << "no output channels";
            return false;
        }
        // Read anew at every attach, because the sine step is derived from it. A step made for
        // 48000 Hz but played at 44100 Hz would sound at 440 * 44100 / 48000 = 404.25 Hz.
        mRate = mDevice->GetSampleRate();
        // A mono device gets a single channel; the buffers and the pointer list below follow this
        // count.
        const long channels = std::min(2L, mDevice->GetNumChannels(false));
        mStream = mDevice->CreateStream(false, ChannelMap::CreateDefaultChannelMap(channels), 0.0f);
        if (!mStream) {
            ADD_FAILURE() << "no output stream";
            return false;
        }
        // At least one frame, so that each buffer has storage even if the stream reports a size of
        // zero.
        const auto frames = static_cast<std::size_t>(std::max(mStream->GetBufferSize(), 1L));
        mBuffers.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
        // The assign above may have moved the sample storage, so the pointers from an earlier
        // attach are dropped and collected again.
        mChannels.clear();
        for (std::vector<float>& buffer : mBuffers)
            mChannels.push_back(buffer.data());
        // Installed last: OnIO uses the stream, the buffers and the rate without a lock or a null
        // check, so all of them must be ready before the audio thread can call it.
        mDevice->SetIOCallback(boost::bind(&TonePlayer::OnIO, this, boost::placeholders::_1, boost::placeholders::_2,
                                           boost::placeholders::_3));
        // The selection starts the output already; whether it plays is judged by ear.
        if (!mDevice->IsRunning())
            mDevice->StartOutput();
        return true;
    }

    // Does nothing when no device is attached, so Attach, TearDown and the destructor can all call
    // it without asking. The phase and the call count survive it.
    void Detach()
    {
        if (!mDevice)
            return;
        // The callback goes before the stream, because OnIO dereferences mStream unchecked.
        mDevice->SetIOCallback(IOCallback());
        if (mStream)
            mDevice->DestroyStream(mStream);
        mStream.reset();
        mDevice.reset();
    }

    long Calls() const { return mCalls.load(); }
    /// Writes at most this many frames a call from now on: too few, and the output runs short.
    void LimitFramesPerCall(long frames) { mMaxFrames.store(frames); }
    /// The next call holds the audio thread this long before it writes, as a busy host would.
    void StallOnce(DWORD milliseconds) { mStallMs.store(milliseconds); }

private:
    // Fills every channel with the same sine, as many frames as the stream takes now, and carries
    // the phase over to the next call.
    void OnIO(std::uint64_t, bool, bool process)  // the device's audio thread
    {
        // Counted before the check of process, so Calls() includes calls that write nothing.
        mCalls.fetch_add(1);
        if (!process)
            return;
        // The exchange takes the request and clears it in one step, so one StallOnce delays one
        // call only.
        if (const DWORD stall = mStallMs.exchange(0); stall != 0)
            Sleep(stall);
        // The smallest of three limits: writable frames, the cap per call and the buffer length.
        // With 3000 writable, no cap and buffers of 2048 frames it gives 2048; a negative writable
        // count becomes 0. The cap itself must not be negative, since clamp needs its upper bound
        // at or above 0.
        const auto frames = std::min<std::size_t>(
            static_cast<std::size_t>(std::clamp(mStream->GetWritableFrames(), 0L, mMaxFrames.load())),
            mBuffers.front().size());
        // Radians per frame: at 48000 Hz about 0.0576, or some 109 frames for each cycle of 440
        // Hz.
        const double step = 2.0 * std::numbers::pi * kFrequency / mRate;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(kAmplitude * std::sin(mPhase));
            for (std::vector<float>& buffer : mBuffers)
                buffer[i] = sample;
            // Wrapping keeps the phase below two pi, so precision does not fade over a long run,
            // and the sine continues without a click from one call to the next.
            mPhase = std::fmod(mPhase + step, 2.0 * std::numbers::pi);
        }
        mStream->WriteAudio(mChannels.data(), static_cast<long>(mChannels.size()), static_cast<long>(frames));
    }

    AudioDeviceAccessorPtr mDevice;
    AudioDeviceStreamPtr mStream;
    double mRate = 48000.0;
    // Used by OnIO alone, hence not atomic, unlike the three counters and requests below that the
    // test thread shares with the audio thread.
    double mPhase = 0.0;
    std::vector<std::vector<float>> mBuffers;
    // Points into mBuffers, in the form WriteAudio takes; valid only until the buffers are
    // assigned again.
    std::vector<float*> mChannels;
    std::atomic<long> mCalls{0};
    std::atomic<long> mMaxFrames{std::numeric_limits<long>::max()};
    std::atomic<DWORD> mStallMs{0};
};

// Initialises COM, sets up the simulated machine and owns the player. The library itself starts
// only when a test calls Start.
class MMESystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_FALSE would mean that COM was already initialised on this thread, so demanding S_OK
        // also shows up an earlier test that did not balance its calls.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        mOutput = sim::UseDefaultSoundMachine(&mInput);
        DirectSoundHelper::DeleteInstance();
        // The machine announces its changes on threads of its own: let the last test's go first.
        ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
    }

    // Also runs when SetUp or the test body stopped at a fatal failure, so each step has to cope
    // with a test that got only part of the way.
    void TearDown() override
    {
        // The player holds a device and a stream, which must be given back before Shutdown.
        mPlayer.Detach();
        // A host's loop runs until it shuts down: what the machine still announces arrives first.
        EXPECT_TRUE(PumpUntil([] { return sim::PendingNotifications() == 0; }));
        // Shutdown is paired with Initialize: a test that failed before Start skips it.
        if (mStarted)
            Shutdown();
        DirectSoundHelper::DeleteInstance();
        sim::ClearFaults();
        sim::UseDefaultSoundMachine();
        CoUninitialize();
        // Checked last, after the player and the library have let go, so a wave still open here is
        // a leak of the test.
        EXPECT_EQ(sim::CountOpen().waves, 0u);
    }

    // Kept out of SetUp so that a test can first take away DirectSound, Core Audio or all devices
    // and have the library initialise on that machine.
    void Start()
    {
        Initialize();
        mStarted = true;
    }

    /// Selects the listed output and input as a stacked pair, as a host does.
    ErrorCode SelectListedPair()
    {
        // Takes the first entry of each map and answers kNoDeviceAvailable if either is empty. The
        // input comes before the output in the call below, for the identifiers and for the names.
        DeviceInfoMap outputs;
        DeviceInfoMap inputs;
        GetDeviceInfoMap(kMMEDeviceClassIdentifier, outputs, kOutputOnly);
        GetDeviceInfoMap(kMMEDeviceClassIdentifier, inputs, kInputOnly);
        if (outputs.empty() || inputs.empty())
            return kNoDeviceAvailable;
        const DeviceInfo& output = outputs.begin()->second;
        const DeviceInfo& input = inputs.begin()->second;
        return SelectMultiDevice(kMMEDeviceClassIdentifier, input.mUID, output.mUID, false, input.mName, output.mName);
    }

    /// Waits for a second of sound and judges it.
    void ExpectToneHeard(const char* when, sim::SoundDeviceId output = 0)
    {
        // The assertions here end only this helper; a test that calls it runs on after a failure.
        // Zero as the output stands for the fixture's own.
        SCOPED_TRACE(when);
        if (output == 0)
            output = mOutput;
        // Discards what was played so far, so that sound from before a device change is not judged
        // with the new one.
        sim::TakePlayedSound(output);
        const double rate = GetCurrentDevice()->GetSampleRate();
        // As many frames as the device's rate make one second: 22050 frames on a device at 22050
        // Hz.
        ASSERT_TRUE(sim::WaitForSoundFrames(output, static_cast<std::uint64_t>(rate), 10000));
        const sim::PlayedSound played = sim::TakePlayedSound(output);
        ASSERT_FALSE(played.channels.empty());
        // One channel is enough, since the player writes the same samples to all of them.
        ExpectCleanTone(played.channels[0], played.rate, kFrequency, {.settleSeconds = 0.1, .minSeconds = 0.5});
    }

    sim::SoundDeviceId mOutput = 0;
    sim::SoundDeviceId mInput = 0;
    bool mStarted = false;
    TonePlayer mPlayer;
};

TEST_F(MMESystemTest, PlaysACleanToneThroughTheDefaultMachine)
{
    Start();
    DeviceInfoMap devices;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, devices, kAnyInputOutput);
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_EQ(SelectListedPair(), kNoError);
    EXPECT_EQ(GetCurrentDevice()->GetDeviceName(false), S(sim::GetSoundDevice(mOutput)->name));
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("default machine");
}

TEST_F(MMESystemTest, UnpluggingThePlayingOutputKillsItAndPluggingItBackPlaysAgain)
{
    Start();
    ASSERT_EQ(SelectListedPair(), kNoError);
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("before");

    // Created before the unplugging, so that the message cannot pass unheard.
    MessageLog log;
    ASSERT_TRUE(sim::UnplugSoundDevice(mOutput));
    ASSERT_TRUE(PumpUntil([&] { return log.Heard("begin died"); }, 15000));

    mPlayer.Detach();
    ASSERT_TRUE(sim::PlugSoundDevice(mOutput));
    const String name = S(sim::GetSoundDevice(mOutput)->name);
    // The test selects nothing here: the library has to return to the output by itself once it is
    // listed again.
    ASSERT_TRUE(PumpUntil([&] { return GetCurrentDevice()->GetDeviceName(false) == name; }, 15000));
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("plugged back");
}

// Out and back in again before the device list settles: the output died, and the same settling
// finds it listed again and reopens it.
TEST_F(MMESystemTest, AnOutputUnpluggedAndPluggedBackAtOnceComesBack)
{
    Start();
    ASSERT_EQ(SelectListedPair(), kNoError);
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("before");

    MessageLog log;
    ASSERT_TRUE(sim::UnplugSoundDevice(mOutput));
    ASSERT_TRUE(sim::PlugSoundDevice(mOutput));
    ASSERT_TRUE(PumpUntil([&] { return log.Heard("begin died"); }, 15000));
    mPlayer.Detach();
    const String name = S(sim::GetSoundDevice(mOutput)->name);
    // A matching name does not show that the output is open, so the wait asks for a working device
    // as well.
    ASSERT_TRUE(PumpUntil(
        [&] { return IsAudioDeviceWorking(false) && GetCurrentDevice()->GetDeviceName(false) == name; }, 15000));
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("plugged back");
}

TEST_F(MMESystemTest, ARenameAndAFormatChangeReachTheHost)
{
    Start();
    ASSERT_EQ(SelectListedPair(), kNoError);
    ASSERT_TRUE(mPlayer.Attach());
    MessageLog log;
    ASSERT_TRUE(sim::RenameSoundDevice(mOutput, u"Studio Monitors"));
    EXPECT_TRUE(PumpUntil([] { return GetCurrentDevice()->GetDeviceName(false) == u"Studio Monitors"; }));
    EXPECT_TRUE(PumpUntil([&] { return log.Heard("begin changed"); }));

    // Output and input are selected as a pair, so both move to the new rate.
    ASSERT_TRUE(sim::SetSoundEngineFormat(mOutput, 44100, 2));
    ASSERT_TRUE(sim::SetSoundEngineFormat(mInput, 44100, 2));
    // The rate is read only after the reselection has ended; before that the old device could
    // still answer.
    ASSERT_TRUE(PumpUntil([&] { return log.Heard("end select 1"); }, 15000));
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 44100.0f);
    // The stream, the buffers and the sine step belong to the device before the change, so the
    // player must attach again.
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("after the format change");
}

TEST_F(MMESystemTest, ARemoteSessionPlaysOnTheRemoteDeviceAndLeavingItComesBack)
{
    Start();
    ASSERT_EQ(SelectListedPair(), kNoError);
    sim::EnterRemoteSession();
    sim::SoundDeviceId remote = 0;
    // The remote device is found by its flag; the id stays 0 if there is none, which the assertion
    // below catches.
    for (const auto& device : sim::GetSoundMachine().devices) {
        if (device.remoteDesktop)
            remote = device.id;
    }
    ASSERT_NE(remote, 0u);
    ASSERT_TRUE(PumpUntil(
        [] {
            return GetCurrentDevice()->GetSampleRate() == 22050.0f &&
                   GetCurrentDevice()->GetDeviceName(false) == u"Remote Audio" && IsAudioDeviceWorking(false);
        },
        15000));
    ASSERT_TRUE(mPlayer.Attach());
    // The remote id is passed explicitly, because the helper would otherwise listen to the local
    // output.
    ExpectToneHeard("inside the session", remote);
    mPlayer.Detach();
    sim::LeaveRemoteSession();
    const std::u16string name = sim::GetSoundDevice(mOutput)->name;
    ASSERT_TRUE(PumpUntil([&] { return GetCurrentDevice()->GetDeviceName(false) == S(name); }, 15000));
    ASSERT_TRUE(PumpUntil([] { return IsAudioDeviceWorking(false); }, 15000));
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("after the session");
}

TEST_F(MMESystemTest, AStalledHostIsReportedAsADropout)
{
    Start();
    ASSERT_EQ(SelectListedPair(), kNoError);
    MessageLog log;
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("before");
    // Rules out a dropout before the stall, so that the one awaited below can be put down to it.
    EXPECT_FALSE(log.Heard("begin dropout"));
    mPlayer.StallOnce(400);  // longer than all the output's buffers together
    EXPECT_TRUE(PumpUntil([&] { return log.Heard("begin dropout"); }, 15000));
}

TEST_F(MMESystemTest, WithoutDirectSoundTheDevicesAreListedByCapsNameAndPlay)
{
    sim::SetDirectSoundInstalled(false);
    Start();
    DeviceInfoMap devices;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, devices, kAnyInputOutput);
    ASSERT_EQ(devices.size(), 2u);
    for (const auto& [uid, info] : devices) {
        const std::u16string capsName = sim::GetSoundDevice(info.mNumOutputs > 0 ? mOutput : mInput)->capsName;
        // The identifier is the caps name with a direction suffix, all in upper case: an output
        // with the caps name Speakers is listed as SPEAKERS-OUT.
        EXPECT_EQ(uid, zelcore::utility::UpperCase(String(capsName.begin(), capsName.end()) +
                                                   (info.mNumOutputs > 0 ? u"-out" : u"-in")));
    }
    ASSERT_EQ(SelectListedPair(), kNoError);
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("without DirectSound");
}

TEST_F(MMESystemTest, WithoutCoreAudioTheDevicesKeepTheirDirectSoundIdentityAndPlay)
{
    sim::SetCoreAudioPresent(false);
    Start();
    DeviceInfoMap devices;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, devices, kAnyInputOutput);
    ASSERT_EQ(devices.size(), 2u);
    // A GUID written without braces has its first hyphen after eight hex digits, at index 8; with
    // a brace in front it would be at 9.
    for (const auto& [uid, info] : devices)
        EXPECT_EQ(uid.find(u'-'), 8u) << "a GUID text: " << zelcore::utility::UTF16to8(uid);
    ASSERT_EQ(SelectListedPair(), kNoError);
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("without Core Audio");
}

TEST_F(MMESystemTest, AnAbsurdStoredLatencyFailsToOpenWithAnErrorAndASaneOnePlaysAgain)
{
    Start();
    ASSERT_EQ(SelectListedPair(), kNoError);
    const String stored = GetIOSettings();
    const String key = kMMELatencyKey + u";";
    const std::size_t at = stored.find(key);
    ASSERT_NE(at, String::npos);
    // The value runs from behind the key to the next semicolon, so the lookup relies on one
    // following it.
    const std::size_t end = stored.find(u';', at + key.size());
    // Each text is built from the untouched stored settings: for key;200;rest and 1e300 it gives
    // key;1e300;rest.
    const auto withLatency = [&](const char16_t* latency) {
        return stored.substr(0, at + key.size()) + latency + stored.substr(end);
    };
    // The first value is beyond every integer type, the second just beyond a signed 32-bit one,
    // whose maximum is 2147483647.
    for (const char16_t* absurd : {u"1e300", u"3000000000"}) {
        SCOPED_TRACE(zelcore::utility::UTF16to8(String(absurd)));
        EXPECT_NE(SetIOSettings(kMMEDeviceClassIdentifier, withLatency(absurd)), kNoError);
        // Two outcomes pass: no working output, or the null device standing in for it.
        EXPECT_FALSE(IsAudioDeviceWorking(false) && !IsNullAudioDevice(false));
    }
    EXPECT_EQ(SetIOSettings(kMMEDeviceClassIdentifier, withLatency(u"200")), kNoError);
    ASSERT_TRUE(mPlayer.Attach());
    ExpectToneHeard("with the latency mended");
}

TEST_F(MMESystemTest, WithoutDevicesNothingIsListedAndNothingOpens)
{
    sim::RemoveAllSoundDevices();
    Start();
    DeviceInfoMap devices;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, devices, kAnyInputOutput);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(LoadDefaultDevice(), kNoDeviceAvailable);
    EXPECT_TRUE(IsNullAudioDevice(false));
    // The result is ignored on purpose of the check below: what counts is that selecting unlisted
    // identifiers leaves no working output.
    SelectMultiDevice(kMMEDeviceClassIdentifier, u"A", u"B", false, u"A", u"B");
    EXPECT_FALSE(IsAudioDeviceWorking(false));
}

}  // namespace
}  // namespace zelaudiodevice::test
