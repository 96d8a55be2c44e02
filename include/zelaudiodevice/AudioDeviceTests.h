#pragma once

#include "zelaudiodevice/Export.h"
#include "zelunittesting/UnitTesting.h"

namespace zelaudiodevice {

/// The library's self-test suite: it exercises the library on the machine it runs on, through the
/// exported functions only, exactly as a host would. The tests judge nothing and fail nothing:
/// they write what they find, and a failing call only changes the words ("failed.",
/// "unsuccessful.") or leaves a section empty. Every line ends with "\r\n".
///
/// Threads: the host's main thread (the one that called Initialize), with the library
/// initialized. The tests change the current device: afterwards the host makes its streams
/// again and reinstalls its callback, as after any device change.
///
///     std::unique_ptr<zelunittesting::Test> suite(AudioDeviceTests::CreateTest());
///     zelunittesting::RunTests(*suite, text);  // or only {u"GetDeviceList"}
class ZELAUDIODEVICE_API AudioDeviceTests {
public:
    /// "AudioDeviceTests", the suite's name.
    static const char* const kSuiteName;

    AudioDeviceTests() = default;
    AudioDeviceTests(const AudioDeviceTests&) = default;
    /// Copies nothing: the suite has no state.
    AudioDeviceTests& operator=(const AudioDeviceTests& other);

    /// A new suite named kSuiteName with the cases "GetDeviceList", "SelectDevices",
    /// "PopulateDeviceProperties" and "TestPrimer", in that order. The caller owns it.
    static zelunittesting::Test* CreateTest();

    /// For each device class: the line "Found following devices in class NAME:", then five
    /// sections, each a heading and one numbered line per device: "Only with inputs:",
    /// "Only with outputs:", "Has inputs and maybe outputs:" and "Has outputs and maybe inputs:"
    /// (these two with "  (Nominal Rate:RATE)"), and "Anything:" (with "  (Has Inputs, Nominal
    /// Rate:RATE)" or "Has Outputs"). RATE is what the class reports for the device, 0 when it
    /// reports none.
    static void GetDeviceList(zelunittesting::UTF16StringStream& out);
    /// For each class: selects every device with outputs ("Selecting NAME succeeded." or
    /// "failed."), then, when the class has an output-only device that opened and an input-only
    /// device, a stacked pair of the last of each ("Created multi device successful." or
    /// "unsuccessful."). The last selection stays current.
    static void SelectDevices(zelunittesting::UTF16StringStream& out);
    /// Plays through the current device twice, about 4 s each: first what the device's input
    /// brings (the tone instead when the input has fewer than two channels), then a 440 Hz tone;
    /// then writes "Primer test done". It holds the calling thread for about 8.5 s, and the second
    /// run leaves its input stream unread, which the device reports as a dropout. What is heard
    /// is the test; nothing is judged here.
    static void TestPrimer(zelunittesting::UTF16StringStream& out);

    /// The test cases: each runs the function above into a fresh stream and then writes its text
    /// to the context's TraceOut.
    void GetDeviceListTest(const zelunittesting::TestContext& context);
    void SelectDevicesTest(const zelunittesting::TestContext& context);
    void TestPrimerTest(const zelunittesting::TestContext& context);
    /// Writes the current device's properties to the context's TraceOut, one a line:
    /// "DeviceClass:" (four characters, e.g. "mme "), "DeviceName:", "Num Inputs/Outputs:IN/OUT",
    /// "Sample Rate:", "I/O Blocksize:", "Input Channels:" and "Output Channels:" (each followed by
    /// one line "  NAME" per channel), and "Nominal Rate:" (what the class reports for the output
    /// device, 0 when it reports none).
    void PopulateDeviceProperties(const zelunittesting::TestContext& context);
};

}  // namespace zelaudiodevice
