// The host on the simulated machine: it makes its streams and callback again after the device
// it plays through was unplugged and plugged back, so that the tone is heard again.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Host.h"
#include "ToneJudge.h"
#include "zelwin32/sim/Control.h"

namespace {

using namespace zelwin32::sim;
using zelaudiodevice::test::ChannelOf;
using zelaudiodevice::test::ExpectCleanTone;

constexpr double kToneSeconds = 8.0;
constexpr DWORD kWaitMs = 3000;
constexpr std::uint64_t kFramesBeforeUnplug = 24000;  // half a second at 48 kHz
constexpr auto kUnpluggedFor = std::chrono::milliseconds(500);
constexpr std::uint64_t kFramesAfterReplug = 48000;

TEST(HostDeviceChange, TheToneIsHeardAgainAfterTheOutputCameBack)
{
    const SoundDeviceId output = UseDefaultSoundMachine();
    bool heardBefore = false, heardAfter = false;
    PlayedSound after;
    std::thread plugger([&] {
        heardBefore = WaitForSoundFrames(output, kFramesBeforeUnplug, kWaitMs);
        UnplugSoundDevice(output);
        std::this_thread::sleep_for(kUnpluggedFor);
        TakePlayedSound(output);
        PlugSoundDevice(output);
        heardAfter = WaitForSoundFrames(output, kFramesAfterReplug, static_cast<DWORD>(kToneSeconds * 1000));
        after = TakePlayedSound(output);
    });

    testing::internal::CaptureStdout();
    zelaudiohost::ToneOptions options;
    options.className = "mme";
    options.classID = zelaudiohost::kClassNames[0].classID;
    options.seconds = kToneSeconds;
    const int exitCode = zelaudiohost::RunTone(options);
    const std::string printed = testing::internal::GetCapturedStdout();
    plugger.join();

    EXPECT_EQ(exitCode, zelaudiohost::kExitSuccess) << printed;
    ASSERT_TRUE(heardBefore) << printed;
    ASSERT_TRUE(heardAfter) << printed;
    EXPECT_NE(printed.find("[device died]"), std::string::npos) << printed;
    EXPECT_NE(printed.find("opening the remembered devices again"), std::string::npos) << printed;
    // The streams are made again once the device is back: from then on the tone is clean.
    ASSERT_FALSE(after.channels.empty());
    for (std::size_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        ExpectCleanTone(after.channels.at(channel), after.rate, 440.0, {.settleSeconds = 0.1});
    }
}

}  // namespace
