// The self-test suite on the simulated machine, whose default has an output-only and an
// input-only MME device and a duplex ASIO driver: the listing's sections, the selections'
// lines, the device properties, and the four tests run as a host runs them, with the primer's
// tone judged on what the output played.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToneJudge.h"
#include "selftest/AudioPrimer.h"
#include "zelasioloop/Loopback.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/AudioDeviceTests.h"
#include "zelcore/Threads.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::test {
namespace {

namespace sim = zelwin32::sim;
namespace loopback = zelasio::loopback;
using zelcore::utility::String;
using zelcore::utility::UTF16to8;
using zelunittesting::UTF16StringStream;

// The letters are packed with the first one in the highest byte: 0x61 is 'a', 0x73 's', 0x69 'i'
// and 0x6F 'o', the order in which the properties print them as "DeviceClass:asio".
constexpr unsigned long kAsioClass = 0x6173696Ful;  // 'asio'
const std::string kSpeakers = "Speakers (Simulated Sound Device)";
const std::string kMicrophone = "Microphone (Simulated Sound Device)";
const std::string kDriver = loopback::kLoopbackName;

// Splits on CRLF and drops the terminators; empty lines are kept. The text "a\r\n\r\nb" yields "a"
// and "", then fails the check below, because begin stops at 5 while the size is 6.
std::vector<std::string> Lines(const String& text)
{
    std::vector<std::string> lines;
    const std::string utf8 = UTF16to8(text);
    std::size_t begin = 0;
    for (std::size_t end = utf8.find("\r\n"); end != std::string::npos; end = utf8.find("\r\n", begin)) {
        lines.push_back(utf8.substr(begin, end - begin));
        begin = end + 2;
    }
    // This check does not end the helper, so the complete lines are still returned and the
    // caller's comparison reports as well. An unterminated tail is left out of the result.
    EXPECT_EQ(begin, utf8.size()) << "text after the last line end";
    return lines;
}

/// The lines of one class's listing, from its heading to the next class's.
std::vector<std::string> ClassListing(const std::vector<std::string>& lines, const String& className)
{
    // The whole heading is compared, colon included, so a class whose name merely begins with this
    // one does not match. With no match the listing comes back empty.
    const std::string heading = "Found following devices in class " + UTF16to8(className) + ":";
    std::vector<std::string> listing;
    bool inside = false;
    for (const std::string& line : lines) {
        // Each heading decides anew whether lines are collected, so the next class's heading ends
        // the section. The wanted heading itself passes the test below and becomes the first
        // element.
        if (line.starts_with("Found following devices in class "))
            inside = line == heading;
        if (inside)
            listing.push_back(line);
    }
    return listing;
}

// Gives each test a fresh simulated machine with COM initialized on the test's thread. Initialize
// is left to Start(), so that a test can first change the machine's devices; TearDown shuts down
// only what is still started.
class AudioDeviceTestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_OK, unlike S_FALSE, also shows that COM was not already initialized on this thread, so
        // an earlier test that left its initialization unbalanced is noticed here.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        mOutput = sim::UseDefaultSoundMachine(&mInput);
        loopback::UseDefaultDrivers();
        // Setting up the machine can queue device notifications. They are delivered here so that
        // they do not arrive in the middle of a test.
        ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
    }

    void TearDown() override
    {
        EXPECT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
        // True when the test body did not shut down by itself, which includes a fatal assertion
        // that left a loop before its own Shutdown().
        if (mStarted)
            Shutdown();
        // Tests hold, unplug or remove devices; putting the defaults back keeps those changes from
        // reaching whatever runs next in the process.
        sim::UseDefaultSoundMachine();
        loopback::UseDefaultDrivers();
        CoUninitialize();
        // Checked last, after shutdown and the reset, when no wave device may still be open.
        EXPECT_EQ(sim::CountOpen().waves, 0u);
    }

    void Start()
    {
        Initialize();
        mStarted = true;
    }

    // Describes whichever device is current at the call, so select the device first. It runs the
    // one test directly, without the runner's "Running" and summary lines, so the first line is
    // the device class.
    std::vector<std::string> PropertyLines()
    {
        UTF16StringStream text;
        AudioDeviceTests().PopulateDeviceProperties(zelunittesting::TestContext(text, u"Properties"));
        return Lines(text.str());
    }

    sim::SoundDeviceId mOutput = 0;
    sim::SoundDeviceId mInput = 0;
    // Pairs Initialize with Shutdown: set by Start() and cleared by the tests that shut down in a
    // loop, so TearDown does not shut down twice.
    bool mStarted = false;
};

