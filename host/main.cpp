// zelaudiohost: a small host of the audio device library. It lists the devices, plays a tone
// through the remembered or default pair of a class while it records what comes back, runs the
// library's console commands and its self-test suite.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Host.h"
#include "StartedMarker.h"

// Declares the subcommands and binds their options to local variables, lets the parser fill these,
// then hands over to one Run function whose result becomes the exit code. The bound variables hold
// the user's values only after the parse.
int main(int argc, char** argv)
{
    using namespace zelaudiohost;
    // Comes before parsing, so the call is made even when the parse below ends the program with
    // help or an error.
    TellTheLauncherWeStarted();

    CLI::App app{"zelaudiohost: lists the audio devices, plays a tone through them, and runs the library's console "
                 "commands and self-test."};
    // Exactly one subcommand must be given; the unconditional tone run at the end relies on this.
    app.require_subcommand(1);

    CLI::App* list = app.add_subcommand("list", "the classes and their devices, with UIDs, channels and rates");

    ToneOptions tone;
    // Set before the option is added, because capture_default_str copies the current value into
    // the help text.
    tone.className = "mme";
    CLI::App* play = app.add_subcommand(
        "tone",
        "plays 440 Hz at 0.2 through the class's remembered or default pair, then tells the dropouts and peak load");
    std::vector<std::string> classNames;
    for (const ClassName& entry : kClassNames)
        classNames.push_back(entry.name);
    play->add_option("--class", tone.className, "the device class")
        ->check(CLI::IsMember(classNames))
        ->capture_default_str();
    play->add_option("--seconds", tone.seconds, "how long to play")->check(CLI::PositiveNumber)->capture_default_str();
    // PositiveNumber refuses 0, so the device's rate is chosen by leaving the option out.
    play->add_option("--rate", tone.rate, "the stream's rate in Hz (default: the device's rate)")
        ->check(CLI::PositiveNumber);
    play->add_option("--record", tone.recordPath, "also records the input to this WAVE file");
    play->add_option("--settings", tone.settingsPath,
                     "reads the device settings from this file if it exists, and stores them there at the end");

    CLI::App* console = app.add_subcommand(
        "console", "runs the library's console commands, one a line from standard input until it ends, on the "
                   "default pair (devices are numbered as list shows them)");

    std::vector<std::string> testNames;
    CLI::App* selftest = app.add_subcommand(
        "selftest", "runs the library's self-test suite on the default pair: every test, or the ones named");
    selftest->add_option("name", testNames, "a test to run, e.g. TestPrimer; an unknown name lists them all");

    // Returns from main on a parse error or a help request.
    CLI11_PARSE(app, argc, argv);

    if (list->parsed())
        return RunList();
    if (console->parsed())
        return RunConsole([](std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); });
    if (selftest->parsed())
        return RunSelftest(testNames);
    // A name given with --class passed IsMember against this same table, so it finds its entry
    // here.
    for (const ClassName& entry : kClassNames)
        if (tone.className == entry.name)
            tone.classID = entry.classID;
    return RunTone(tone);
}
