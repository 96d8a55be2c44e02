// The host of the whole-system tests on the default machine: its tone is played and recorded
// clean through MME and through ASIO, at the device's rate and resampled, and it is heard again
// after the output was unplugged and plugged back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "StressHost.h"
#include "ToneJudge.h"
#include "zelasioloop/Loopback.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::stress {
namespace {

namespace loopback = zelasio::loopback;
using test::ExpectCleanTone;

constexpr std::uint32_t kWaitMs = 15000;
constexpr double kJudgedSeconds = 1.0;
// The device list settles 2000 ms after the last report; then the class reopens its devices.
constexpr std::uint32_t kSettleMs = 10000;
const test::ToneExpectation kExpectation{.settleSeconds = 0.1, .minSeconds = 0.5};

std::uint64_t FramesOf(double seconds, double rate)
{
    return static_cast<std::uint64_t>(seconds * rate);
}

bool PlayedAtLeast(sim::SoundDeviceId output, std::uint64_t frames)
{
    return sim::WaitForSoundFrames(output, frames, 0);
}

/// The loudest sample of the loopback driver's last output half on `channel`, which is 32-bit float.
float PeakOfLastAsioOutput(std::int32_t channel)
{
    const std::vector<std::uint8_t> bytes = loopback::LastOutput(loopback::kLoopbackName, channel);
    float peak = 0.0f;
    for (std::size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
        float sample = 0.0f;
        std::memcpy(&sample, bytes.data() + at, sizeof(float));
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

struct ToneCase {
    const char* name;
    unsigned long classID;
    float streamRate;  // 0: the device's
};

class StressHostTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(StressHostTone, IsPlayedAndRecordedClean)
{
    const ToneCase& tone = GetParam();
    StressHost host(tone.streamRate);
    ASSERT_TRUE(host.ComInitialized());
    ASSERT_EQ(host.RestoreSettings(tone.classID, {}), kNoError);
    ASSERT_TRUE(host.Tone().Attached());
    const bool mme = tone.classID == kMMEDeviceClassIdentifier;
    const double rate = host.Tone().Rate();
    const double deviceRate = GetCurrentDevice()->GetSampleRate();
    EXPECT_EQ(rate, tone.streamRate > 0.0f ? tone.streamRate : deviceRate);
    EXPECT_EQ(GetCurrentDevice()->HasResamplingStreams(), tone.streamRate > 0.0f);

    host.TakePlayed();
    host.Tone().TakeRecorded();
    ASSERT_TRUE(host.PlayUntil(
        [&] {
            return host.Tone().RecordedFrames() >= FramesOf(kJudgedSeconds, rate) &&
                   (!mme || PlayedAtLeast(host.Output(), FramesOf(kJudgedSeconds, deviceRate)));
        },
        kWaitMs));
    ExpectCleanTone(host.Tone().TakeRecorded(), rate, kToneFrequency, kExpectation);
    if (mme) {
        const std::vector<float> played = host.TakePlayed();
        EXPECT_EQ(host.PlayedRate(), deviceRate);
        ExpectCleanTone(played, host.PlayedRate(), kToneFrequency, kExpectation);
    } else {
        // The driver's outputs are heard on its inputs only: what they held last is the tone.
        for (std::int32_t channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(PeakOfLastAsioOutput(channel), kToneAmplitude, 0.01) << channel;
        EXPECT_TRUE(host.TakePlayed().empty());
    }
    EXPECT_GT(host.Tone().ProcessCalls(), 0u);
    EXPECT_NE(host.Tone().AudioThread(), 0u);
    EXPECT_NE(host.Tone().AudioThread(), GetCurrentThreadId());
    EXPECT_EQ(host.Tone().LostFrames(), 0u);
    ASSERT_TRUE(host.PlayUntil([&] { return host.Messages().OpenScopes() == 0; }, kSettleMs));
    EXPECT_TRUE(host.Messages().Balanced());
}

INSTANTIATE_TEST_SUITE_P(Classes, StressHostTone,
                         ::testing::Values(ToneCase{"Mme", kMMEDeviceClassIdentifier, 0.0f},
                                           ToneCase{"MmeResampled", kMMEDeviceClassIdentifier, 32000.0f},
                                           ToneCase{"Asio", kAsioDeviceClassIdentifier, 0.0f},
                                           ToneCase{"AsioResampled", kAsioDeviceClassIdentifier, 32000.0f}),
                         [](const ::testing::TestParamInfo<ToneCase>& param) { return param.param.name; });

TEST(StressHost, TheToneIsHeardAgainAfterTheOutputCameBack)
{
    StressHost host;
    ASSERT_EQ(host.RestoreSettings(kMMEDeviceClassIdentifier, {}), kNoError);
    const double rate = GetCurrentDevice()->GetSampleRate();
    ASSERT_TRUE(host.PlayUntil([&] { return PlayedAtLeast(host.Output(), FramesOf(0.2, rate)); }, kWaitMs));

    const long diedBefore = host.Messages().Of(kDeviceDied).ends;
    ASSERT_TRUE(sim::UnplugSoundDevice(host.Output()));
    ASSERT_TRUE(host.PlayUntil([&] { return host.Messages().Of(kDeviceDied).ends > diedBefore; }, kWaitMs));
    ASSERT_TRUE(sim::PlugSoundDevice(host.Output()));
    host.TakePlayed();
    // The played sound counts from the reopen on; the judge finds where the tone begins.
    ASSERT_TRUE(host.PlayUntil([&] { return PlayedAtLeast(host.Output(), FramesOf(kJudgedSeconds, rate)); }, kWaitMs));
    const std::vector<float> played = host.TakePlayed();
    ExpectCleanTone(played, host.PlayedRate(), kToneFrequency, kExpectation);
    EXPECT_TRUE(host.Tone().Attached());
    ASSERT_TRUE(host.PlayUntil([&] { return host.Messages().OpenScopes() == 0; }, kSettleMs));
    EXPECT_TRUE(host.Messages().Balanced());
}

TEST(StressHost, ALaterHostsLifeFindsTheDevicesThatAnEarlierOneStored)
{
    String stored;
    {
        StressHost host;
        ASSERT_EQ(host.RestoreSettings(kMMEDeviceClassIdentifier, {}), kNoError);
        stored = GetIOSettings();
    }
    StressHost host;
    EXPECT_EQ(host.RestoreSettings(kMMEDeviceClassIdentifier, stored), kNoError);
    EXPECT_TRUE(host.Tone().Attached());
}

TEST(MessageTally, CountsScopesByTypeAndNoticesAnEndWithoutItsBegin)
{
    StressHost host;
    {
        ScSignalBeginEnd outer(kDeviceNameChanged);
        ScSignalBeginEnd inner(kDeviceDropout);
        inner.SignalSuccess(1, u"x");
        EXPECT_EQ(host.Messages().OpenScopes(), 2);
    }
    EXPECT_TRUE(host.Messages().Balanced());
    EXPECT_EQ(host.Messages().Of(kDeviceDropout).changes, 1);
    EXPECT_EQ(host.Messages().Of(kDeviceDropout).failedEnds, 0);
    EXPECT_EQ(host.Messages().Of(kDeviceNameChanged).failedEnds, 1);
    EXPECT_FALSE(host.Messages().DeviceChangePending());
    {
        ScSignalBeginEnd group(kGroupChange);
    }
    EXPECT_TRUE(host.Messages().TakeDeviceChange());
    EXPECT_FALSE(host.Messages().TakeDeviceChange());

    // An end that no begin opened, as a scope that sent its end twice would leave.
    struct Probe : MessageTally {
        using MessageTally::OnAudioIOEndMessage;
    } probe;
    probe.OnAudioIOEndMessage(true, kDeviceChanged, 1, {});
    EXPECT_FALSE(probe.Balanced());
}

}  // namespace
}  // namespace zelaudiodevice::stress
