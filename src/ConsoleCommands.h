#pragma once

#include <ostream>

#include "zelcore/Console.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// The library's commands for a host's debug console. Each runs on the host's main thread, with
/// the text after its name as its arguments; every line it writes ends with "\r\n" and is
/// flushed. A wrong argument count writes the command's usage line and does nothing else.
namespace ConsoleCommands {

/// "zelaudiodevice.SelectDevice index": selects device number index (from 1, counted over the
/// classes in order and each class's devices by UID).
class SelectDevice : public zelcore::console::Command {
public:
    using Command::Command;
    void Execute(const zelcore::utility::String& arguments, std::wostream& output) override;
};

/// "zelaudiodevice.SelectMultiDevice input output inputIsMaster": a stacked device over two
/// devices numbered as for SelectDevice.
class SelectMultiDevice : public zelcore::console::Command {
public:
    using Command::Command;
    void Execute(const zelcore::utility::String& arguments, std::wostream& output) override;
};

/// Lists the resamplers, numbered from 1 in registration order.
class GetResamplerList : public zelcore::console::Command {
public:
    using Command::Command;
    void Execute(const zelcore::utility::String& arguments, std::wostream& output) override;
};

/// "zelaudiodevice.SetResampler index": the resampler that streams made from now on use.
class SetResampler : public zelcore::console::Command {
public:
    using Command::Command;
    void Execute(const zelcore::utility::String& arguments, std::wostream& output) override;
};

/// "zelaudiodevice.EnableDisableTestTone 0|1".
class EnableDisableTestTone : public zelcore::console::Command {
public:
    using Command::Command;
    void Execute(const zelcore::utility::String& arguments, std::wostream& output) override;
};

/// "IO.Audio.SetSampleRate rate": changes the device's rate as a group change.
class SetSampleRate : public zelcore::console::Command {
public:
    using Command::Command;
    void Execute(const zelcore::utility::String& arguments, std::wostream& output) override;
};

/// Registers the six commands with the core library's registry, in the order above. Main thread.
void RegisterCommands();

}  // namespace ConsoleCommands
}  // namespace zelaudiodevice
