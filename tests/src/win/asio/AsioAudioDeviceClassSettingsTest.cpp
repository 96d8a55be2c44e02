// The ASIO class's part of the settings string and loading the remembered pair.

#include <chrono>
#include <string>
#include <vector>

#include "AsioClassTestSupport.h"

namespace zelaudiodevice::test {
namespace {

using AsioSettingsTest = AsioClassTest;
using zelcore::utility::AsciiToUTF16;
using zelcore::utility::UTF16to8;

// The tests build settings strings, which are keys and values in turn with a semicolon after each,
// and check both directions: what the class writes for its state, and what its preferences hold
// after reading a string. AsioPart makes the ASIO section for both uses, so its key order has to
// match the written one exactly. The marks here stand before that section in the manager's full
// string and end with a key, whose value the test adds. The last test sends such sections through
// the manager to see which device results.
const String kAsioClassMarks = u"tbe.io.audio.class.id;1634953583;tbe.io.audio.class.default;";

// Values are kept as the text that goes into the string, so a test can write what no number could
// hold, such as "yes". The count is separate from the list of rates, so that it can claim more
// rates than follow.
struct AsioPart {
    String inputUID;
    String inputName;
    String outputUID;
    String outputName;
    String master = u"0";
    String rate = u"44100";
    String block = u"512";
    String minBlock = u"0";
    String maxBlock = u"0";
    String count = u"0";
    std::vector<String> rates;

