// The console commands, run through the core library's registry as a host's console does.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "AudioDevice.h"
#include "AudioDeviceMgrTestSupport.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Resampler/AudioDeviceSincResampler.h"
#include "zelcore/Config.h"
#include "zelcore/Console.h"

namespace zelaudiodevice::test {
namespace {

// Supplies three devices and two helpers: one runs a command line and returns its text, the other
// observes which resampler is selected. Commands count devices in UID order, so here 1 is A, 2 is
// B and 3 is C.
class ConsoleCommandsTest : public ManagerTest {
protected:
    ConsoleCommandsTest()
    {
        // The machine's devices come after those of the built-in classes, which list none here.
        mMachine.AddDevice(u"A", 2, 2);
        // C is added before B so that the numbering cannot come from the order of adding. Sorting
        // by name would not give it either: after the renaming below, the names sort as A, C,
        // Speakers, which would make C number 2.
        mMachine.AddDevice(u"C", 2, 0);
        mMachine.AddDevice(u"B", 0, 2);
        mMachine.RenameDevice(u"B", u"Speakers");
    }
    // The selected resampler and the test tone live in a singleton and in static state that
    // outlast the fixture, so they are put back here; otherwise a test's choice would carry over
    // into the next one in the same process.
    ~ConsoleCommandsTest() override
    {
        AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(0);
        AudioDevice::SetTestToneEnabled(false);
    }

    // The filter length of what the registry makes now; 0 for a resampler that is not sinc.
    static long SelectedSincFilterLength()
    {
        const AudioDeviceResamplerPtr resampler =
            AudioDeviceResamplerRegistry::GetInstance()->CreateResampler(512, 44100.0f, 48000.0f);
        // The cast gives null for the linear interpolator, which becomes the 0 that callers
        // compare with. The raw pointer is used while the smart pointer still holds the object.
        auto* const sinc = dynamic_cast<AudioDeviceSincResampler*>(resampler.get());
        return sinc != nullptr ? sinc->GetEngine().GetFilterLength() : 0;
    }

