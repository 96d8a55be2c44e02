#pragma once

// What the fuzz targets share: the library, initialized once on the simulated machine's default
// hardware, put back to its first state after every input, and checked for sanity. A check that
// fails prints what it saw and aborts, which the fuzzer and the replay driver both report as a
// crash of that input. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/String.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::fuzz {

using zelcore::utility::String;

/// An input as the targets read it: the first byte picks among the target's choices with its low
/// seven bits and the encoding of the text with its top bit; the rest is the text, as UTF-8 (its
/// ill-formed sequences become replacement characters) or, with the top bit set, as raw UTF-16
/// units, little-endian (an odd last byte is dropped). An empty input picks choice 0 and no text.
struct FuzzText {
    std::size_t choice = 0;
    String text;
};
FuzzText ReadFuzzText(const std::uint8_t* data, std::size_t size, std::size_t choices);

/// Prints `what` and aborts: a finding.
[[noreturn]] void Fail(const std::string& what);

/// The library's host for the fuzz targets.
class FuzzHost {
public:
    /// COM and the library initialized on the machine the process starts with, on first use.
    static FuzzHost& Get();
    /// Shuts the library and COM down, if they were started: the machine must then hold nothing
    /// more than before. The replay driver calls it after the last input; libFuzzer, which ends
    /// the process from within, never does.
    static void Finish();

    const std::vector<unsigned long>& Classes() const { return mClasses; }

    /// The current device and the settings string are sane: a device is current, one that works
    /// runs at a block size and a rate in the library's ranges, and the settings string is
    /// key-value pairs of the library's keys, every class's part once in class order, numbers
    /// where numbers belong, and reads back as itself.
    void ExpectSane(const char* after);

    /// Back to the first state: the device released and a fresh null device current, as after
    /// Initialize, every class's remembered choice from the first settings string, the default
    /// resampler, no test tone, the machine's notifications delivered; no wave device or ASIO
    /// driver may be left open. (The classes' default marks stay: nothing clears them.)
    void Restore();

private:
    FuzzHost();
    void ShutDown();

    const zelwin32::sim::OpenCounts mBefore;  // before COM and the library
    std::vector<unsigned long> mClasses;
    String mFirstSettings;
};

}  // namespace zelaudiodevice::fuzz
