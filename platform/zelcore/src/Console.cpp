#include "zelcore/Console.h"

#include <map>
#include <memory>
#include <mutex>

namespace zelcore::console {
namespace {

constexpr char16_t kNameEnd = u' ';

struct Entry {
    utility::String help;
    CommandCreator creator;
};

}  // namespace

Command::Command(const utility::String& name, const utility::String& help) : mName(name), mHelp(help) {}

Command::~Command() = default;

// A command object is made for each run and deleted right after it, so that no object of a
// module that registered a command outlives the run (the module may be unloaded later).
struct CommandRegistry::Impl {
    mutable std::mutex mutex;
    std::map<utility::String, Entry> commands;  // guarded by mutex
};

CommandRegistry& CommandRegistry::Get()
{
    static CommandRegistry registry;
    return registry;
}

CommandRegistry::CommandRegistry() : mImpl(new Impl) {}

CommandRegistry::~CommandRegistry()
{
    delete mImpl;
}

void CommandRegistry::RegisterCommand(const utility::String& name, const utility::String& help, CommandCreator creator)
{
    Entry entry{help, std::move(creator)};
    std::lock_guard lock(mImpl->mutex);
    mImpl->commands.insert_or_assign(name, std::move(entry));
}

bool CommandRegistry::UnregisterCommand(const utility::String& name)
{
    CommandCreator removed;  // destroyed after the lock is released
    std::lock_guard lock(mImpl->mutex);
    const auto found = mImpl->commands.find(name);
    if (found == mImpl->commands.end())
        return false;
    removed.swap(found->second.creator);
    mImpl->commands.erase(found);
    return true;
}

std::vector<std::pair<utility::String, utility::String>> CommandRegistry::ListCommands() const
{
    std::vector<std::pair<utility::String, utility::String>> list;
    std::lock_guard lock(mImpl->mutex);
    list.reserve(mImpl->commands.size());
    for (const auto& [name, entry] : mImpl->commands)
        list.emplace_back(name, entry.help);
    return list;
}

bool CommandRegistry::Execute(const utility::String& line, std::wostream& output) const
{
    const std::size_t nameEnd = line.find(kNameEnd);
    const utility::String name = line.substr(0, nameEnd);
    const utility::String arguments = nameEnd == utility::String::npos ? utility::String() : line.substr(nameEnd + 1);

    // The command runs without the lock, so that it may itself use the registry.
    utility::String help;
    CommandCreator creator;
    {
        std::lock_guard lock(mImpl->mutex);
        const auto found = mImpl->commands.find(name);
        if (found == mImpl->commands.end() || found->second.creator.empty())
            return false;
        help = found->second.help;
        creator = found->second.creator;
    }
    const std::unique_ptr<Command> command(creator(name, help));
    if (!command)
        return false;
    command->Execute(arguments, output);
    return true;
}

}  // namespace zelcore::console