    // What the command line writes; "?" when no command has its name.
    static std::string Run(const std::string& line)
    {
        std::wostringstream output;
        // An unknown name must stay distinct from a command that ran and wrote nothing, since
        // several commands are expected to return an empty string.
        if (!zelcore::console::CommandRegistry::Get().Execute(zelcore::utility::AsciiToUTF16(line), output))
            return "?";
        std::string text;
        // Narrows character by character, which keeps the text intact as long as it is ASCII, as
        // the expected outputs here are.
        for (const wchar_t c : output.str())
            text += static_cast<char>(c);
        return text;
    }
};

TEST_F(ConsoleCommandsTest, InitializeRegistersTheSixCommandsWithTheirHelp)
{
    std::vector<std::pair<String, String>> commands = zelcore::console::CommandRegistry::Get().ListCommands();
    const auto help = [&](const char* name) {
        for (const auto& [commandName, text] : commands)
            if (commandName == zelcore::utility::AsciiToUTF16(name))
                return zelcore::utility::UTF16to8(text);
        // Spelled as std::string because both returns of the lambda must deduce the same type.
        return std::string("missing");
    };
    EXPECT_EQ(help("zelaudiodevice.SelectDevice"), "zelaudiodevice.SelectDevice - Selects an audio device (1-N)");
    EXPECT_EQ(help("zelaudiodevice.SelectMultiDevice"),
              "zelaudiodevice.SelectMultiDevice index index bool - Creates an aggregated device for input and output");
    EXPECT_EQ(help("zelaudiodevice.GetResamplerList"), "zelaudiodevice.GetResamplerList - output available resampler");
    EXPECT_EQ(help("zelaudiodevice.SetResampler"), "zelaudiodevice.SetResampler - Selects a resampler (1-N)");
    EXPECT_EQ(help("zelaudiodevice.EnableDisableTestTone"),
              "zelaudiodevice.EnableDisableTestTone - Enabled/Disables test-tone generation");
    EXPECT_EQ(help("IO.Audio.SetSampleRate"), "IO.Audio.SetSampleRate - Specifies new device sample rate");
}

TEST_F(ConsoleCommandsTest, SelectDeviceCountsDevicesFromOneInUIDOrder)
{
    // The command prints the device's name, while the next check shows that the device chosen is
    // the one with UID B.
    EXPECT_EQ(Run("zelaudiodevice.SelectDevice 2"), "Selecting Speakers\r\nSuccess.\r\n");
    EXPECT_EQ(GetCurrentDevice()->GetDeviceUID(false), u"B");
    EXPECT_EQ(Run("zelaudiodevice.SelectDevice 1"), "Selecting A\r\nSuccess.\r\n");

    mMachine.FailOpen(u"C", kDeviceFailedToStart);
    // The name is written before the device is opened, so a failed open still shows the
    // "Selecting" line.
    EXPECT_EQ(Run("zelaudiodevice.SelectDevice 3"), "Selecting C\r\nFailed.\r\n");
}

TEST_F(ConsoleCommandsTest, ArgumentsThatAreNoDeviceNumberFindNothing)
{
    // With three devices, 0 and 4 are the nearest numbers outside the range. The others are
    // negative, not numeric, not finite or too large, and none of them gets as far as printing
    // "Selecting".
    for (const char* argument : {"0", "4", "-1", "abc", "1e300", "99999999999", "nan", "inf"})
        EXPECT_EQ(Run(std::string("zelaudiodevice.SelectDevice ") + argument), "Failed.\r\n") << argument;
    EXPECT_TRUE(IsNullAudioDevice(false)) << "nothing was selected";

    // A wrong number of arguments gives the usage line instead of "Failed.". Spaces are not
    // collapsed, so a doubled or trailing space also counts as a wrong call.
    for (const char* line : {"zelaudiodevice.SelectDevice", "zelaudiodevice.SelectDevice 1 2",
                             "zelaudiodevice.SelectDevice  1", "zelaudiodevice.SelectDevice "})
        EXPECT_EQ(Run(line), "zelaudiodevice.SelectDevice index\r\n") << line;
}

TEST_F(ConsoleCommandsTest, SelectMultiDevicePairsTwoNumberedDevices)
{
    // The order is input, output, then the master flag: 3 is C, which has inputs only, 2 is B,
    // which has outputs only, and 1 makes the input the master.
    EXPECT_EQ(Run("zelaudiodevice.SelectMultiDevice 3 2 1"), "Success.\r\n");
    EXPECT_EQ(GetCurrentDevice()->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(GetCurrentDevice()->GetDeviceUID(true), u"C");
    EXPECT_EQ(GetCurrentDevice()->GetDeviceUID(false), u"B");
    EXPECT_TRUE(GetCurrentDevice()->IsInputMaster());

    EXPECT_EQ(Run("zelaudiodevice.SelectMultiDevice 3 9 0"), "Failed.\r\n");
    EXPECT_EQ(Run("zelaudiodevice.SelectMultiDevice 3 2"),
              "zelaudiodevice.SelectMultiDevice index index input_is_master\r\n");
}

TEST_F(ConsoleCommandsTest, TheResamplersAreListedAndChosenByNumber)
{
    // The extra word shows that this command ignores its arguments.
    const std::string list = Run("zelaudiodevice.GetResamplerList anything");
    EXPECT_EQ(list, "1. Linear Interpolator\r\n2. Sinc Interpolator Good\r\n3. Sinc Interpolator Better\r\n"
                    "4. Sinc Interpolator Best\r\n");

    EXPECT_EQ(Run("zelaudiodevice.SetResampler 3"), "Now use Sinc Interpolator Better\r\n");
    // The expected length is computed from quality 50 rather than written out, so it follows any
    // change to that formula.
    const long better = AudioDeviceSincResampler::FilterLengthForQuality(50);
    EXPECT_EQ(SelectedSincFilterLength(), better);
    // A number outside the list writes nothing at all, so the filter length is checked again below
    // to show that the earlier choice stands.
    EXPECT_EQ(Run("zelaudiodevice.SetResampler 9"), "");
    EXPECT_EQ(Run("zelaudiodevice.SetResampler 1e99"), "");
    EXPECT_EQ(SelectedSincFilterLength(), better);
    EXPECT_EQ(Run("zelaudiodevice.SetResampler 1"), "Now use Linear Interpolator\r\n");
    EXPECT_EQ(SelectedSincFilterLength(), 0);
    EXPECT_EQ(Run("zelaudiodevice.SetResampler"), "zelaudiodevice.SetResampler index\r\n");
}

TEST_F(ConsoleCommandsTest, TheTestToneIsSwitchedByANumber)
{
    EXPECT_EQ(Run("zelaudiodevice.EnableDisableTestTone 1"), "");
    EXPECT_TRUE(AudioDevice::IsTestToneEnabled());
    // The tone is on at this point, so a huge number taken as 0 would show up as switching it off.
    EXPECT_EQ(Run("zelaudiodevice.EnableDisableTestTone 1e40"), "") << "a huge number changes nothing";
    EXPECT_TRUE(AudioDevice::IsTestToneEnabled());
    EXPECT_EQ(Run("zelaudiodevice.EnableDisableTestTone 0"), "");
    EXPECT_FALSE(AudioDevice::IsTestToneEnabled());
    EXPECT_EQ(Run("zelaudiodevice.EnableDisableTestTone"),
              "zelaudiodevice.EnableDisableTestTone 0-disable/1-enable\r\n");
}

TEST_F(ConsoleCommandsTest, SetSampleRateChangesTheRateAsAGroupChange)
{
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    EXPECT_EQ(Run("IO.Audio.SetSampleRate 96000"), "Success.\r\n");
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 96000.0f);
    // 1e300 is a valid double but beyond the range of float; like the word in the next line, it
    // must leave the rate at 96000.
    EXPECT_EQ(Run("IO.Audio.SetSampleRate 1e300"), "Failed.\r\n");
    EXPECT_EQ(Run("IO.Audio.SetSampleRate fast"), "Failed.\r\n");
    EXPECT_EQ(GetCurrentDevice()->GetSampleRate(), 96000.0f);
    EXPECT_EQ(Run("IO.Audio.SetSampleRate"), "IO.Audio.SetSampleRate <sample rate>\r\n");

    // The call only records the rate; the device that will not reopen with it fails the command.
    mMachine.FailOpen(u"A", kDeviceSampleRateNotSupported);
    EXPECT_EQ(Run("IO.Audio.SetSampleRate 44100"), "Failed.\r\n");
    // Clears the scripted failure and selects the device again, so the last step does not depend
    // on the failed change.
    mMachine.FailOpen(u"A", kNoError);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);

    // While a device-list change is settling the rate cannot change: the contract error
    // reaches the console.
    ScSignalBeginEnd settling(kDeviceListChanged);
    // The settling object lives until the end of the test body, so the command runs inside the
    // change that it opened. The exception passes through both Execute and Run.
    EXPECT_THROW(Run("IO.Audio.SetSampleRate 48000"), zelcore::config::Error);
}

// Uses no fixture because it makes its own Initialize and Shutdown calls and needs the state after
// them.
TEST(ConsoleCommandsWithoutManager, TheCommandsStayAndFailAfterShutdown)
{
    ScriptedMachine machine;
    machine.AddDevice(u"A", 2, 2);
    Initialize();
    Shutdown();
    std::wostringstream output;
    // Calls Execute directly because the return value matters: true shows that the command is
    // still registered. Device 1 would be A, yet the output has no "Selecting" line.
    EXPECT_TRUE(zelcore::console::CommandRegistry::Get().Execute(u"zelaudiodevice.SelectDevice 1", output));
    EXPECT_EQ(output.str(), L"Failed.\r\n");
}

}  // namespace
}  // namespace zelaudiodevice::test
