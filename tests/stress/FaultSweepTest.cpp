// Every place in the library that makes a call of the machine or of the ASIO driver that can
// fail, failed once in a host's life: restore the settings, play and record, change the rate,
// play again, shut down. Each step ends with sound or an error the host sees, the life ends in
// time, it leaves nothing open, and a later life without the fault plays a clean tone.
//
// ZEL_FAULT_SWEEP_SHARD=i/n runs the places of shard i of n (CTest runs several);
// ZEL_FAULT_SWEEP_ONLY=function@offset runs one place; ZEL_FAULT_SWEEP_LONG=1 also fails the
// second and the tenth call from every place, where a call repeated per block fails in steady
// state; ZEL_FAULT_SWEEP_VERBOSE=1 names each run as it begins.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StressHost.h"
#include "ToneJudge.h"
#include "Watchdog.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::stress {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kOtherRate = 44100.0f;
// How long a step may take to give sound or an error, and the whole life to end.
constexpr std::uint32_t kStepTimeoutMs = 8000;
constexpr auto kLifeDeadline = std::chrono::seconds(120);
constexpr std::uint32_t kPlayMs = 50;
constexpr std::uint32_t kSettleTimeoutMs = 10000;
// What counts as sound: this many frames of the tone, each at least this fraction of its amplitude.
constexpr std::size_t kToneFrames = 1200;
constexpr double kToneLevel = 0.5;
// What the later life judges with the tone judge.
constexpr std::size_t kJudgedFrames = 9600;

/// One device class swept: its settings are those that an earlier clean life stored.
struct Sweep {
    const char* name;
    unsigned long classId;
    bool playedOnMachine;  // the tone is heard at the machine's output; else on the loopback's inputs
};

const Sweep kMME{"MME", kMMEDeviceClassIdentifier, true};
const Sweep kASIO{"ASIO", kAsioDeviceClassIdentifier, false};

/// The error a planted fault answers: each family of calls reports failure in its own terms.
DWORD PlantedError(const std::string& function)
{
    struct Family {
        const char* prefix;
        DWORD error;
    };
    static const Family kFamilies[] = {
        {"wave", MMSYSERR_NOMEM},
        {"mmio", MMSYSERR_NOMEM},
        {"Reg", ERROR_OUTOFMEMORY},
        {"Co", static_cast<DWORD>(E_OUTOFMEMORY)},
        {"DirectSound", static_cast<DWORD>(E_OUTOFMEMORY)},
        {"DllGetClassObject", static_cast<DWORD>(E_OUTOFMEMORY)},
        {"CLSIDFromString", static_cast<DWORD>(E_OUTOFMEMORY)},
        {"PropVariantClear", static_cast<DWORD>(E_OUTOFMEMORY)},
        {"I", static_cast<DWORD>(E_OUTOFMEMORY)},  // "Interface::Method", the driver's slots included
    };
    for (const Family& family : kFamilies)
        if (function.rfind(family.prefix, 0) == 0 &&
            (family.prefix[0] != 'I' || function.find("::") != std::string::npos))
            return family.error;
    return ERROR_NOT_ENOUGH_MEMORY;
}

/// What stays open when a call that releases it fails: the machine keeps it, and a caller can do
/// nothing but go on. One more of it is then no leak.
sim::OpenCounts KeptByFailedRelease(const std::string& function, sim::OpenCounts counts)
{
    struct Release {
        const char* function;
        std::size_t sim::OpenCounts::*kept;
    };
    static const Release kReleases[] = {
        {"CloseHandle", &sim::OpenCounts::handles},
        {"RegCloseKey", &sim::OpenCounts::registryKeys},
        {"FreeLibrary", &sim::OpenCounts::modules},
        {"DestroyWindow", &sim::OpenCounts::windows},
        {"UnregisterDeviceNotification", &sim::OpenCounts::notifications},
        {"IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", &sim::OpenCounts::notifications},
        // A close that fails otherwise than "still playing" (which the library retries) keeps the device.
        {"waveOutClose", &sim::OpenCounts::waves},
        {"waveInClose", &sim::OpenCounts::waves},
    };
    for (const Release& release : kReleases)
        if (function == release.function)
            ++(counts.*release.kept);
    return counts;
}

/// Calls that fail only for a caller that breaks their rules (a mutex it does not own, or one
/// that cannot be made): the library's mutex answers their failure with a contract failure by
/// design, so they are not swept.
bool FailsOnlyByMisuse(const std::string& function)
{
    return function == "CreateMutexW" || function == "ReleaseMutex";
}

