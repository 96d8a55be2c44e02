/*
 * Checks the registry that maps command names to factories and runs a typed line. Execute takes
 * the name up to the first blank, hands the rest to the command as its arguments, and answers
 * whether the name was known. Output goes to the wide stream the caller passes in. The registry is
 * shared by the process, so the fixture takes the test commands out again.
 */
#include <sstream>
#include <string>

#include <gmock/gmock.h>

#include "zelcore/Console.h"

namespace {

using zelcore::console::Command;
using zelcore::console::CommandRegistry;
using zelcore::utility::String;

// Copies unit by unit, which is enough for the ASCII texts used here; a surrogate pair would stay
// two units.
std::wstring Widen(const String& text)
{
    return std::wstring(text.begin(), text.end());
}

// Writes its name, then its arguments in brackets.
class EchoCommand : public Command {
public:
    using Command::Command;
    // The brackets make blanks at either end of the arguments visible, and show empty arguments as
    // [].
    void Execute(const String& arguments, std::wostream& output) override
    {
        output << Widen(GetName()) << L"[" << Widen(arguments) << L"]\r\n" << std::flush;
    }
};

// Has the shape RegisterCommand wants for a factory. The tests keep no pointer to the new object.
Command* MakeEcho(const String& name, const String& help)
{
    return new EchoCommand(name, help);
}

class ConsoleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Covers the names of all tests in the fixture. Removing one that was not registered only
        // answers false.
        for (const char16_t* name : {u"zelcore.test.b", u"zelcore.test.a", u"zelcore.test.nested"})
            CommandRegistry::Get().UnregisterCommand(name);
    }
};

TEST_F(ConsoleTest, RunsACommandWithTheTextAfterItsName)
{
    CommandRegistry& registry = CommandRegistry::Get();
    registry.RegisterCommand(u"zelcore.test.a", u"zelcore.test.a - echoes", MakeEcho);
    // Exactly one blank is dropped after the name. In the last row the second blank therefore
    // belongs to the arguments, while a single trailing blank leaves them empty.
    const struct {
        const char16_t* line;
        const wchar_t* output;
    } cases[] = {
        {u"zelcore.test.a 1 2", L"zelcore.test.a[1 2]\r\n"},
        {u"zelcore.test.a", L"zelcore.test.a[]\r\n"},
        {u"zelcore.test.a ", L"zelcore.test.a[]\r\n"},
        {u"zelcore.test.a  two blanks", L"zelcore.test.a[ two blanks]\r\n"},
    };
    for (const auto& c : cases) {
        std::wostringstream output;
        EXPECT_TRUE(registry.Execute(c.line, output));
        EXPECT_EQ(output.str(), c.output);
    }
}

TEST_F(ConsoleTest, UnknownCommandsWriteNothing)
{
    CommandRegistry& registry = CommandRegistry::Get();
    registry.RegisterCommand(u"zelcore.test.a", u"help", MakeEcho);
    // In turn: a name not registered, one that merely begins with a registered name, one that is
    // only its beginning, an empty line, and a known name behind a blank, which is not skipped.
    for (const char16_t* line : {u"zelcore.test.b 1", u"zelcore.test.ab", u"zelcore.test", u"", u" zelcore.test.a"}) {
        std::wostringstream output;
        EXPECT_FALSE(registry.Execute(line, output));
        EXPECT_TRUE(output.str().empty());
    }
}

TEST_F(ConsoleTest, ListsByNameAndReplacesOrRemovesCommands)
{
    CommandRegistry& registry = CommandRegistry::Get();
    // Registered with b before a, so a list in order of registration would fail the comparison
    // below.
    registry.RegisterCommand(u"zelcore.test.b", u"b help", MakeEcho);
    registry.RegisterCommand(u"zelcore.test.a", u"a help", MakeEcho);
    registry.RegisterCommand(u"zelcore.test.b", u"b help, second", MakeEcho);

    std::vector<std::pair<String, String>> ours;
    // Other commands may be registered in the same process, so only those with the test prefix are
    // compared.
    for (const auto& entry : registry.ListCommands())
        if (entry.first.starts_with(u"zelcore.test."))
            ours.push_back(entry);
    EXPECT_THAT(ours, ::testing::ElementsAre(std::pair<String, String>(u"zelcore.test.a", u"a help"),
                                             std::pair<String, String>(u"zelcore.test.b", u"b help, second")));

    EXPECT_TRUE(registry.UnregisterCommand(u"zelcore.test.b"));
    EXPECT_FALSE(registry.UnregisterCommand(u"zelcore.test.b"));
    std::wostringstream output;
    EXPECT_FALSE(registry.Execute(u"zelcore.test.b", output));
}

TEST_F(ConsoleTest, ACommandMayUseTheRegistry)
{
    CommandRegistry& registry = CommandRegistry::Get();
    // Calls back into the registry while the registry is running it. If Execute held a plain lock
    // during the call, this test would hang. The argument "x" travels on as the line
    // "zelcore.test.b x", hence the output "zelcore.test.b[x]".
    struct Nested : Command {
        using Command::Command;
        void Execute(const String& arguments, std::wostream& output) override
        {
            CommandRegistry::Get().RegisterCommand(u"zelcore.test.b", u"added", MakeEcho);
            CommandRegistry::Get().Execute(u"zelcore.test.b " + arguments, output);
        }
    };
    registry.RegisterCommand(u"zelcore.test.nested", u"nested",
                             [](const String& name, const String& help) { return new Nested(name, help); });
    std::wostringstream output;
    EXPECT_TRUE(registry.Execute(u"zelcore.test.nested x", output));
    EXPECT_EQ(output.str(), L"zelcore.test.b[x]\r\n");
}

}  // namespace