TEST_F(AudioDeviceTestsTest, TheListingShowsEachDeviceInTheSectionsOfItsDirections)
{
    Start();
    UTF16StringStream text;
    AudioDeviceTests::GetDeviceList(text);
    const std::vector<std::string> lines = Lines(text.str());

    std::vector<unsigned long> classes;
    ASSERT_EQ(GetDeviceClassList(classes), 4);
    std::size_t headings = 0;
    for (const std::string& line : lines)
        headings += line.starts_with("Found following devices in class ") ? 1 : 0;
    // One heading per class, so a class that is skipped or listed twice shows up even though only
    // three classes are compared line by line below.
    EXPECT_EQ(headings, classes.size());

    // The MME input and output, each in the sections of its one direction, by UID under "Anything:".
    DeviceInfoMap all;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, all, kAnyInputOutput);
    ASSERT_EQ(all.size(), 2u);
    std::vector<std::string> mme = {"Found following devices in class " +
                                        UTF16to8(GetDeviceClassName(kMMEDeviceClassIdentifier)) + ":",
                                    "Only with inputs:",
                                    "1." + kMicrophone,
                                    "Only with outputs:",
                                    "1." + kSpeakers,
                                    "Has inputs and maybe outputs:",
                                    "1." + kMicrophone + "  (Nominal Rate:48000)",
                                    "Has outputs and maybe inputs:",
                                    "1." + kSpeakers + "  (Nominal Rate:48000)",
                                    "Anything:"};
    // The "Anything:" section follows the map's UID order, which this test does not want to fix.
    // Walking the same map gives the expected order, numbered from 1 whichever device comes first.
    long number = 0;
    for (const auto& [uid, info] : all) {
        const bool input = UTF16to8(info.mName) == kMicrophone;
        mme.push_back(std::to_string(++number) + "." + (input ? kMicrophone : kSpeakers) + "  (" +
                      (input ? "Has Inputs" : "Has Outputs") + ", Nominal Rate:48000)");
    }
    EXPECT_EQ(ClassListing(lines, GetDeviceClassName(kMMEDeviceClassIdentifier)), mme);

    // The duplex driver: under both "Has" sections and as "Has Inputs", under neither "Only".
    EXPECT_EQ(
        ClassListing(lines, GetDeviceClassName(kAsioClass)),
        (std::vector<std::string>{"Found following devices in class " + UTF16to8(GetDeviceClassName(kAsioClass)) + ":",
                                  "Only with inputs:", "Only with outputs:", "Has inputs and maybe outputs:",
                                  "1." + kDriver + "  (Nominal Rate:44100)",
                                  "Has outputs and maybe inputs:", "1." + kDriver + "  (Nominal Rate:44100)",
                                  "Anything:", "1." + kDriver + "  (Has Inputs, Nominal Rate:44100)"}));

    // A class without devices: its headings stand alone.
    EXPECT_EQ(ClassListing(lines, GetDeviceClassName(kNullDeviceClassIdentifier)),
              (std::vector<std::string>{"Found following devices in class " +
                                            UTF16to8(GetDeviceClassName(kNullDeviceClassIdentifier)) + ":",
                                        "Only with inputs:", "Only with outputs:", "Has inputs and maybe outputs:",
                                        "Has outputs and maybe inputs:", "Anything:"}));
}