/// A device whose driver could not describe its first channel opens, and moves nothing on the
/// channels it could not describe.
bool SilentByDesign(const std::string& function)
{
    return function == "IAsioDriver::getChannelInfo";
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Describe(const sim::CallPlace& place)
{
    std::ostringstream text;
    text << place.function << " from " << BaseName(place.module) << "+0x" << std::hex << place.offset;
    return text.str();
}

std::string Key(const sim::CallPlace& place)
{
    std::ostringstream text;
    text << place.function << '@' << std::hex << place.offset;
    return text.str();
}

bool SameCounts(const sim::OpenCounts& a, const sim::OpenCounts& b)
{
    return a.handles == b.handles && a.threads == b.threads && a.windows == b.windows && a.waves == b.waves &&
           a.comObjects == b.comObjects && a.notifications == b.notifications && a.modules == b.modules &&
           a.comMemory == b.comMemory && a.registryKeys == b.registryKeys;
}

std::string CountsText(const sim::OpenCounts& counts)
{
    std::ostringstream text;
    text << "handles " << counts.handles << ", threads " << counts.threads << ", windows " << counts.windows
         << ", waves " << counts.waves << ", COM objects " << counts.comObjects << ", notifications "
         << counts.notifications << ", modules " << counts.modules << ", COM memory " << counts.comMemory
         << ", registry keys " << counts.registryKeys;
    return text.str();
}

/// One host life on one class, noting every step that ended with neither sound nor an error.
class Life {
public:
    /// `silentByDesign`: the fault is one after which the library opens a device that moves no
    /// sound by design; every check but the sound's is made.
    Life(const Sweep& sweep, std::vector<std::string>& problems, bool silentByDesign = false)
        : mSweep(sweep), mProblems(problems), mSilentByDesign(silentByDesign)
    {
    }

    /// The whole life: restore, play and record, change the rate, play again; the host's
    /// destructor shuts down.
    void Live(const String& settings)
    {
        Guarded("the life", [&] { LiveUnguarded(settings); });
    }

    /// A life without a fault: the settings open the class's device again and play a clean tone.
    void Select(const String& settings)
    {
        Guarded("a later selection", [&] { SelectUnguarded(settings); });
    }

private:
    /// What the library throws at the host is a finding too.
    void Guarded(const char* what, const std::function<void()>& life)
    {
        try {
            life();
        } catch (const std::exception& error) {
            mProblems.push_back(std::string(what) + " threw: " + error.what());
        }
    }

    void LiveUnguarded(const String& settings)
    {
        // Initialize throws when the system refuses what the library needs: an error the host sees.
        std::optional<StressHost> made;
        try {
            made.emplace();
        } catch (const std::system_error&) {
            return;
        }
        StressHost& host = *made;
        Step(host, "restoring the settings", host.RestoreSettings(mSweep.classId, settings));
        Forget(host);
        host.Play(kPlayMs);
        Step(host, "playing and recording", kNoError, true);
        // A rate change belongs outside every scope (a device list settling keeps one open), and
        // the host lets go of the device, which the change replaces, making its tone again after.
        if (!host.PlayUntil([&] { return host.Messages().OpenScopes() == 0; }, kStepTimeoutMs))
            mProblems.push_back("a message scope stayed open");
        host.Tone().Detach();
        Step(host, "changing the rate", SetSampleRate(kOtherRate));
        Forget(host);
        host.Play(kPlayMs);
        Step(host, "playing and recording at the new rate", kNoError, true);
        if (!host.Messages().Balanced())
            mProblems.push_back("the messages' begins and ends are not balanced");
    }

    void SelectUnguarded(const String& settings)
    {
        StressHost host;
        const ErrorCode result = host.RestoreSettings(mSweep.classId, settings);
        Forget(host);
        if (result != kNoError) {
            mProblems.push_back("a later selection answered error " + std::to_string(result));
            return;
        }
        std::vector<float> heard;
        host.PlayUntil(
            [&] {
                Take(host, heard);
                return heard.size() >= kJudgedFrames;
            },
            kStepTimeoutMs);
        const test::ToneVerdict verdict =
            test::JudgeTone(heard, Rate(host), kToneFrequency, {.amplitude = kToneAmplitude, .settleSeconds = 0.05});
        if (!verdict.Clean())
            mProblems.push_back("a later selection played no clean tone (" + std::to_string(heard.size()) +
                                " frames heard)");
    }

    /// After a step that answered `result`: kNoError must lead to sound, unless the library
    /// shows the host a null device or refuses its streams (an error it sees). On MME the machine's
    /// input hears its output, so after a step that records the recording must hear the tone too,
    /// unless the device has no input (which the host sees as well).
    void Step(StressHost& host, const char* step, ErrorCode result, bool records = false)
    {
        if (result != kNoError || mSilentByDesign)
            return;
        if (!host.Tone().Attached())
            host.Tone().Attach();
        const bool judgesRecording = records && mSweep.playedOnMachine;
        std::size_t toneFrames = 0;
        std::size_t recordedToneFrames = 0;
        const bool ended = host.PlayUntil(
            [&] {
                std::vector<float> heard;
                Take(host, heard);
                toneFrames += ToneFramesIn(heard);
                if (judgesRecording)
                    recordedToneFrames += ToneFramesIn(host.Tone().TakeRecorded());
                if (toneFrames >= kToneFrames && (!judgesRecording || recordedToneFrames >= kToneFrames || !HasInput()))
                    return true;
                // Outside a scope, a null device or a tone that could not attach is an error shown.
                return host.Messages().OpenScopes() == 0 && (IsNullAudioDevice(false) || !host.Tone().Attached());
            },
            kStepTimeoutMs);
        if (!ended)
            mProblems.push_back(
                std::string(step) + ": no error, and " + std::to_string(toneFrames) + " frames of the tone played" +
                (judgesRecording ? " and " + std::to_string(recordedToneFrames) + " recorded" : "") + " in time");
    }

    static std::size_t ToneFramesIn(const std::vector<float>& samples)
    {
        return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float sample) {
            return std::fabs(sample) >= kToneLevel * kToneAmplitude;
        }));
    }

    static bool HasInput()
    {
        const AudioDeviceAccessorPtr device = GetCurrentDevice();
        return device && device->GetNumChannels(true) > 0;
    }

    /// Forgets what was heard so far: a step is judged by what follows it.
    void Forget(StressHost& host) const
    {
        std::vector<float> heard;
        Take(host, heard);
        host.Tone().TakeRecorded();
    }

    void Take(StressHost& host, std::vector<float>& heard) const
    {
        std::vector<float> taken = mSweep.playedOnMachine ? host.TakePlayed() : host.Tone().TakeRecorded();
        heard.insert(heard.end(), taken.begin(), taken.end());
    }

    double Rate(StressHost& host) const
    {
        if (mSweep.playedOnMachine)
            return host.PlayedRate();
        const AudioDeviceAccessorPtr device = GetCurrentDevice();
        return device ? device->GetSampleRate() : 0.0;
    }

    const Sweep& mSweep;
    std::vector<std::string>& mProblems;
    const bool mSilentByDesign;
};

