/*
 * Keeps one initialized instance of the audio library alive across many fuzz inputs and checks it
 * against a simulated Windows machine. Get builds the host on first use. A fuzz target then
 * decodes its input with ReadFuzzText, runs it, and calls ExpectSane followed by Restore, so that
 * the next input starts from the same settings and no open device. Finish restores once more,
 * shuts the library down and compares the machine's open objects with the count taken before
 * Initialize. A broken expectation goes to Fail, which ends the process.
 */
#include "FuzzHost.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "AudioDevice.h"
#include "AudioDeviceMgrImpl.h"
#include "NullAudioDevice.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "win/mme/DirectSoundHelper.h"
#include "zelasioloop/Loopback.h"
#include "zelcore/Threads.h"
#include "zelwin32/Win32.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::fuzz {
namespace {

namespace sim = zelwin32::sim;
namespace loopback = zelasio::loopback;
using zelcore::utility::UTF16to8;

// No class has this identifier: the settings string handed to it reaches every class and loads none.
constexpr unsigned long kNoClassIdentifier = 0;
// Upper limit for one wait, ten seconds. The waits end as soon as nothing is pending, and running
// out of time is a failure.
constexpr std::uint32_t kNotificationDeadlineMs = 10000;
constexpr char16_t kKeyPrefix[] = u"tbe.io.audio.";
constexpr char16_t kClassIDKey[] = u"tbe.io.audio.class.id";
constexpr char16_t kClassDefaultKey[] = u"tbe.io.audio.class.default";
// Keys with these endings hold text, so their values are exempt from the whole-number check.
constexpr std::u16string_view kFreeTextKeyEnds[] = {u"deviceuid", u"devicename"};
constexpr char16_t kSeparator = u';';
constexpr std::uint8_t kUTF16Flag = 0x80;
constexpr std::uint8_t kChoiceBits = 0x7F;

// Null until the first Get and again after Finish. It is assigned only once the constructor has
// returned.
FuzzHost* sHost = nullptr;

// What the machine counts as open, but for the threads blocked at this moment.
struct OpenCount {
    const char* name;
    // A pointer to member, so that one loop in ShutDown can compare each count and name the one
    // that differs.
    std::size_t sim::OpenCounts::*member;
};
constexpr OpenCount kOpenCounts[] = {
    {"handles", &sim::OpenCounts::handles},
    {"threads", &sim::OpenCounts::threads},
    {"windows", &sim::OpenCounts::windows},
    {"wave devices", &sim::OpenCounts::waves},
    {"COM objects", &sim::OpenCounts::comObjects},
    {"notification registrations", &sim::OpenCounts::notifications},
    {"modules", &sim::OpenCounts::modules},
    {"COM memory blocks", &sim::OpenCounts::comMemory},
    {"registry keys", &sim::OpenCounts::registryKeys},
};

// Each separator closes a token, so "a;1;" gives "a" and "1", with no empty token at the end. An
// empty value in the middle is kept: "a;;" gives "a" and "", which keeps keys at even positions.
std::vector<String> SplitSettings(const String& settings)
{
    std::vector<String> tokens;
    std::size_t start = 0;
    for (std::size_t end = settings.find(kSeparator); end != String::npos; end = settings.find(kSeparator, start)) {
        tokens.push_back(settings.substr(start, end - start));
        start = end + 1;
    }
    // Text after the last separator still counts as a token; an empty string yields none.
    if (start != settings.size())
        tokens.push_back(settings.substr(start));
    return tokens;
}

// Accepts a decimal integer that fits a long long, with an optional minus sign. Empty text, a
// leading plus or space, and an overflowing number are refused.
bool IsWholeNumber(const String& text)
{
    std::string ascii;
    for (const char16_t unit : text) {
        // Checked before the narrowing below, which could otherwise turn a non-ASCII unit into a
        // digit.
        if (unit >= 0x80)
            return false;
        ascii += static_cast<char>(unit);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // The end must be reached as well: for "12a" from_chars succeeds but stops at the "a".
    return !ascii.empty() && error == std::errc() && end == ascii.data() + ascii.size();
}

bool IsFreeTextKey(std::u16string_view key)
{
    for (const std::u16string_view end : kFreeTextKeyEnds)
        if (key.size() >= end.size() && key.substr(key.size() - end.size()) == end)
            return true;
    return false;
}

// Checks the form of a settings string: terminated key-value pairs, prefixed keys, numeric values
// except for free text, and one class identifier entry per element of classes, in the same order.
void ExpectSaneSettings(const String& settings, const std::vector<unsigned long>& classes, const std::string& when)
{
    if (settings.empty() || settings.back() != kSeparator)
        Fail(when + ": the settings string does not end with a separator: " + UTF16to8(settings));
    const std::vector<String> tokens = SplitSettings(settings);
    if (tokens.size() % 2 != 0)
        Fail(when + ": the settings string is no list of key-value pairs: " + UTF16to8(settings));
    std::size_t classIndex = 0;
    for (std::size_t i = 0; i < tokens.size(); i += 2) {
        const String& key = tokens[i];
        const String& value = tokens[i + 1];
        if (key.rfind(kKeyPrefix, 0) != 0)
            Fail(when + ": not a key of the library: " + UTF16to8(key) + " in " + UTF16to8(settings));
        if (key == kClassIDKey) {
            // Each identifier must equal the next expected one, so a repeated, swapped or surplus
            // class fails here. Classes missing at the end are caught after the loop.
            if (classIndex >= classes.size() || value != zelcore::utility::NumberToString(classes[classIndex]))
                Fail(when + ": the classes' parts are not each once in class order: " + UTF16to8(settings));
            ++classIndex;
        } else if (key == kClassDefaultKey && value != u"0" && value != u"1") {
            Fail(when + ": a default flag is neither 0 nor 1: " + UTF16to8(settings));
        } else if (!IsFreeTextKey(key) && !IsWholeNumber(value)) {
            Fail(when + ": " + UTF16to8(key) + " has no whole number: " + UTF16to8(settings));
        }
    }
    if (classIndex != classes.size())
        Fail(when + ": a class has no part in the settings string: " + UTF16to8(settings));
}

}  // namespace

// The first byte holds both the choice and the encoding; the rest is text. With 3 choices, 0x85
// selects 5 % 3 = 2 and, through its top bit, UTF-16. No more than the first 128 choices can be
// reached.
FuzzText ReadFuzzText(const std::uint8_t* data, std::size_t size, std::size_t choices)
{
    FuzzText input;
    if (size == 0 || choices == 0)
        return input;
    input.choice = static_cast<std::size_t>(data[0] & kChoiceBits) % choices;
    const std::uint8_t* text = data + 1;
    const std::size_t bytes = size - 1;
    if ((data[0] & kUTF16Flag) != 0) {
        // Units are little-endian, so 0x41 0x00 becomes "A". An odd last byte is dropped, and
        // unpaired surrogates pass through unchanged.
        for (std::size_t i = 0; i + 1 < bytes; i += 2)
            input.text += static_cast<char16_t>(text[i] | (text[i + 1] << 8));
    } else {
        input.text = zelcore::utility::UTF8to16(std::string_view(reinterpret_cast<const char*>(text), bytes));
    }
    return input;
}

// Never returns, and callers rely on that: ExpectSane uses the device right after its null check.
// The flush comes first because abort need not write out buffered streams.
void Fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

FuzzHost& FuzzHost::Get()
{
    if (!sHost) {
        sHost = new FuzzHost();
#ifdef ZEL_LIBFUZZER
        // libFuzzer ends the process with exit(), after which the library, still initialized, would
        // be torn down among the static objects, with the machine's state of this thread already
        // gone. The replay driver is where shutdown is checked; here the process just ends.
        std::atexit([] { std::_Exit(EXIT_SUCCESS); });
#endif
    }
    return *sHost;
}

// The baseline is counted before COM starts, so ShutDown can compare against it after
// CoUninitialize.
FuzzHost::FuzzHost() : mBefore(sim::CountOpen())
{
    // S_FALSE, COM already initialized on this thread, is refused too.
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK)
        Fail("COM did not initialize");
    // The process starts on the default machine, whose device UIDs the corpus's settings name.
    if (!zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, kNotificationDeadlineMs))
        Fail("the machine's notifications were not delivered");

    Initialize();
    GetDeviceClassList(mClasses);
    // Restore applies this string after each input.
    mFirstSettings = GetIOSettings();
    ExpectSane("after Initialize");
}

