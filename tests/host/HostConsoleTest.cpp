// The host's console on the simulated machine: while it waits for a line its event loop goes on,
// so that it hears a device being unplugged, and a command that breaks the library's contract
// during the device-list change prints the error and leaves the console running.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Host.h"
#include "zelcore/Console.h"
#include "zelcore/Threads.h"
#include "zelwin32/sim/Control.h"

namespace {

using namespace zelwin32::sim;

constexpr auto kPrintWait = std::chrono::seconds(10);
constexpr std::uint32_t kSettleMs = 10000;

// The machine's own reports of the changes just made reach nobody: a device list change that is
// still on its way when the console starts would hold up the commands.
void LetTheMachineSettle()
{
    ASSERT_TRUE(zelcore::threads::RunEventLoopUntil([] { return PendingNotifications() == 0; }, kSettleMs));
}

// Standard output, taken into a pipe while it lives, so that a test can wait for what the host
// printed while the host still runs. Nothing else may print meanwhile (nor gtest's failures).
class PrintedText {
public:
    PrintedText()
    {
        std::fflush(stdout);
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0)
            return;
        mSaved = dup(STDOUT_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        mReader = std::thread([this, end = ends[0]] { Read(end); });
    }
    ~PrintedText() { Stop(); }
    PrintedText(const PrintedText&) = delete;
    PrintedText& operator=(const PrintedText&) = delete;

    /// Waits until `text` has been printed after the place of the last wait that found its text,
    /// and moves that place behind it; false at the deadline.
    bool WaitFor(const std::string& text)
    {
        std::unique_lock lock(mMutex);
        std::size_t found = std::string::npos;
        const bool printed = mPrinted.wait_for(lock, kPrintWait, [&] {
            found = mText.find(text, mSearchFrom);
            return found != std::string::npos;
        });
        if (printed)
            mSearchFrom = found + text.size();
        return printed;
    }

    /// WaitFor that remembers the first text never printed; after a miss every Expect fails at
    /// once, so that a console's lines end with it. Called by one thread at a time.
    bool Expect(const std::string& text)
    {
        if (!mMissing.empty())
            return false;
        if (WaitFor(text))
            return true;
        mMissing = text;
        return false;
    }
    /// The first text that Expect never saw printed; empty when all were.
    const std::string& Missing() const { return mMissing; }

    /// Gives standard output back and answers everything printed.
    std::string Stop()
    {
        if (mReader.joinable()) {
            std::fflush(stdout);
            dup2(mSaved, STDOUT_FILENO);  // closes the pipe's last writing end: the reader ends
            close(mSaved);
            mReader.join();
        }
        const std::lock_guard lock(mMutex);
        return mText;
    }

private:
    void Read(int end)
    {
        char chunk[4096];
        for (ssize_t count; (count = read(end, chunk, sizeof chunk)) > 0;) {
            const std::lock_guard lock(mMutex);
            mText.append(chunk, static_cast<std::size_t>(count));
            mPrinted.notify_all();
        }
        close(end);
    }

    int mSaved = -1;
    std::thread mReader;
    std::mutex mMutex;
    std::condition_variable mPrinted;
    std::string mText;
    std::size_t mSearchFrom = 0;
    std::string mMissing;
};

// Runs the console on `readLine` until its input ends, gives standard output back, and expects
// that the console ended with its input, that every text it waited for was printed, and that it
// asked for `expectedLines` lines (`lines`, counted by `readLine`).
void RunConsoleThrough(const zelaudiohost::LineReader& readLine, PrintedText& printed, const int& lines,
                       int expectedLines)
{
    int exitCode = -1;
    bool threw = false;
    try {
        exitCode = zelaudiohost::RunConsole(readLine);
    } catch (...) {
        threw = true;
    }
    const std::string text = printed.Stop();

    EXPECT_FALSE(threw) << "the exception ended the console";
    EXPECT_EQ(exitCode, zelaudiohost::kExitSuccess) << text;
    EXPECT_EQ(printed.Missing(), "") << "never printed; what was:\n" << text;
    EXPECT_EQ(lines, expectedLines) << text;
}

TEST(HostConsole, AContractErrorDuringADeviceListChangeIsPrintedAndTheConsoleGoesOn)
{
    UseDefaultSoundMachine();
    SoundDeviceDescription headphones;
    headphones.name = u"Headphones (Simulated Sound Device)";
    const SoundDeviceId spare = AddSoundDevice(headphones);
    LetTheMachineSettle();

    // Each line waits for the console's answer to the one before, on the console's reader thread;
    // what was never printed is kept for after the console has ended.
    int lines = 0;
    PrintedText printed;
    const zelaudiohost::LineReader readLine = [&](std::string& line) {
        switch (lines++) {
        case 0:
            // The console waits for this line meanwhile: only its event loop hears the unplug.
            if (!printed.Expect("console on "))
                return false;
            UnplugSoundDevice(spare);
            if (!printed.Expect("[device list changed] begin"))
                return false;
            line = "IO.Audio.SetSampleRate 44100";
            return true;
        case 1:
            if (!printed.Expect("error: An input contract violation has occurred!\n") ||
                !printed.Expect("[device list changed] end"))
                return false;
            line = "IO.Audio.SetSampleRate 44100";
            return true;
        default:
            // Once the change has ended the rate changes.
            if (printed.Expect("[sample rate changed] change 44100"))
                printed.Expect("Success.\n");
            return false;
        }
    };
    RunConsoleThrough(readLine, printed, lines, 3);
}

// A command that fails as no contract of the library does: with a standard exception, or with
// something that is not one.
class ThrowingCommand : public zelcore::console::Command {
public:
    ThrowingCommand(const zelcore::utility::String& name, const zelcore::utility::String& help, bool standard)
        : Command(name, help), mStandard(standard)
    {
    }
    void Execute(const zelcore::utility::String& /*arguments*/, std::wostream& output) override
    {
        output << L"about to fail";
        if (mStandard)
            throw std::runtime_error("the command gave up");
        throw 7;
    }

private:
    bool mStandard;
};

TEST(HostConsole, AnyExceptionFromACommandIsPrintedAndTheNextLineStillRuns)
{
    struct Case {
        const char* name;
        bool standard;
        std::string printed;
    };
    const Case cases[] = {
        {"a standard exception", true, "about to fail\nerror: the command gave up\n"},
        {"anything else", false, "about to fail\nerror: an exception of unknown type\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDefaultSoundMachine();
        LetTheMachineSettle();
        auto& registry = zelcore::console::CommandRegistry::Get();
        const bool standard = c.standard;
        registry.RegisterCommand(u"Test.Throw", u"Test.Throw: fails", [standard](const auto& name, const auto& help) {
            return new ThrowingCommand(name, help, standard);
        });

        int lines = 0;
        PrintedText printed;
        const zelaudiohost::LineReader readLine = [&](std::string& line) {
            switch (lines++) {
            case 0:
                if (!printed.Expect("console on "))
                    return false;
                line = "Test.Throw";
                return true;
            case 1:
                if (!printed.Expect(c.printed))
                    return false;
                line = "IO.Audio.SetSampleRate 44100";
                return true;
            default:
                printed.Expect("Success.\n");
                return false;
            }
        };
        RunConsoleThrough(readLine, printed, lines, 3);
        registry.UnregisterCommand(u"Test.Throw");
    }
}

}  // namespace