    // Nothing is escaped here: a semicolon in a name must already be written as #@#, or it would
    // end the value early and shift every pair after it.
    String Text() const
    {
        String text = u"tbe.io.audio.asio.inputdeviceuid;" + inputUID + u";tbe.io.audio.asio.inputdevicename;" +
                      inputName + u";tbe.io.audio.asio.outputdeviceuid;" + outputUID +
                      u";tbe.io.audio.asio.outputdevicename;" + outputName + u";tbe.io.audio.asio.masterdevice;" +
                      master + u";tbe.io.audio.asio.samplerate;" + rate + u";tbe.io.audio.asio.ioblocksize;" + block +
                      u";tbe.io.audio.asio.min.ioblocksize;" + minBlock + u";tbe.io.audio.asio.max.ioblocksize;" +
                      maxBlock + u";tbe.io.audio.asio.numsamplerates;" + count + u";";
        // The rate keys count from one: 44100 and 48000 become srvalue-1;44100; and
        // srvalue-2;48000; with the full key prefix.
        for (std::size_t i = 0; i < rates.size(); ++i)
            text += u"tbe.io.audio.asio.srvalue-" + zelcore::utility::NumberToString(i + 1) + u";" + rates[i] + u";";
        return text;
    }
};

TEST_F(AsioSettingsTest, WithoutAnAsioDeviceTheFirstDriverStandsInWithItsListedValues)
{
    InstallLoopback();
    InstallSecond();
    Start();
    const auto table = mClass->GetDriverTableCopy();
    // The reference points into the table copy above, which therefore has to stay alive until the
    // names are read.
    const AsioDeviceInfo& first = table.begin()->second;
    AsioPart expected;
    expected.inputUID = expected.outputUID = first.mDeviceInfo.mUID;
    expected.inputName = expected.outputName = first.mDeviceInfo.mName;
    // The range and the rate list are the placeholders of a driver that was never loaded. The
    // block size stays at AsioPart's 512, so it does not come from the driver's listed 1024.
    expected.minBlock = expected.maxBlock = u"1024";
    expected.count = u"1";
    expected.rates = {u"44100"};
    EXPECT_EQ(UTF16to8(mClass->GetIOSettings()), UTF16to8(expected.Text()));
    EXPECT_EQ(loopback::GetStats(kSecondName).liveDrivers + loopback::GetStats(loopback::kLoopbackName).liveDrivers, 0);
}

TEST_F(AsioSettingsTest, TheCurrentDevicesValuesAreWrittenAndSurviveANewInitialize)
{
    const std::string name = "Semi;colon Loopback";
    ASSERT_TRUE(loopback::Install(name, kSecondClsid));
    loopback::Config config;
    // The fraction shows that the rate is cut and not rounded: rounding would write 44101.
    config.sampleRate = 44100.9;
    config.preferredBlockSize = 256;
    loopback::Configure(name, config);
    Start();
    const String wideName = AsciiToUTF16(name);
    ASSERT_EQ(SelectMultiDevice(AsioAudioDeviceClass::kClassID, kSecondUID, kSecondUID, false, wideName, wideName),
              kNoError);

    const String written = GetIOSettings();
    AsioPart expected;
    expected.inputUID = expected.outputUID = kSecondUID;
    // The name's semicolon is written as #@#, which keeps the pairs aligned. The preferences give
    // back the plain name after the string is read.
    expected.inputName = expected.outputName = u"Semi#@#colon Loopback";
    // The stacked device's range runs from what the class listed before the probe to the driver's size.
    expected.block = expected.minBlock = u"256";
    expected.maxBlock = u"1024";
    expected.count = u"1";
    expected.rates = {u"44100"};
    // A search and not a comparison, because the manager's string holds the parts of other classes
    // as well.
    EXPECT_NE(written.find(kAsioClassMarks + u"0;" + expected.Text()), String::npos)
        << "a rate of 44100.9 reads 44100: " << UTF16to8(written);
    EXPECT_NE(written.find(u"tbe.io.audio.mme.inputdeviceuid;"), String::npos) << "the MME part is there too";

    Restart();
    EXPECT_EQ(SetIOSettings(AsioAudioDeviceClass::kClassID, written), kNoError);
    EXPECT_EQ(mClass->GetPrefs().GetOutputDeviceName(), wideName);
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetClassIDForDirection(false), AsioAudioDeviceClass::kClassID);
    EXPECT_TRUE(loopback::GetStats(name).running);
    EXPECT_EQ(UTF16to8(GetIOSettings()), UTF16to8(written)) << "the ASIO class is never the default class";
}

TEST_F(AsioSettingsTest, SetIOSettingsTakesTheListedValuesOfTheOutputDriverAndReadsOnlyWhatIsThere)
{
    InstallLoopback();
    Start();
    struct Case {
        const char* what;
        String settings;
        bool master;
        float rate;
        std::int32_t block;
        std::int32_t minBlock;
        std::int32_t maxBlock;
        std::vector<float> rates;
        String outputName;
    };
    AsioPart listed;
    listed.inputUID = listed.outputUID = kLoopbackUID;
    listed.inputName = u"In";
    // Each #@# reads back as one semicolon, so this becomes "Out;put;", also where the mark ends
    // the value.
    listed.outputName = u"Out#@#put#@#";
    // Not every text counts as true: the rows that keep "yes" expect false, while the row with "1"
    // expects true.
    listed.master = u"yes";
    listed.rate = u"96000";
    listed.block = u"64";
    listed.minBlock = u"32";
    listed.maxBlock = u"2048";
    listed.count = u"2";
    listed.rates = {u"44100", u"48000"};
    AsioPart unlisted = listed;
    // No driver has this UID, so there are no listed values to take: the rate stays the string's
    // 96000 and the block size becomes 0. With the listed UID the driver's 44100 and 1024 replace
    // the string's 96000 and 64. The range 32 to 2048 and the rates come from the string either
    // way.
    unlisted.outputUID = u"{00000000-1111-2222-3333-444444444444}";
    unlisted.master = u"1";
    AsioPart huge = listed;
    // Only one rate follows this count. The MME pair that the row appends is read as a second one,
    // whose value "M" gives 0, and then the text is at its end: two rates, not two billion.
    huge.count = u"2000000000";
    huge.rates = {u"88200"};
    // The section breaks off after the input's name, so everything later falls back to its
    // default. The leading "x;" puts the first key at an odd place, so it has to be found by
    // search and not by counting pairs.
    const String truncated = u"x;tbe.io.audio.asio.inputdeviceuid;A;tbe.io.audio.asio.inputdevicename;B;";

    const Case cases[] = {
        {"listed output", u"a;b;" + listed.Text(), false, 44100.0f, 1024, 32, 2048, {44100.0f, 48000.0f}, u"Out;put;"},
        {"unlisted output", unlisted.Text(), true, 96000.0f, 0, 32, 2048, {44100.0f, 48000.0f}, u"Out;put;"},
        {"huge rate count",
         huge.Text() + u"tbe.io.audio.mme.inputdeviceuid;M;",
         false,
         44100.0f,
         1024,
         32,
         2048,
         {88200.0f, 0.0f},
         u"Out;put;"},
        {"truncated", truncated, false, 44100.0f, 0, 0, 0, {}, String()},
    };
    // The rows run on one class without a restart, so the last one also shows that the rates and
    // names of the row before are cleared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(mClass->SetIOSettings(c.settings), kNoError);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << "the count is not trusted";
        const AsioAudioDeviceClassPrefs& prefs = mClass->GetPrefs();
        EXPECT_EQ(prefs.GetMasterDevice(), c.master);
        EXPECT_EQ(prefs.GetSampleRate(), c.rate);
        EXPECT_EQ(prefs.GetIOBlockSize(), c.block);
        // Starting at -1 tells a range that was never filled in from the 0 that the truncated row
        // expects.
        std::int32_t minBlock = -1;
        std::int32_t maxBlock = -1;
        prefs.GetIOBlockSizeRange(minBlock, maxBlock);
        EXPECT_EQ(minBlock, c.minBlock);
        EXPECT_EQ(maxBlock, c.maxBlock);
        EXPECT_EQ(prefs.GetSampleRates(), c.rates);
        EXPECT_EQ(prefs.GetOutputDeviceName(), c.outputName);
    }