void FuzzHost::Finish()
{
    if (!sHost)
        return;
    sHost->ShutDown();
    delete sHost;
    sHost = nullptr;
}

// The order matters: Restore needs the library still initialized, and the counts are read only
// after COM is released and the pending notifications have been delivered.
void FuzzHost::ShutDown()
{
    Restore();
    Shutdown();
    // The DirectSound helper lives until the library is unloaded, with dsound loaded.
    DirectSoundHelper::DeleteInstance();
    CoUninitialize();
    if (!zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, kNotificationDeadlineMs))
        Fail("the machine's notifications were not delivered after Shutdown");
    const sim::OpenCounts open = sim::CountOpen();
    for (const OpenCount& count : kOpenCounts) {
        if (open.*count.member != mBefore.*count.member)
            Fail(std::string("Shutdown left ") + count.name + " open: " + std::to_string(open.*count.member) +
                 " after, " + std::to_string(mBefore.*count.member) + " before Initialize");
    }
    if (loopback::GetStats(loopback::kLoopbackName).liveDrivers != 0)
        Fail("Shutdown left an ASIO driver alive");
}

// Besides checking the current device, this writes the settings back to the library, so it is not
// a pure read. The argument only introduces failure messages.
void FuzzHost::ExpectSane(const char* after)
{
    const std::string when = after;
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    if (!device)
        Fail(when + ": no device is current");
    // A null device only records what it was asked for, stale or never given; a device that
    // works runs at a block size and a rate in the library's ranges.
    const float rate = device->GetSampleRate();
    if (!std::isfinite(rate))
        Fail(when + ": the current device's rate is not finite");
    if (!IsNullAudioDevice(false) && device->IsWorking()) {
        const long block = device->GetIOBlockSize();
        if (block < GetMinimalIOBlocksize() || block > GetMaximalIOBlocksize())
            Fail(when + ": the working device's block size is " + std::to_string(block));
        float minRate = 0.0f;
        float maxRate = 0.0f;
        GetSupportedSampleRateRange(minRate, maxRate);
        // Written as a negated range test so that a bound that is not a number fails as well.
        if (!(rate >= minRate && rate <= maxRate))
            Fail(when + ": the working device's rate is " + std::to_string(rate));
    }
    if (device->GetNumChannels(false) < 0 || device->GetNumChannels(true) < 0)
        Fail(when + ": the current device has a negative channel count");

    const String settings = GetIOSettings();
    ExpectSaneSettings(settings, mClasses, when);
    // What the library wrote it reads back as the same choice.
    SetIOSettings(kNoClassIdentifier, settings);
    const String again = GetIOSettings();
    if (again != settings)
        Fail(when + ": the settings string does not read back as itself:\n  " + UTF16to8(settings) + "\n  " +
             UTF16to8(again));
}

// Undoes what an input changed: device, settings, resampler choice and test tone. The leak checks
// come last, once the release has had its notifications delivered.
void FuzzHost::Restore()
{
    ReleaseCurrentDevice();
    // A fresh null device, as Initialize leaves: the released one keeps the last device's identity.
    sAudioDeviceMgr->SetCurrentDevice(AudioDevicePtr(new NullAudioDevice()));
    SetIOSettings(kNoClassIdentifier, mFirstSettings);
    AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(0);
    AudioDevice::SetTestToneEnabled(false);
    if (!zelcore::threads::RunEventLoopUntil([] { return sim::PendingNotifications() == 0; }, kNotificationDeadlineMs))
        Fail("the machine's notifications were not delivered");
    zelcore::threads::ProcessPendingEvents();

    // Compared with zero rather than with the baseline, since only the null device is current
    // here.
    if (sim::CountOpen().waves != 0)
        Fail("a wave device stayed open after the device was released");
    if (loopback::GetStats(loopback::kLoopbackName).liveDrivers != 0)
        Fail("an ASIO driver stayed alive after the device was released");
}

}  // namespace zelaudiodevice::fuzz
