// zelaudiohost console: the library's console commands on the default pair, one a line, until
// the input ends. A thread of its own reads the lines and hands them to the main thread, which
// keeps its event loop turning meanwhile, so that the library's messages and idle ticks go on.
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "Host.h"
#include "zelcore/Config.h"
#include "zelcore/Console.h"
#include "zelcore/Threads.h"

namespace zelaudiohost {

using namespace zelaudiodevice;

namespace {

// How long one turn of the event loop lasts when no line comes; the loop asks for a line after
// every message and at least every 10 ms within it.
constexpr std::uint32_t kTurnMs = 250;

// The lines read, from the reader thread to the main thread.
class LineQueue {
public:
    void Push(std::string line)
    {
        const std::lock_guard lock(mMutex);
        mLines.push_back(std::move(line));
    }
    void End()
    {
        const std::lock_guard lock(mMutex);
        mEnded = true;
    }
    /// A line waits, or the input has ended.
    bool Ready() const
    {
        const std::lock_guard lock(mMutex);
        return mEnded || !mLines.empty();
    }
    /// The next line; nullopt when none waits.
    std::optional<std::string> Take()
    {
        const std::lock_guard lock(mMutex);
        if (mLines.empty())
            return std::nullopt;
        std::string line = std::move(mLines.front());
        mLines.pop_front();
        return line;
    }
    /// The input has ended and every line was taken.
    bool Finished() const
    {
        const std::lock_guard lock(mMutex);
        return mEnded && mLines.empty();
    }

private:
    mutable std::mutex mMutex;
    std::deque<std::string> mLines;
    bool mEnded = false;
};

// The line without a line end of either platform and without the blanks before the command.
std::string Trimmed(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

void PrintKnownCommands(const std::string& line)
{
    const std::string name = line.substr(0, line.find(' '));
    std::printf("unknown command '%s'; the commands are:\n", name.c_str());
    for (const auto& [commandName, help] : zelcore::console::CommandRegistry::Get().ListCommands())
        std::printf("  %s\n", Text(help).c_str());
    std::fflush(stdout);
}

// What the command wrote before it failed, then why it failed, on a line of its own.
void PrintFailure(const std::wostringstream& output, const std::string& why)
{
    const std::string written = Text(output.str());
    PrintLines(written);
    std::printf("%serror: %s\n", written.empty() || written.back() == '\n' ? "" : "\n", why.c_str());
    std::fflush(stdout);
}

void RunLine(const std::string& line)
{
    std::wostringstream output;
    try {
        if (!zelcore::console::CommandRegistry::Get().Execute(zelcore::utility::UTF8to16(line), output)) {
            PrintKnownCommands(line);
            return;
        }
    } catch (const zelcore::config::Error& error) {
        // A broken contract ends the command, not the console.
        PrintFailure(output, Text(error.GetText()));
        return;
    } catch (const std::exception& error) {
        // So does anything else a command throws: the console ends only with its input.
        PrintFailure(output, error.what());
        return;
    } catch (...) {
        PrintFailure(output, "an exception of unknown type");
        return;
    }
    PrintLines(Text(output.str()));
}

std::string DeviceName(bool isInput)
{
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    return device ? Text(device->GetDeviceName(isInput)) : "no device";
}

}  // namespace

int RunConsole(const LineReader& readLine)
{
    ComScope com;
    if (!com.Succeeded())
        return FailCom(com);
    LibraryScope library;
    MessagePrinter printer;
    // Without its devices the console still runs: its commands may select others.
    if (const ErrorCode result = OpenDefaultDevices(); result != kNoError)
        Fail("the default devices did not open", result);
    std::printf("console on %s (input) and %s (output): one command a line until the input ends; an unknown "
                "command lists them all\n",
                DeviceName(true).c_str(), DeviceName(false).c_str());
    std::fflush(stdout);

    LineQueue lines;
    std::jthread reader([&lines, &readLine] {
        for (std::string line; readLine(line);)
            lines.Push(line);
        lines.End();
    });
    while (!lines.Finished()) {
        zelcore::threads::RunEventLoopUntil([&lines] { return lines.Ready(); }, kTurnMs);
        while (std::optional<std::string> line = lines.Take())
            if (const std::string command = Trimmed(*line); !command.empty())
                RunLine(command);
    }
    return kExitSuccess;
}

}  // namespace zelaudiohost
