#pragma once

#include <ostream>
#include <utility>
#include <vector>

#include <boost/function.hpp>

#include "zelcore/Export.h"
#include "zelcore/String.h"

namespace zelcore::console {

/// One command of a host's debug console.
class ZELCORE_API Command {
public:
    Command(const utility::String& name, const utility::String& help);
    virtual ~Command();
    /// Runs the command with the text after its name, writing to `output`. Main thread.
    virtual void Execute(const utility::String& arguments, std::wostream& output) = 0;

    const utility::String& GetName() const noexcept { return mName; }
    const utility::String& GetHelp() const noexcept { return mHelp; }

private:
    utility::String mName;
    utility::String mHelp;
};

/// Makes a command object (owned by the caller) from its name and help text.
using CommandCreator = boost::function<Command*(const utility::String& name, const utility::String& help)>;

/// The process's commands, by name. Thread-safe; commands run on the caller's thread.
class ZELCORE_API CommandRegistry {
public:
    static CommandRegistry& Get();

    /// Registers a command; one registered earlier under the same name is replaced.
    void RegisterCommand(const utility::String& name, const utility::String& help, CommandCreator creator);
    bool UnregisterCommand(const utility::String& name);

    /// Name and help text of every command, in name order.
    std::vector<std::pair<utility::String, utility::String>> ListCommands() const;

    /// Runs a command line: the name up to the first blank, the rest (without that blank) as the
    /// arguments. False, and nothing written, when no command has that name.
    bool Execute(const utility::String& line, std::wostream& output) const;

private:
    CommandRegistry();
    ~CommandRegistry();
    struct Impl;
    Impl* mImpl;
};

}  // namespace zelcore::console
