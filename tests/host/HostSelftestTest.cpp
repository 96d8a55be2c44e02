// The host's self-test on the simulated machine: the whole suite runs on the default machine and
// leaves the stacked pair of its MME devices current, through which the primer's tone plays.
#include <gtest/gtest.h>

#include "Host.h"
#include "ToneJudge.h"
#include "zelwin32/sim/Control.h"

namespace {

using namespace zelwin32::sim;
using zelaudiodevice::test::ExpectCleanTone;

constexpr double kToneFrequency = 440.0;
constexpr double kPrimerMinSeconds = 3.5;  // of its 4 s of tone

TEST(HostSelftest, TheWholeSuiteRunsAndThePrimersToneIsPlayedClean)
{
    const SoundDeviceId speakers = UseDefaultSoundMachine();
    testing::internal::CaptureStdout();
    const int exitCode = zelaudiohost::RunSelftest({});
    const std::string printed = testing::internal::GetCapturedStdout();
    const PlayedSound played = TakePlayedSound(speakers);

    EXPECT_EQ(exitCode, zelaudiohost::kExitSuccess) << printed;
    EXPECT_NE(printed.find("Created multi device successful.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Primer test done\nTests run: 4, failed: 0\n"), std::string::npos) << printed;
    // The first run passes the input through, and the input hears the output: silence. The
    // second plays the tone.
    ASSERT_EQ(played.channels.size(), 2u) << printed;
    for (std::size_t channel = 0; channel < played.channels.size(); ++channel) {
        SCOPED_TRACE(channel);
        ExpectCleanTone(played.channels[channel], played.rate, kToneFrequency, {.minSeconds = kPrimerMinSeconds});
    }
}

}  // namespace