/// Waits until the machine holds open what it held before the life (or `alternative`); the counts then.
sim::OpenCounts SettledCounts(const sim::OpenCounts& before, const sim::OpenCounts& alternative)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kSettleTimeoutMs);
    sim::OpenCounts now = sim::CountOpen();
    while (!SameCounts(now, before) && !SameCounts(now, alternative) && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = sim::CountOpen();
    }
    return now;
}

sim::OpenCounts SettledCounts(const sim::OpenCounts& before)
{
    return SettledCounts(before, before);
}

/// Whether this process runs `place`: its shard (stable over processes) or the one place asked for.
bool Runs(const sim::CallPlace& place)
{
    if (const char* only = std::getenv("ZEL_FAULT_SWEEP_ONLY"))
        return Key(place) == only;
    unsigned shard = 0;
    unsigned shards = 1;
    if (const char* text = std::getenv("ZEL_FAULT_SWEEP_SHARD"))
        if (std::sscanf(text, "%u/%u", &shard, &shards) != 2 || shards == 0)
            shards = 1;
    return std::hash<std::string>()(Key(place)) % shards == shard;
}

bool Verbose()
{
    const char* text = std::getenv("ZEL_FAULT_SWEEP_VERBOSE");
    return text != nullptr && text[0] == '1';
}

std::vector<int> NthCalls()
{
    if (const char* text = std::getenv("ZEL_FAULT_SWEEP_LONG"); text != nullptr && text[0] == '1')
        return {1, 2, 10};
    return {1};
}