TEST_F(AudioDeviceTestsTest, SelectingTriesEveryOutputAndStacksAClassesOnlyInputAndOutput)
{
    // The lines are compared in full and in order: the driver is tried before the speakers, and
    // the stacked pair comes last.
    struct Case {
        const char* name;
        bool speakersHeld;
        std::vector<std::string> lines;
        bool stacked;  // the stacked pair is current afterwards, else a null stand-in
    };
    const std::vector<Case> cases = {
        {"default machine",
         false,
         {"Selecting " + kDriver + " succeeded.", "Selecting " + kSpeakers + " succeeded.",
          "Created multi device successful."},
         true},
        // The output fails to open: no stacked pair is tried, and the last success stays current.
        {"speakers held by another program",
         true,
         {"Selecting " + kDriver + " succeeded.", "Selecting " + kSpeakers + " failed."},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Start(), so the manager meets the device in this state from the beginning.
        // The second case leaves the speakers held, and TearDown's new default machine ends that.
        sim::SetSoundDeviceHeld(mOutput, c.speakersHeld);
        Start();
        UTF16StringStream text;
        AudioDeviceTests::SelectDevices(text);
        EXPECT_EQ(Lines(text.str()), c.lines);
        EXPECT_EQ(GetCurrentDevice()->GetClassID() == kMultiDeviceClassIdentifier, c.stacked);
        // Together with the line above, a stacked case needs the multi device class and a device
        // that is not null; the other case needs a different class and the null device.
        EXPECT_NE(IsNullAudioDevice(false), c.stacked);
        // Each case gets its own manager, so the device selected in one case cannot be current at
        // the start of the next.
        Shutdown();
        mStarted = false;
    }
}

TEST_F(AudioDeviceTestsTest, ThePropertiesDescribeTheCurrentDeviceAndAnUnlistedRateIsZero)
{
    Start();
    DeviceInfoMap speakers;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, speakers, kOutputOnly);
    ASSERT_EQ(speakers.size(), 1u);
    ASSERT_EQ(SelectDevice(kMMEDeviceClassIdentifier, speakers.begin()->first, false), kNoError);
    // Unplugged, the output is no longer listed by its class, which then reports no rate for it.
    ASSERT_TRUE(sim::UnplugSoundDevice(mOutput));
    // The class list catches up with the unplugging through the event loop, so the test polls
    // until no MME output is left, and fails if the limit passes first.
    ASSERT_TRUE(zelcore::threads::RunEventLoopUntil(
        [] {
            DeviceInfoMap listed;
            return GetDeviceInfoMap(kMMEDeviceClassIdentifier, listed, kOutputOnly) == 0;
        },
        15000));
    std::vector<std::string> lines = PropertyLines();
    // Must be fatal, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(lines.empty());
    // The class is a four-character code, so the three letters of "mme" are followed by a space.
    EXPECT_EQ(lines.front(), "DeviceClass:mme ");
    EXPECT_EQ(lines.back(), "Nominal Rate:0");

    DeviceInfoMap drivers;
    GetDeviceInfoMap(kAsioClass, drivers, kAnyInputOutput);
    ASSERT_EQ(drivers.size(), 1u);
    ASSERT_EQ(SelectDevice(kAsioClass, drivers.begin()->first, false), kNoError);
    lines = PropertyLines();
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    // The channel names come from the device itself, so the test checks where they are printed and
    // in which order without fixing their spelling.
    std::vector<String> inputs;
    std::vector<String> outputs;
    device->GetChannelNames(true, inputs);
    device->GetChannelNames(false, outputs);
    ASSERT_EQ(inputs.size(), 2u);
    ASSERT_EQ(outputs.size(), 2u);
    // Both rates are 48000 now that the driver is the current device, whereas the listing test,
    // which selects nothing, expects a nominal rate of 44100 for the same driver.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "DeviceClass:asio", "DeviceName:" + kDriver, "Num Inputs/Outputs:2/2", "Sample Rate:48000",
                  "I/O Blocksize:256", "Input Channels:", "  " + UTF16to8(inputs[0]), "  " + UTF16to8(inputs[1]),
                  "Output Channels:", "  " + UTF16to8(outputs[0]), "  " + UTF16to8(outputs[1]), "Nominal Rate:48000"}));
    // With two equal names, the comparison above could not tell a listing that prints one channel
    // twice from a correct one.
    EXPECT_NE(inputs[0], inputs[1]);
}

