// Hostile console arguments: one of the library's commands (the input's first byte picks it)
// run through the command registry with the rest of the input as its arguments. Whatever they
// are, the command runs, writes only whole lines, and leaves a sane device current.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzHost.h"
#include "zelcore/Console.h"

namespace {

constexpr wchar_t kLineEnd[] = L"\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelaudiodevice;
    fuzz::FuzzHost& host = fuzz::FuzzHost::Get();
    zelcore::console::CommandRegistry& registry = zelcore::console::CommandRegistry::Get();
    static const std::vector<std::pair<fuzz::String, fuzz::String>> commands = registry.ListCommands();
    if (commands.empty())
        fuzz::Fail("no console command is registered");

    const fuzz::FuzzText input = fuzz::ReadFuzzText(data, size, commands.size());
    const fuzz::String& name = commands[input.choice].first;
    std::wostringstream output;
    if (!registry.Execute(name + u" " + input.text, output))
        fuzz::Fail("the registry did not find " + zelcore::utility::UTF16to8(name));
    const std::wstring written = output.str();
    const std::wstring_view lineEnd = kLineEnd;
    if (!written.empty() && (written.size() < lineEnd.size() || !written.ends_with(lineEnd)))
        fuzz::Fail("the command's output does not end its last line");
    host.ExpectSane("after the command");
    host.Restore();
    return 0;
}