/// The places of the program's own code: the library's and its platform's, not this test's.
std::vector<sim::CallPlace> LibraryPlaces(const std::vector<sim::CallPlace>& places)
{
    Dl_info self{};
    dladdr(reinterpret_cast<const void*>(&LibraryPlaces), &self);
    const std::string test = self.dli_fname != nullptr ? self.dli_fname : "";
    std::vector<sim::CallPlace> kept;
    for (const sim::CallPlace& place : places)
        if (place.module != test)
            kept.push_back(place);
    return kept;
}

void RunSweep(const Sweep& sweep)
{
    Watchdog watchdog(kLifeDeadline, [](const std::string& run) {
        std::fprintf(stderr, "fault sweep: the life with %s did not end in time\n", run.c_str());
    });
    std::vector<std::string> problems;
    const Clock::time_point begun = Clock::now();

    // A clean life first: it stores the settings, and makes what the process keeps for good.
    String settings;
    {
        watchdog.Progress(std::string(sweep.name) + ": the first clean life");
        StressHost host;
        ASSERT_EQ(host.RestoreSettings(sweep.classId, {}), kNoError);
        settings = GetIOSettings();
    }
    Life(sweep, problems).Live(settings);
    Life(sweep, problems).Select(settings);
    ASSERT_TRUE(problems.empty()) << "a life without faults: " << problems.front();

    const sim::OpenCounts baseline = SettledCounts(sim::CountOpen());
    watchdog.Progress(std::string(sweep.name) + ": the recording life");
    sim::RecordCallPlaces(true);
    Life(sweep, problems).Live(settings);
    sim::RecordCallPlaces(false);
    ASSERT_TRUE(problems.empty()) << "the recording life: " << problems.front();
    const sim::OpenCounts recorded = SettledCounts(baseline);
    ASSERT_TRUE(SameCounts(recorded, baseline))
        << "a life without faults leaves open " << CountsText(recorded) << "; before it: " << CountsText(baseline);
    const std::vector<sim::CallPlace> places = LibraryPlaces(sim::RecordedCallPlaces());
    ASSERT_FALSE(places.empty());

    std::size_t runs = 0;
    std::size_t fired = 0;
    std::vector<std::string> findings;
    for (const sim::CallPlace& place : places) {
        if (!Runs(place) || FailsOnlyByMisuse(place.function))
            continue;
        for (const int nth : NthCalls()) {
            std::string run = Describe(place);
            if (nth > 1)
                run += ", call " + std::to_string(nth);
            watchdog.Progress(std::string(sweep.name) + ", " + run);
            if (Verbose())
                std::fprintf(stderr, "fault sweep %s: %s\n", sweep.name, run.c_str());
            problems.clear();
            const sim::OpenCounts before = sim::CountOpen();
            const std::size_t firedBefore = sim::FiredFaults();
            sim::FailCallAt(place.function, place.address, PlantedError(place.function), nth);
            Life(sweep, problems, SilentByDesign(place.function)).Live(settings);
            sim::ClearFaults();
            fired += sim::FiredFaults() - firedBefore;
            const sim::OpenCounts kept = KeptByFailedRelease(place.function, before);
            const sim::OpenCounts after = SettledCounts(before, kept);
            if (!SameCounts(after, before) && !SameCounts(after, kept))
                problems.push_back("left open " + CountsText(after) + "; before: " + CountsText(before));
            Life(sweep, problems).Select(settings);
            const sim::OpenCounts later = SettledCounts(after);
            if (!SameCounts(later, after))
                problems.push_back("the later life left open " + CountsText(later) +
                                   "; before it: " + CountsText(after));
            ++runs;
            for (const std::string& problem : problems) {
                findings.push_back(run + ": " + problem);
                if (Verbose())
                    std::fprintf(stderr, "  %s\n", problem.c_str());
            }
        }
    }
    watchdog.Disarm();

    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    std::printf("fault sweep %s: %zu places, %zu runs, %zu faults fired, %.1f s\n", sweep.name, places.size(), runs,
                fired, seconds);
    for (const sim::CallPlace& place : places)
        std::printf("  %s\n", Describe(place).c_str());
    for (const std::string& finding : findings)
        ADD_FAILURE() << sweep.name << ", " << finding;
}

TEST(FaultSweep, EveryFallibleCallOfAnMMELifeFailsOnce)
{
    RunSweep(kMME);
}

TEST(FaultSweep, EveryFallibleCallOfAnASIOLifeFailsOnce)
{
    RunSweep(kASIO);
}

}  // namespace
}  // namespace zelaudiodevice::stress
