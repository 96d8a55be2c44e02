/*
 * Checks how a text key becomes the text a user sees, and how an error carries it. A key has the
 * form path=English, and the localizer answers with a translation stored for the path, else the
 * English, else the key itself. ThrowError sends its key through the same lookup and then fills in
 * the marks. The translations live in one object shared by the process, so the fixture clears them
 * after its tests.
 */
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "zelcore/Config.h"
#include "zelcore/Debug.h"

namespace {

using zelcore::config::Error;
using zelcore::config::Localizer;
using zelcore::config::ReplacementValue;
using zelcore::config::ThrowError;
using zelcore::utility::String;

// The error must give back this whole key from GetKey, while its text is only the part after the
// equals sign.
constexpr const char* kContractKey =
    "$$$/zelcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";

class LocalizerTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a translation set by one test cannot change the texts
    // that a later one expects.
    void TearDown() override { Localizer::Get().ClearTranslations(); }
};

TEST_F(LocalizerTest, GivesTheEnglishTextOrThePlainWord)
{
    const Localizer& localizer = Localizer::Get();
    EXPECT_EQ(localizer.Localize("Cancel"), String(u"Cancel"));
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Hello=Hello there"), String(u"Hello there"));
    // Only the first equals sign divides path and text, so "Sum=a=b" gives "a=b".
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Sum=a=b"), String(u"a=b"));
    // Narrow keys are read as UTF-8: the bytes C3 A9 become the one unit 00E9.
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Caf\xC3\xA9=Caf\xC3\xA9"), String(u"Caf\u00e9"));
    EXPECT_EQ(localizer.Localize(String(u"$$$/zelcore/test/Wide=Wide \u00e9")), String(u"Wide \u00e9"));
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/NoText"), String(u"$$$/zelcore/test/NoText"));
}

TEST_F(LocalizerTest, TranslationOfThePathWins)
{
    Localizer& localizer = Localizer::Get();
    localizer.SetTranslation("$$$/zelcore/test/Hello", u"Hallo");
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Hello=Hello there"), String(u"Hallo"));
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Other=Other"), String(u"Other"));
    // Storing cuts the key at the equals sign as well, so this replaces "Hallo" under the same
    // path instead of adding a second entry.
    localizer.SetTranslation("$$$/zelcore/test/Hello=ignored English", u"Servus");
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Hello=Hello there"), String(u"Servus"));
    localizer.ClearTranslations();
    EXPECT_EQ(localizer.Localize("$$$/zelcore/test/Hello=Hello there"), String(u"Hello there"));
}

TEST_F(LocalizerTest, MayBeUsedFromManyThreads)
{
    Localizer& localizer = Localizer::Get();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&localizer, t] {
            // With a path of its own, a thread can expect to read back exactly the number it has
            // just stored.
            const std::string path = "$$$/zelcore/test/Thread" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                localizer.SetTranslation(path, zelcore::utility::NumberToString(i));
                EXPECT_EQ(localizer.Localize(path + "=x"), zelcore::utility::NumberToString(i));
            }
        });
    }
    // Destroying a std::thread that was not joined ends the program, and the threads still use the
    // localizer reference.
    for (std::thread& thread : threads)
        thread.join();
}

TEST_F(LocalizerTest, ThrowErrorPutsInTheReplacementValues)
{
    try {
        // The digit picks the value by position, so ^0 is filled in twice. The second value looks
        // like a mark itself.
        ThrowError(2, "$$$/zelcore/test/Failed=Device ^0 failed with ^1 (^2, ^0)",
                   {ReplacementValue{u"Caf\u00e9"}, ReplacementValue{u"^0"}});
        FAIL() << "ThrowError returned";
    } catch (const Error& error) {
        EXPECT_EQ(error.GetLevel(), 2);
        EXPECT_EQ(error.GetKey(), "$$$/zelcore/test/Failed=Device ^0 failed with ^1 (^2, ^0)");
        // A value is not searched again for marks, and a mark without a value stays.
        EXPECT_EQ(error.GetText(), String(u"Device Caf\u00e9 failed with ^0 (^2, Caf\u00e9)"));
        EXPECT_STREQ(error.what(), "Device Caf\xC3\xA9 failed with ^0 (^2, Caf\xC3\xA9)");
    }
}

TEST_F(LocalizerTest, ThrowErrorUsesTheTranslation)
{
    // The marks are looked for in the translated text, so a translation may place them where its
    // grammar needs them.
    Localizer::Get().SetTranslation("$$$/zelcore/test/Failed", u"Ger\u00e4t ^0 gescheitert");
    try {
        ThrowError(1, "$$$/zelcore/test/Failed=Device ^0 failed", {ReplacementValue{u"A"}});
        FAIL() << "ThrowError returned";
    } catch (const Error& error) {
        EXPECT_EQ(error.GetText(), String(u"Ger\u00e4t A gescheitert"));
    }
}

// What a library's contract check does on failure.
[[noreturn]] void FailContract(const char* expression, const char* file, int line)
{
    // The report comes from the first call, so it has to stand on the left: with the debugger
    // asked first, a run without one would skip the report.
    if (zelcore::debug::BreakAfterContractDialog(expression, file, line) && zelcore::debug::IsDebuggerAttached())
        zelcore::debug::BreakIntoDebugger();
    ThrowError(0, kContractKey);
}

TEST(Contract, ReportsTheExpressionAndRaisesTheContractError)
{
    ASSERT_FALSE(zelcore::debug::IsDebuggerAttached()) << "run without a debugger";
    ::testing::internal::CaptureStderr();
    // A flag is used instead of FAIL inside the try, since leaving early would skip the call that
    // ends the capture of stderr.
    bool raised = false;
    try {
        FailContract("count > 0", "src/Widget.cpp", 42);
    } catch (const Error& error) {
        raised = true;
        EXPECT_EQ(error.GetLevel(), 0);
        EXPECT_EQ(error.GetKey(), kContractKey);
        EXPECT_EQ(error.GetText(), String(u"An input contract violation has occurred!"));
        EXPECT_STREQ(error.what(), "An input contract violation has occurred!");
    }
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(raised);
    EXPECT_THAT(reported, ::testing::HasSubstr("Contract violation: count > 0 at src/Widget.cpp:42"));
}

}  // namespace
