// The ASIO back end as a host uses it, through the exported functions only, on the simulated
// machine's loopback driver running in real time: a tone played through a stacked pair comes back
// clean on its inputs; a driver that resets to a new rate and block size while audio runs is
// reloaded and plays again at the new values; resets reported while the driver starts do not
// leave the selection silent nor reload it without end.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>

#include "AsioDeviceTestSupport.h"
#include "ToneJudge.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Guid.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice::test {
namespace {

constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.2;
constexpr std::uint32_t kPumpMs = 15000;

const String kUID = zelcore::utility::Guid(loopback::kLoopbackClsid).AsString();
const String kName = zelcore::utility::AsciiToUTF16(loopback::kLoopbackName);

bool PumpUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs = kPumpMs)
{
    return zelcore::threads::RunEventLoopUntil(done, timeoutMs);
}

/// A host on the current device: plays a continuous tone on two outputs and records the first
/// input, from the device's I/O callback. Attach again after every device change.
class ToneLoop {
public:
    ~ToneLoop() { Detach(); }

    bool Attach()
    {
        Detach();
        mDevice = GetCurrentDevice();
        if (!mDevice || mDevice->GetNumChannels(false) < 2 || mDevice->GetNumChannels(true) < 1)
            return false;
        mRate = mDevice->GetSampleRate();
        mOutput = mDevice->CreateStream(false, ChannelMap::CreateDefaultChannelMap(2), 0.0f);
        mInput = mDevice->CreateStream(true, ChannelMap::CreateDefaultChannelMap(1), 0.0f);
        if (!mOutput || !mInput)
            return false;
        const auto frames = static_cast<std::size_t>(std::max({mOutput->GetBufferSize(), mInput->GetBufferSize(), 1L}));
        mLeft.assign(frames, 0.0f);
        mRight.assign(frames, 0.0f);
        mIn.assign(frames, 0.0f);
        {
            const std::lock_guard<std::mutex> guard(mLock);
            mRecorded.clear();
        }
        mDevice->SetIOCallback(boost::bind(&ToneLoop::OnIO, this, boost::placeholders::_3));
        if (!mDevice->IsRunning())
            mDevice->StartOutput();
        mDevice->StartInput();
        return true;
    }

    void Detach()
    {
        if (!mDevice)
            return;
        mDevice->SetIOCallback(IOCallback());
        if (mOutput)
            mDevice->DestroyStream(mOutput);
        if (mInput)
            mDevice->DestroyStream(mInput);
        mOutput.reset();
        mInput.reset();
        mDevice.reset();
    }

    std::size_t RecordedFrames() const
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return mRecorded.size();
    }
    std::vector<float> Recorded() const
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return mRecorded;
    }
    double Rate() const { return mRate; }

private:
    void OnIO(bool process)  // the device's audio thread
    {
        if (!process)
            return;
        const auto frames =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(mOutput->GetWritableFrames(), 0L)), mLeft.size());
        const double step = 2.0 * std::numbers::pi * kFrequency / mRate;
        for (std::size_t i = 0; i < frames; ++i) {
            mLeft[i] = mRight[i] = static_cast<float>(kAmplitude * std::sin(mPhase));
            mPhase = std::fmod(mPhase + step, 2.0 * std::numbers::pi);
        }
        float* out[] = {mLeft.data(), mRight.data()};
        mOutput->WriteAudio(out, 2, static_cast<long>(frames));

        const auto readable =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(mInput->GetReadableFrames(), 0L)), mIn.size());
        float* in[] = {mIn.data()};
        const long got = mInput->ReadAudio(in, 1, static_cast<long>(readable), false);
        const std::lock_guard<std::mutex> guard(mLock);
        mRecorded.insert(mRecorded.end(), mIn.begin(), mIn.begin() + std::max(got, 0L));
    }

    AudioDeviceAccessorPtr mDevice;
    AudioDeviceStreamPtr mOutput;
    AudioDeviceStreamPtr mInput;
    double mRate = 48000.0;
    double mPhase = 0.0;
    std::vector<float> mLeft;
    std::vector<float> mRight;
    std::vector<float> mIn;
    mutable std::mutex mLock;
    std::vector<float> mRecorded;
};

class AsioSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loopback::UseDefaultDrivers();
        loopback::Configure(kDriver, loopback::Config());
    }

    void TearDown() override
    {
        mLoop.Detach();
        if (mStarted)
            Shutdown();
        const loopback::Stats stats = loopback::GetStats(kDriver);
        EXPECT_EQ(stats.liveDrivers, 0);
        EXPECT_EQ(stats.switchesWhileStopped, 0u);
        EXPECT_EQ(stats.callsAfterRelease, 0u);
        loopback::UseDefaultDrivers();
    }

    void Start()
    {
        Initialize();
        mStarted = true;
    }

    static ErrorCode SelectLoopbackPair()
    {
        return SelectMultiDevice(AsioAudioDevice::kClassID, kUID, kUID, false, kName, kName);
    }

    /// Records about a second from the inputs and judges it.
    void ExpectToneComesBack(const char* when)
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(mLoop.Attach());
        const auto frames = static_cast<std::size_t>(mLoop.Rate());
        ASSERT_TRUE(PumpUntil([&] { return mLoop.RecordedFrames() >= frames; }));
        ExpectCleanTone(mLoop.Recorded(), mLoop.Rate(), kFrequency, {.settleSeconds = 0.1, .minSeconds = 0.5});
    }

    bool mStarted = false;
    ToneLoop mLoop;
};

TEST_F(AsioSystemTest, ToneThroughAStackedPairComesBackClean)
{
    Start();
    ASSERT_EQ(SelectLoopbackPair(), kNoError);
    EXPECT_EQ(GetCurrentDevice()->GetDeviceName(false), kName);
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 48000.0f);
    EXPECT_EQ(GetCurrentDevice()->GetIOBlockSize(), 256);
    ExpectToneComesBack("loopback");
}

TEST_F(AsioSystemTest, ResetToANewRateAndBlockSizeWhileRunningPlaysAgainAtTheNewValues)
{
    Start();
    ASSERT_EQ(SelectLoopbackPair(), kNoError);
    ExpectToneComesBack("before the reset");

    loopback::Reset reset;
    reset.selector = kAsioResetRequest;
    reset.sampleRate = 44100.0;
    reset.preferredBlockSize = 512;
    loopback::ScheduleReset(kDriver, reset);
    ASSERT_TRUE(PumpUntil([] {
        const AudioDeviceAccessorPtr device = GetCurrentDevice();
        return device->GetSampleRate() == 44100.0f && device->GetIOBlockSize() == 512 && device->IsRunning();
    })) << GetCurrentDevice()->GetSampleRate()
        << " Hz, " << GetCurrentDevice()->GetIOBlockSize() << " frames";
    const loopback::Stats stats = loopback::GetStats(kDriver);
    EXPECT_EQ(stats.sampleRate, 44100.0);
    EXPECT_EQ(stats.bufferSize, 512);
    ExpectToneComesBack("after the reset");
}

TEST_F(AsioSystemTest, ResetsReportedWhileTheDriverStartsEndWithAudioAtTheDriversValues)
{
    loopback::Config config;
    config.resetReportsInStart = 3;
    loopback::Configure(kDriver, config);
    Start();
    TraceCapture trace(kDeviceTrace);
    ASSERT_EQ(SelectLoopbackPair(), kNoError);
    ExpectToneComesBack("unchanged values");
    EXPECT_EQ(CountOf(trace.Stop(), "Received message from device to reload."), 0) << "nothing to reload";
}

TEST_F(AsioSystemTest, ARateChangeReportedWhileTheDriverStartsReloadsOnceAtTheNewRate)
{
    loopback::Config config;
    config.resetReportsInStart = 3;
    loopback::Configure(kDriver, config);
    Start();
    // The driver moves to 44100 Hz at its first switch, inside its start, and reports it there.
    loopback::Reset reset;
    reset.selector = kAsioLatenciesChanged;
    reset.sampleRate = 44100.0;
    reset.repeat = 2;
    loopback::ScheduleReset(kDriver, reset);
    TraceCapture trace(kDeviceTrace);
    ASSERT_EQ(SelectLoopbackPair(), kNoError);
    ASSERT_TRUE(PumpUntil([] { return GetCurrentDevice()->GetSampleRate() == 44100.0f; }));
    ExpectToneComesBack("after the reload");
    EXPECT_EQ(CountOf(trace.Stop(), "Received message from device to reload."), 1);
}

}  // namespace
}  // namespace zelaudiodevice::test
