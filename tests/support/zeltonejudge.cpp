// zeltonejudge FILE.wav: judges one channel of a recording as a tone, prints the verdict, and
// exits 0 when the tone is clean, 1 when it is not, 2 when the file cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include "ToneJudge.h"

namespace {

// Reads the whole file into memory as interleaved floats, takes one channel out of it and hands
// that to JudgeTone together with the expectation filled from the command line. The verdict's text
// goes to standard output and errors to standard error, so the exit code alone is enough for a
// script.
constexpr int kClean = 0;
constexpr int kNotClean = 1;
constexpr int kUnreadable = 2;

}  // namespace

int main(int argc, char** argv)
{
    using namespace zelaudiodevice::test;

    CLI::App app{"Judges whether one channel of a WAVE file holds a clean, continuous tone."};
    std::string path;
    double frequency = 440.0;
    // Its own initial values serve as the option defaults: CLI11 writes to a member only when its
    // option is given.
    ToneExpectation expectation;
    long channel = 0;
    app.add_option("file", path, "the WAVE file")->required();
    app.add_option("--frequency", frequency, "the tone's frequency in Hz")->capture_default_str();
    app.add_option("--amplitude", expectation.amplitude, "the tone's amplitude, full scale 1")->capture_default_str();
    app.add_option("--channel", channel, "the channel to judge, from 0")->capture_default_str();
    app.add_option("--settle", expectation.settleSeconds, "seconds left out after the tone begins")
        ->capture_default_str();
    app.add_option("--min-seconds", expectation.minSeconds, "the tone must last at least this long")
        ->capture_default_str();
    // Returns from main here on bad arguments, with CLI11's own exit code, and after --help, with
    // 0.
    CLI11_PARSE(app, argc, argv);

    // Zeroed because libsndfile wants the format field 0 when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // No handle exists after a failed open, so the null argument asks for the error of that
        // open.
        std::fprintf(stderr, "zeltonejudge: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return kUnreadable;
    }
    // With 2 channels, 0 and 1 pass; a missing channel exits like an unreadable file.
    if (channel < 0 || channel >= info.channels) {
        std::fprintf(stderr, "zeltonejudge: %s has %d channels, no channel %ld\n", path.c_str(), info.channels,
                     channel);
        sf_close(file);
        return kUnreadable;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // Keeps only what was read: 90 of 100 stereo frames leave 180 floats, not 200 with a silent
    // tail.
    frames.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));

    const std::vector<float> samples = ChannelOf(frames, info.channels, channel);
    const ToneVerdict verdict = JudgeTone(samples, info.samplerate, frequency, expectation);
    std::printf("%s channel %ld (%d Hz, %lld frames): %s\n", path.c_str(), channel, info.samplerate,
                static_cast<long long>(read), verdict.Describe().c_str());
    return verdict.Clean() ? kClean : kNotClean;
}