TEST_F(AudioDeviceTestsTest, TheFourTestsRunAsAHostRunsThemAndThePrimersToneIsClean)
{
    Start();
    // The caller owns the suite that CreateTest returns.
    const std::unique_ptr<zelunittesting::Test> suite(AudioDeviceTests::CreateTest());
    EXPECT_EQ(UTF16to8(suite->GetName()), "AudioDeviceTests");
    EXPECT_EQ(zelunittesting::GetTestCaseNames(*suite),
              (std::vector<String>{u"GetDeviceList", u"SelectDevices", u"PopulateDeviceProperties", u"TestPrimer"}));

    // Drops anything played so far, so that the take after the run holds the run's sound alone.
    sim::TakePlayedSound(mOutput);
    UTF16StringStream text;
    // The order of the tests matters: SelectDevices leaves the stacked pair current, which
    // PopulateDeviceProperties then describes as "mult" and TestPrimer plays through.
    const zelunittesting::TestRunResult result = zelunittesting::RunTests(*suite, text);
    const sim::PlayedSound played = sim::TakePlayedSound(mOutput);
    EXPECT_EQ(result.run, 4);
    EXPECT_EQ(result.failed, 0);

    const std::vector<std::string> lines = Lines(text.str());
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const char* name : {"GetDeviceList", "SelectDevices", "PopulateDeviceProperties", "TestPrimer"})
        EXPECT_TRUE(has(std::string("Running AudioDeviceTests.") + name)) << name;
    EXPECT_TRUE(has("Created multi device successful."));
    EXPECT_TRUE(has("DeviceClass:mult"));
    EXPECT_TRUE(has("DeviceName:" + kSpeakers));
    EXPECT_TRUE(has("Primer test done"));
    EXPECT_EQ(lines.back(), "Tests run: 4, failed: 0");

    // The first run passes the looped-back input through, which is silence; the second plays
    // the tone for about four seconds.
    ASSERT_FALSE(played.channels.empty());
    // The tone lasts about four seconds; asking for three leaves room for the settling time and
    // for the edges.
    const ToneVerdict verdict =
        ExpectCleanTone(played.channels[0], played.rate, 440.0, {.settleSeconds = 0.1, .minSeconds = 3.0});
    // A tone in the first run would begin near 0 seconds; a silent first run of about four seconds
    // pushes the beginning past 3.
    EXPECT_GT(verdict.beginSeconds, 3.0) << "the first run played the tone instead of its input";
    EXPECT_EQ(GetCurrentDevice()->GetClassID(), kMultiDeviceClassIdentifier);
}

