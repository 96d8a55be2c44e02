// Settings strings: the tokenizer, the escapes, and the manager's part of the string.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"
#include "Settings.h"

namespace zelaudiodevice::test {
namespace {

// The tests split settings text into tokens, escape and restore semicolons, and check the string
// that the device manager writes and reads back. Plain tokenizer and escape tests come first and
// need no machine; the later ones run on the ManagerTest fixture, whose mMachine scripts devices,
// failures and one class's own settings. Tokens drains a tokenizer into a vector for the first
// group. ExpectedManagerPart builds the string the manager should give, and WithoutBackEndParts
// cuts the real string down to what can be compared with it.
std::vector<String> Tokens(const String& text, const String& delimiters, std::size_t start = 0, bool collapse = false)
{
    StringTokenizer tokenizer(text, delimiters, start, collapse);
    std::vector<String> tokens;
    while (tokenizer.HasMoreTokens())
        tokens.push_back(tokenizer.NextToken());
    EXPECT_EQ(tokenizer.NextToken(), String()) << "an exhausted tokenizer gives empty tokens";
    return tokens;
}

TEST(StringTokenizer, SplitsAtEveryDelimiterWithoutAnEmptyLastToken)
{
    struct Case {
        String text;
        std::vector<String> tokens;
    };
    const Case cases[] = {
        {u"a;;b;", {u"a", u"", u"b"}},
        {u"x;y", {u"x", u"y"}},
        {u"", {u""}},
        {u";", {u""}},
        {u";;", {u"", u""}},
        {u"abc", {u"abc"}},
        {u"tbe.io.audio.class.id;1853189228;", {u"tbe.io.audio.class.id", u"1853189228"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text, u";"), c.tokens) << zelcore::utility::UTF16to8(c.text);
}

TEST(StringTokenizer, StartsWhereAskedAndCollapsesRunsOnlyWhenAsked)
{
    // The start counts UTF-16 units, not tokens: unit 2 of "a;b;c" is the b, so the first token is
    // skipped along with its delimiter.
    EXPECT_EQ(Tokens(u"a;b;c", u";", 2), (std::vector<String>{u"b", u"c"}));
    EXPECT_EQ(Tokens(u"a;b", u";", 3), (std::vector<String>{u""})) << "a start at the end leaves one empty token";
    EXPECT_TRUE(Tokens(u"a;b", u";", 4).empty()) << "a start beyond the end leaves none";
    EXPECT_TRUE(Tokens(u"a", u";", StringTokenizer::kExhausted).empty());
    // With collapsing on, the two spaces between 1 and 2 act as one delimiter; the next line shows
    // the empty token that they give without it.
    EXPECT_EQ(Tokens(u"1  2 3", u" ", 0, true), (std::vector<String>{u"1", u"2", u"3"}));
    EXPECT_EQ(Tokens(u"1  2", u" "), (std::vector<String>{u"1", u"", u"2"}));
    EXPECT_EQ(Tokens(u"a b;c", u" ;"), (std::vector<String>{u"a", u"b", u"c"})) << "any delimiter of the set";
}

// Whatever the text, the tokens put back together with the delimiter give the text again: no
// character is lost, doubled or read beyond the end.
TEST(StringTokenizer, AnyTextSplitsIntoTokensThatRejoinToIt)
{
    // The fixed seed gives the same texts on each run, so a round number in a failure message is
    // enough to find the text again.
    std::mt19937 random(20261229);
    // The semicolon stands twice to make delimiters, and so empty tokens, more frequent. The lone
    // surrogates and the zero unit show that units are compared as they are and that a zero does
    // not end the text.
    const char16_t alphabet[] = {u';', u';', u'#', u'@', u'a', u'0', u' ', 0xD800, 0xDC00, 0xFFFF, 0};
    for (int round = 0; round < 2000; ++round) {
        String text(random() % 12, u'x');
        for (char16_t& unit : text)
            unit = alphabet[random() % std::size(alphabet)];
        const std::vector<String> tokens = Tokens(text, u";");
        String joined;
        // The delimiter goes before each token but the first: "a;;b;" splits into a, an empty
        // token and b, which join to "a;;b".
        for (std::size_t i = 0; i < tokens.size(); ++i)
            joined += (i == 0 ? String() : String(u";")) + tokens[i];
        // A closing delimiter leaves no empty token behind, so the tokens alone cannot tell "a;b"
        // from "a;b;". It has to be put back from the text itself.
        if (!text.empty() && text.back() == u';')
            joined += u";";
        ASSERT_EQ(joined, text) << "round " << round;
    }
}

TEST(SettingsEscapes, ASemicolonInsideAValueTravelsAsTheEscapeToken)
{
    EXPECT_EQ(GetSettingsSeparator(), u";");
    // Each semicolon becomes #@# by itself, so the two at the end give two escapes in a row.
    EXPECT_EQ(EscapeSettingsToken(u"Mic; Line;;"), u"Mic#@# Line#@##@#");
    EXPECT_EQ(UnescapeSettingsToken(u"Mic#@# Line#@##@#"), u"Mic; Line;;");
    // These values put the escape's own characters next to a semicolon. "#;@" becomes "##@#@",
    // where the only full escape starts at the second character, so the value comes back
    // unchanged.
    for (const String& value : {String(u"a;b"), String(u";"), String(u"#;@"), String(u"@#;#")})
        EXPECT_EQ(UnescapeSettingsToken(EscapeSettingsToken(value)), value) << zelcore::utility::UTF16to8(value);
    EXPECT_EQ(EscapeSettingsToken(u""), u"");
    // An incomplete escape is ordinary text and stays as it is.
    EXPECT_EQ(UnescapeSettingsToken(u"#@"), u"#@");
}

using SettingsTest = ManagerTest;

// The classes of the list in order, each with its two keys.
String ExpectedManagerPart(const std::vector<unsigned long>& classes, const std::vector<unsigned long>& defaultClasses,
                           const String& testClassPart)
{
    String expected;
    for (const unsigned long id : classes) {
        expected += u"tbe.io.audio.class.id;" + zelcore::utility::NumberToString(id) + u";";
        // A class counts as default when its id is anywhere in defaultClasses, so several classes
        // can carry the 1 at once.
        expected += String(u"tbe.io.audio.class.default;") +
                    (std::count(defaultClasses.begin(), defaultClasses.end(), id) != 0 ? u"1;" : u"0;");
        // The scripted class's own part follows its two keys directly, before the next class's id.
        if (id == kScriptedClassID)
            expected += testClassPart;
    }
    return expected;
}

// The string without the MME and ASIO classes' own keys and values, which depend on the machine's
// devices and drivers.
String WithoutBackEndParts(const String& settings)
{
    StringTokenizer tokenizer(settings, GetSettingsSeparator());
    String kept;
    while (tokenizer.HasMoreTokens()) {
        const String key = tokenizer.NextToken();
        // Key and value are read as a pair on each pass. This stays in step only because an empty
        // value still yields a token and a semicolon inside a value is escaped; a dropped token
        // would turn later values into keys.
        const String value = tokenizer.NextToken();
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the key.
        if (key.rfind(u"tbe.io.audio.mme.", 0) != 0 && key.rfind(u"tbe.io.audio.asio.", 0) != 0)
            kept += key + u";" + value + u";";
    }
    return kept;
}

TEST_F(SettingsTest, TheSettingsStringListsEveryClassWithItsKeysAndItsOwnPart)
{
    // The value holds an escaped semicolon. Nothing on the way to the comparison unescapes it, so
    // it is expected in the same form.
    mMachine.SetClassSettings(u"tbe.io.audio.test.device;A#@#1;");
    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    ASSERT_GE(classes.size(), 3u);
    EXPECT_EQ(WithoutBackEndParts(GetIOSettings()),
              ExpectedManagerPart(classes, {kMMEDeviceClassIdentifier}, u"tbe.io.audio.test.device;A#@#1;"))
        << "the MME class is the default class";
#if !defined(_WIN32)
    // The class id key at the end of the searched text pins down that another class follows right
    // after the latency, with no further MME key between them.
    EXPECT_NE(GetIOSettings().find(u"tbe.io.audio.class.id;1835885856;tbe.io.audio.class.default;1;"
                                   u"tbe.io.audio.mme.inputdeviceuid;;tbe.io.audio.mme.inputdevicename;;"
                                   u"tbe.io.audio.mme.outputdeviceuid;;tbe.io.audio.mme.outputdevicename;;"
                                   u"tbe.io.audio.mme.masterdevice;0;tbe.io.audio.mme.samplerate;44100;"
                                   u"tbe.io.audio.mme.latency;200;tbe.io.audio.class.id;"),
              String::npos)
        << "the MME part follows its class's keys; without wave devices it holds no device";
    EXPECT_EQ(GetIOSettings().find(
                  u"tbe.io.audio.class.id;1634953583;tbe.io.audio.class.default;0;"
                  u"tbe.io.audio.asio.inputdeviceuid;;tbe.io.audio.asio.inputdevicename;;"
                  u"tbe.io.audio.asio.outputdeviceuid;;tbe.io.audio.asio.outputdevicename;;"
                  u"tbe.io.audio.asio.masterdevice;0;tbe.io.audio.asio.samplerate;44100;"
                  u"tbe.io.audio.asio.ioblocksize;512;tbe.io.audio.asio.min.ioblocksize;0;"
                  u"tbe.io.audio.asio.max.ioblocksize;0;tbe.io.audio.asio.numsamplerates;0;tbe.io.audio.class.id;"),
              0u)
        << "the ASIO class comes first; without drivers its part holds no device and no rate list";
#endif
    EXPECT_NE(GetIOSettings().find(u"tbe.io.audio.class.id;1853189228;tbe.io.audio.class.default;0;"), String::npos)
        << "the null class";
}

TEST_F(SettingsTest, SetIOSettingsHandsTheStringToEveryClassAndLoadsTheNamedOne)
{
    mMachine.AddDevice(u"In", 2, 0);
    mMachine.AddDevice(u"Out", 0, 2);
    mMachine.SetPreferredDevices(u"In", u"Out", false);
    // The receiver has to exist before SetIOSettings runs, or it would miss the opening of the
    // group.
    RecordingReceiver receiver;

    // The text holds no known key, yet the call succeeds and the class gets it unchanged: the
    // class to load comes from the id argument.
    EXPECT_EQ(SetIOSettings(kScriptedClassID, u"anything;at;all;"), kNoError);
    EXPECT_EQ(mMachine.GetReceivedSettings(), u"anything;at;all;");
    EXPECT_EQ(Current()->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(Current()->GetDeviceUID(true), u"In");
    EXPECT_EQ(Current()->GetDeviceUID(false), u"Out");
    EXPECT_TRUE(mMachine.IsOpen(u"Out"));
    EXPECT_EQ(receiver.lines.front(), "begin group");
    EXPECT_EQ(receiver.lines.back(), "end group 1");
    EXPECT_TRUE(receiver.Heard("begin select")) << "the selection recorded inside the group";

    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    // The scripted class was given no settings of its own in this test, so its part is expected to
    // be empty.
    EXPECT_EQ(WithoutBackEndParts(GetIOSettings()),
              ExpectedManagerPart(classes, {kMMEDeviceClassIdentifier, kScriptedClassID}, String()))
        << "the named class is marked default, and the mark of the MME class stays";
}

TEST_F(SettingsTest, SetIOSettingsAnswersWhyNoOutputWorks)
{
    // The class's own answer comes first.
    EXPECT_EQ(SetIOSettings(kScriptedClassID, String()), kNoDeviceAvailable);

    // A class that no class has loads nothing: without a working output the answer tells an
    // empty string from one that no longer fits the machine.
    EXPECT_EQ(SetIOSettings(0x6E6F6E65, String()), kNoOutputDeviceAvailable);
    // The id is as unknown as in the call before; only the text differs, and that alone changes
    // the answer.
    EXPECT_EQ(SetIOSettings(0x6E6F6E65, u"tbe.io.audio.class.id;1;"), kSettingsChanged);

    // A reopening that failed comes back as the stored error.
    mMachine.AddDevice(u"A", 2, 2);
    // The failure stays set for this device until FailOpen is called again with kNoError, as
    // happens further down.
    mMachine.FailOpen(u"A", kDeviceExclusivelyTakenByAnotherProcess);
    EXPECT_EQ(SetIOSettings(kScriptedClassID, u"x;"), kDeviceExclusivelyTakenByAnotherProcess);
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kDeviceExclusivelyTakenByAnotherProcess);
    EXPECT_TRUE(IsNullAudioDevice(false));
    // The error stored by the earlier call wins here. The id is unknown and the text is not empty,
    // which without a stored error gives kSettingsChanged.
    EXPECT_EQ(SetIOSettings(0x6E6F6E65, u"x;"), kDeviceExclusivelyTakenByAnotherProcess);

    mMachine.FailOpen(u"A", kNoError);
    EXPECT_EQ(SetIOSettings(kScriptedClassID, u"x;"), kNoError);
    EXPECT_FALSE(IsNullAudioDevice(false));
}

TEST_F(SettingsTest, AnySettingsTextIsSurvived)
{
    // A working device lets the class load, so kNoError can be demanded for any text at all.
    mMachine.AddDevice(u"A", 2, 2);
    std::mt19937 random(7);
    const char16_t alphabet[] = {u';', u'#', u'@', u'1', u'.', u'-', u' ', 0xD800, 0xFFFE, 0};
    for (int round = 0; round < 50; ++round) {
        String text(random() % 40, u'x');
        for (char16_t& unit : text)
            unit = alphabet[random() % std::size(alphabet)];
        const ErrorCode result = SetIOSettings(kScriptedClassID, text);
        EXPECT_EQ(result, kNoError) << "round " << round;
        // Both strings are compared over their full length, so a text cut off at a zero unit would
        // show here.
        EXPECT_EQ(mMachine.GetReceivedSettings(), text);
    }
    EXPECT_FALSE(GetIOSettings().empty());
}

}  // namespace
}  // namespace zelaudiodevice::test