    // A string without the class's keys changes nothing.
    const AsioAudioDeviceClassPrefs before = mClass->GetPrefs();
    EXPECT_EQ(mClass->SetIOSettings(u"tbe.io.audio.mme.inputdeviceuid;X;tbe.io.audio.mme.inputdevicename;Y;"),
              kNoError);
    EXPECT_EQ(mClass->GetPrefs().GetInputDeviceUID(), before.GetInputDeviceUID());
    EXPECT_EQ(mClass->GetPrefs().GetSampleRates(), before.GetSampleRates());
}

// What LoadDefaultDevice answers, by what the class lists and what it remembers (through the
// manager, which calls it inside a group change).
TEST_F(AsioSettingsTest, LoadingTheRememberedPairAnswersByWhatIsListedAndRemembered)
{
    struct Case {
        const char* what;
        bool drivers;
        String inputUID;
        String outputUID;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"nothing listed or remembered", false, String(), String(), kNoDeviceAvailable},
        {"only an input remembered", false, kLoopbackUID, String(), kNoOutputDeviceAvailable},
        {"an output remembered, none listed", false, String(), kLoopbackUID, kSettingsChanged},
        {"the listed driver remembered", true, kLoopbackUID, kLoopbackUID, kNoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.drivers)
            InstallLoopback();
        Start();
        AsioPart part;
        part.inputUID = c.inputUID;
        // The name is left out together with its UID, so that an empty side is empty in both and
        // nothing can be found by name alone.
        part.inputName = c.inputUID.empty() ? String() : kLoopbackWideName;
        part.outputUID = c.outputUID;
        part.outputName = c.outputUID.empty() ? String() : kLoopbackWideName;
        EXPECT_EQ(SetIOSettings(AsioAudioDeviceClass::kClassID, part.Text()), c.expected);
        if (c.drivers) {
            EXPECT_FALSE(IsNullAudioDevice(false));
            EXPECT_TRUE(loopback::GetStats(loopback::kLoopbackName).running);
        }
        // Each row needs a class that remembers nothing from the row before. The class goes down
        // first and the drivers are removed after it, so that no driver is taken away while a
        // device may still run on it.
        Shutdown();
        mStarted = false;
        loopback::RemoveAllDrivers();
    }
}

}  // namespace
}  // namespace zelaudiodevice::test