// With its input passed through, the primer plays what the device records; an input of one
// channel cannot be read into the primer's two, and the tone plays instead, clean. (The input
// is read a device block a call, whatever it holds, so what passes through may have gaps.)
TEST_F(AudioDeviceTestsTest, PassingInputThroughPlaysTheInputWhenItHasThePrimersChannels)
{
    struct Case {
        WORD inputChannels;
        double heard;
    };
    // The input records 660 Hz and the primer's own tone is 440 Hz, so the frequency heard tells
    // which of the two was played.
    for (const Case c : {Case{2, 660.0}, Case{1, 440.0}}) {
        SCOPED_TRACE(c.inputChannels);
        sim::RemoveAllSoundDevices();
        sim::SoundDeviceDescription speakers;
        speakers.name = u"Speakers";
        sim::SoundDeviceDescription lineIn;
        lineIn.direction = sim::SoundDirection::Input;
        lineIn.name = u"Line In";
        lineIn.capsChannels = c.inputChannels;
        lineIn.engineChannels = c.inputChannels;
        const sim::SoundDeviceId output = sim::AddSoundDevice(speakers);
        const sim::SoundDeviceId input = sim::AddSoundDevice(lineIn);
        sim::SetCaptureFunction(input, [](double seconds, unsigned) {
            return static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 660.0 * seconds));
        });
        // Removing and adding devices queues notifications again after SetUp drained them, so they
        // are drained once more before the manager starts.
        ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
        Start();
        DeviceInfoMap outputs;
        DeviceInfoMap inputs;
        GetDeviceInfoMap(kMMEDeviceClassIdentifier, outputs, kOutputOnly);
        GetDeviceInfoMap(kMMEDeviceClassIdentifier, inputs, kInputOnly);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(SelectMultiDevice(kMMEDeviceClassIdentifier, inputs.begin()->first, outputs.begin()->first, false,
                                    String(), String()),
                  kNoError);
        // Guards the case itself: if the device opened with another channel count, the result
        // would say nothing about the branch under test.
        ASSERT_EQ(GetCurrentDevice()->GetNumChannels(true), c.inputChannels);

        const zelcore::threads::ThreadedExecutorPtr executor =
            zelcore::threads::CreateAsyncThreadedExecutor("primer", 1, 0, {}, {});
        sim::TakePlayedSound(output);
        UTF16StringStream text;
        RunPrimer(text, 8192, 2, 44100.0f, executor, true);
        // The executor is shut down before the sound is taken and before the manager goes away, so
        // no work of the primer is still running then.
        executor->Shutdown();
        const sim::PlayedSound played = sim::TakePlayedSound(output);
        EXPECT_TRUE(text.str().empty());
        // The primer must detach its callback when it finishes, leaving the current device idle.
        EXPECT_TRUE(GetCurrentDevice()->GetIOCallback().empty());
        ASSERT_FALSE(played.channels.empty());
        // The tone must be free of gaps, while passed-through input may have them. That case
        // therefore checks only the frequency, within 0.5 Hz, and a span of more than three
        // seconds from first to last sound.
        if (c.inputChannels == 1) {
            ExpectCleanTone(played.channels[0], played.rate, c.heard, {.settleSeconds = 0.2, .minSeconds = 3.0});
        } else {
            const ToneVerdict verdict = JudgeTone(played.channels[0], played.rate, c.heard, {.settleSeconds = 0.2});
            EXPECT_NEAR(verdict.frequency, c.heard, 0.5) << verdict.Describe();
            EXPECT_GT(verdict.endSeconds - verdict.beginSeconds, 3.0) << verdict.Describe();
        }
        Shutdown();
        mStarted = false;
    }
}

// An output of one channel gets a one-channel stream, into which the primer writes the first of
// its two channels: the tone plays.
TEST_F(AudioDeviceTestsTest, TheToneReachesAnOutputOfOneChannel)
{
    sim::RemoveAllSoundDevices();
    sim::SoundDeviceDescription speaker;
    speaker.name = u"Speaker";
    speaker.capsChannels = 1;
    speaker.engineChannels = 1;
    const sim::SoundDeviceId output = sim::AddSoundDevice(speaker);
    ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, 10000));
    Start();
    DeviceInfoMap outputs;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, outputs, kOutputOnly);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(SelectDevice(kMMEDeviceClassIdentifier, outputs.begin()->first, false), kNoError);
    // Confirms that the stream really has one channel while the primer below is asked for two;
    // otherwise the mismatch would not be exercised.
    ASSERT_EQ(GetCurrentDevice()->GetNumChannels(false), 1);

    const zelcore::threads::ThreadedExecutorPtr executor =
        zelcore::threads::CreateAsyncThreadedExecutor("primer", 1, 0, {}, {});
    sim::TakePlayedSound(output);
    UTF16StringStream text;
    RunPrimer(text, 8192, 2, 44100.0f, executor, false);
    executor->Shutdown();
    const sim::PlayedSound played = sim::TakePlayedSound(output);
    // Fatal because channels[0] is read next; the count also shows that the output played a single
    // channel.
    ASSERT_EQ(played.channels.size(), 1u);
    ExpectCleanTone(played.channels[0], played.rate, 440.0, {.settleSeconds = 0.2, .minSeconds = 3.0});
}

}  // namespace
}  // namespace zelaudiodevice::test
