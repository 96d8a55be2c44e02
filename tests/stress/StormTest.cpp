// A storm of machine changes while the tone plays: devices plugged, unplugged, renamed and
// reformatted, remote sessions entered and left, the ASIO driver reset, devices selected, group
// changes, streams made and destroyed, resamplers changed, in a seeded random order with the
// event loop turning between them. The library's begin and end messages stay balanced whenever
// the loop has been idle long enough, and once the machine is calm again and the host restores
// its settings, the tone is clean.
//
// ZEL_STORM_SEED sets the seed (printed at the start and with every failure), ZEL_STORM_EVENTS
// the number of events (100 by default; the long run by hand takes 10000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "StressHost.h"
#include "ToneJudge.h"
#include "Watchdog.h"
#include "zelasioloop/Loopback.h"
#include "zelcore/Console.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::stress {
namespace {

namespace loopback = zelasio::loopback;
using test::ExpectCleanTone;
using zelcore::utility::NumberToString;

constexpr long kDefaultEvents = 100;
// The tone's streams run at this rate, so that they resample on a device at another.
constexpr float kStreamRate = 48000.0f;
constexpr std::uint32_t kMaxTurnMs = 30;
// On average once in this many events the storm lets the loop go idle and counts the messages.
constexpr std::uint32_t kIdleCheckEvery = 40;
// Long enough for the device list to settle (2000 ms after its last report) under a sanitizer.
constexpr std::uint32_t kIdleDeadlineMs = 30000;
// An event that takes this long has hung.
constexpr auto kHangAfter = std::chrono::seconds(120);
constexpr std::size_t kRecentEvents = 12;
constexpr long kProgressEvery = 1000;
constexpr double kJudgedSeconds = 1.5;
constexpr std::uint32_t kToneDeadlineMs = 20000;
// A sanitizer's build on a busy machine is now and then late for a block; other builds are not
// given a second window.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kToneRetries = 2;
#else
constexpr int kToneRetries = 0;
#endif
constexpr std::uint32_t kDropoutReportMs = 2000;
constexpr long kChurnStreamsMax = 3;
constexpr std::uint32_t kChurnPlayMs = 40;

const std::u16string kNames[] = {
    u"Lautsprecher (Simuliertes Gerät)",
    u"A device name much longer than the thirty-one units of the caps",
    u"Kopfhörer 🎧",
    u"",
};
const DWORD kEngineRates[] = {22050, 44100, 48000, 96000};
const WORD kEngineChannels[] = {1, 2, 6};
const float kRates[] = {1000.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 250000.0f};
const long kBlockSizes[] = {8, 16, 100, 256, 512, 1024, 4096, 8192, 10000};
const float kStreamRates[] = {0.0f, 8000.0f, 44100.0f, 48000.0f, 96000.0f};
const double kAsioRates[] = {0.0, 44100.0, 48000.0, 96000.0};
const std::int32_t kAsioBlocks[] = {0, 64, 256, 512};
const std::int32_t kAsioSelectors[] = {kAsioResetRequest, kAsioLatenciesChanged, 0};
constexpr int kResamplerChoices = 5;  // one past the last, which selects nothing
// The library's default converter, the good sinc, is the second in the console's list.
constexpr int kDefaultResamplerChoice = 2;
// CI repeats one sequence; ZEL_STORM_SEED explores others.
constexpr std::uint32_t kDefaultSeed = 1;

std::uint32_t ReadSeed()
{
    if (const char* text = std::getenv("ZEL_STORM_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return kDefaultSeed;
}

long ReadEvents()
{
    if (const char* text = std::getenv("ZEL_STORM_EVENTS"))
        return std::max(std::strtol(text, nullptr, 10), 0L);
    return kDefaultEvents;
}

/// One device of the machine as the storm found it, to make the machine calm again.
struct KnownDevice {
    sim::SoundDeviceId id;
    std::u16string name;
    DWORD engineRate;
    WORD engineChannels;
};

class Storm {
public:
    Storm(StressHost& host, std::uint32_t seed, Watchdog& watchdog) : mHost(host), mSequence(seed), mWatchdog(watchdog)
    {
    }

    /// The machine's devices, a second output and input added, and the host's stored settings.
    void Prepare()
    {
        sim::SoundDeviceDescription headphones;
        headphones.name = u"Headphones (Simulated USB Device)";
        sim::SoundDeviceDescription microphone;
        microphone.direction = sim::SoundDirection::Input;
        microphone.name = u"Microphone (Simulated USB Device)";
        microphone.engineRate = 44100;
        sim::AddSoundDevice(headphones);
        sim::AddSoundDevice(microphone);
        for (const sim::SoundDeviceView& device : sim::GetSoundMachine().devices)
            mDevices.push_back({device.id, device.name, device.engineRate, device.engineChannels});
        ASSERT_EQ(mHost.RestoreSettings(kMMEDeviceClassIdentifier, {}), kNoError);
        mSettings = GetIOSettings();
        mSeenSettings.push_back(mSettings);
        ExpectIdleAndBalanced("before the storm");
    }

    void Run(long events)
    {
        for (long event = 0; event < events && !::testing::Test::HasFatalFailure(); ++event) {
            RunOne();
            mHost.Play(Next(kMaxTurnMs + 1));
            if (Next(kIdleCheckEvery) == 0 && !mGroup)
                ExpectIdleAndBalanced("during the storm");
            if ((event + 1) % kProgressEvery == 0) {
                std::printf("storm: %ld events\n", event + 1);
                std::fflush(stdout);
            }
        }
    }

    /// Everything back as it was before the storm, and the loop idle.
    void Calm()
    {
        mWatchdog.Progress("calm");
        mGroup.reset();
        if (mRemote)
            sim::LeaveRemoteSession();
        for (const KnownDevice& device : mDevices) {
            sim::PlugSoundDevice(device.id);
            sim::RenameSoundDevice(device.id, device.name);
            sim::SetSoundEngineFormat(device.id, device.engineRate, device.engineChannels);
        }
        sim::SetPreferredSoundDevice(mHost.Output());
        sim::SetPreferredSoundDevice(mHost.Input());
        loopback::Configure(loopback::kLoopbackName, loopback::Config());
        // The converter is the host's choice too: the best sinc costs more than a sanitizer's build
        // of the audio path can always give.
        SelectResampler(kDefaultResamplerChoice);
        ExpectIdleAndBalanced("once calm");
    }

    /// The host restores its settings: the tone plays and is recorded clean. A sanitizer's build on
    /// a busy machine is now and then late for a block, which the library rightly reports as a
    /// dropout: there, a window in which the tone was not clean and the library reported nothing
    /// but dropouts is played and judged again, at most kToneRetries times. A fault of the library
    /// shows again, or with other messages.
    void ExpectCleanToneAfterRestoring()
    {
        mWatchdog.Progress("the settings restored");
        ASSERT_EQ(mHost.RestoreSettings(kMMEDeviceClassIdentifier, mSettings), kNoError);
        ASSERT_TRUE(mHost.Tone().Attached());
        const double deviceRate = GetCurrentDevice()->GetSampleRate();
        const test::ToneExpectation expectation{.settleSeconds = 0.2, .minSeconds = 1.0};
        for (int retries = 0;; ++retries) {
            mHost.TakePlayed();
            mHost.Tone().TakeRecorded();
            const std::vector<long> endsBefore = EndsByType();
            const std::uint64_t underrunBefore = sim::GetSoundDeviceState(mHost.Output()).underrunFrames;
            ASSERT_TRUE(mHost.PlayUntil(
                [&] {
                    return sim::WaitForSoundFrames(mHost.Output(),
                                                   static_cast<std::uint64_t>(kJudgedSeconds * deviceRate), 0) &&
                           mHost.Tone().RecordedFrames() >= static_cast<std::uint64_t>(kJudgedSeconds * kStreamRate);
                },
                kToneDeadlineMs));
            const std::vector<float> played = mHost.TakePlayed();
            const std::vector<float> recorded = mHost.Tone().TakeRecorded();
            const test::ToneVerdict playedVerdict =
                test::JudgeTone(played, mHost.PlayedRate(), kToneFrequency, expectation);
            const test::ToneVerdict recordedVerdict =
                test::JudgeTone(recorded, kStreamRate, kToneFrequency, expectation);
            const bool clean = playedVerdict.Clean() && recordedVerdict.Clean();
            // The library reports dropouts once its dropout window has passed, after the tone.
            if (!clean)
                mHost.PlayUntil([&] { return EndsByType()[kDeviceDropout] != endsBefore[kDeviceDropout]; },
                                kDropoutReportMs);
            const std::vector<long> endsAfter = EndsByType();
            if (!clean && retries < kToneRetries && OnlyDropoutsBetween(endsBefore, endsAfter)) {
                std::printf("storm: the tone dropped out with only a dropout reported; judged again (%s; %s)\n",
                            playedVerdict.Describe().c_str(), recordedVerdict.Describe().c_str());
                std::fflush(stdout);
                continue;
            }
            // What happened meanwhile tells a fault of the library from a machine too busy to keep up.
            SCOPED_TRACE("messages by type before the tone:" + Joined(endsBefore) + ", after:" + Joined(endsAfter) +
                         "; the output ran dry for " +
                         std::to_string(sim::GetSoundDeviceState(mHost.Output()).underrunFrames - underrunBefore) +
                         " frames; judged again " + std::to_string(retries) + " times");
            ExpectCleanTone(played, mHost.PlayedRate(), kToneFrequency, expectation);
            ExpectCleanTone(recorded, kStreamRate, kToneFrequency, expectation);
            break;
        }
        ExpectIdleAndBalanced("after the tone");
    }

    /// How often each event ran and how often the loop went idle, for the closing line.
    std::string Summary() const
    {
        std::ostringstream text;
        for (std::size_t i = 0; i < kEventCount; ++i)
            text << kEvents[i].name << " " << mRuns[i] << ", ";
        text << "idle " << mIdleChecks << "; messages by type:" << Joined(EndsByType());
        return text.str();
    }

    /// The ends heard so far of every message type, in the order of the types.
    std::vector<long> EndsByType() const
    {
        std::vector<long> ends;
        for (int type = kGroupChange; type <= kDeviceStringMessage; ++type)
            ends.push_back(mHost.Messages().Of(static_cast<MessageType>(type)).ends);
        return ends;
    }

    static std::string Joined(const std::vector<long>& counts)
    {
        std::string text;
        for (const long count : counts)
            text += " " + std::to_string(count);
        return text;
    }

    /// Whether some dropout window and no message of another type ended between the two counts.
    static bool OnlyDropoutsBetween(const std::vector<long>& before, const std::vector<long>& after)
    {
        bool dropouts = false;
        for (std::size_t type = 0; type < before.size(); ++type) {
            if (after[type] == before[type])
                continue;
            if (static_cast<int>(type) != kDeviceDropout)
                return false;
            dropouts = true;
        }
        return dropouts;
    }

    std::string Recent() const
    {
        std::string text;
        for (const std::string& event : mRecent)
            text += "\n  " + event;
        return text;
    }

private:
    struct Event {
        const char* name;
        int weight;
        void (Storm::*run)();
    };
    static constexpr std::size_t kEventCount = 14;
    static const Event kEvents[kEventCount];

    // The seed's sequence gives the events, the turns between them and every event's own seed, so
    // that the events come in the same order whatever the machine did; within an event the
    // choices may depend on what the machine lists.
    std::uint32_t Next(std::uint32_t count)
    {
        return std::uniform_int_distribution<std::uint32_t>(0, count - 1)(mSequence);
    }
    std::uint32_t Pick(std::uint32_t count)
    {
        return std::uniform_int_distribution<std::uint32_t>(0, count - 1)(mRandom);
    }
    template <class T, std::size_t N>
    const T& PickOf(const T (&table)[N])
    {
        return table[Pick(N)];
    }
    bool Coin() { return Pick(2) == 0; }

    void RunOne();

    void Remember(std::string event)
    {
        mRecent.push_back(std::move(event));
        if (mRecent.size() > kRecentEvents)
            mRecent.pop_front();
    }

    void Note(const std::string& detail) { mDetail += " " + detail; }

    /// Turns the loop until every scope has ended, then expects every begin to have had its end.
    void ExpectIdleAndBalanced(const char* when)
    {
        SCOPED_TRACE(when);
        mWatchdog.Progress(when);
        ++mIdleChecks;
        const bool idle = mHost.PlayUntil(
            [this] { return sim::PendingNotifications() == 0 && mHost.Messages().OpenScopes() == 0; }, kIdleDeadlineMs);
        EXPECT_TRUE(idle) << OpenScopes() << Recent();
        EXPECT_TRUE(mHost.Messages().Balanced()) << OpenScopes() << Recent();
    }

    std::string OpenScopes() const
    {
        std::ostringstream text;
        text << mHost.Messages().OpenScopes() << " scopes open:";
        for (int type = kGroupChange; type <= kDeviceStringMessage; ++type) {
            const MessageTally::Counts counts = mHost.Messages().Of(static_cast<MessageType>(type));
            if (counts.begins != counts.ends)
                text << " type " << type << " " << counts.begins << " begins, " << counts.ends << " ends;";
        }
        return text.str();
    }

    const KnownDevice& AnyDevice() { return mDevices[Pick(static_cast<std::uint32_t>(mDevices.size()))]; }

    void Unplug()
    {
        const KnownDevice& device = AnyDevice();
        Note(std::to_string(device.id));
        sim::UnplugSoundDevice(device.id);
    }

    void Plug()
    {
        const KnownDevice& device = AnyDevice();
        Note(std::to_string(device.id));
        sim::PlugSoundDevice(device.id);
    }

    void Rename()
    {
        const KnownDevice& device = AnyDevice();
        const std::u16string& name = Pick(3) == 0 ? device.name : PickOf(kNames);
        Note(std::to_string(device.id) + " to \"" + zelcore::utility::UTF16to8(name) + "\"");
        sim::RenameSoundDevice(device.id, name);
    }

    void Reformat()
    {
        const KnownDevice& device = AnyDevice();
        const DWORD rate = PickOf(kEngineRates);
        const WORD channels = PickOf(kEngineChannels);
        Note(std::to_string(device.id) + " " + std::to_string(rate) + " Hz " + std::to_string(channels) + " ch");
        sim::SetSoundEngineFormat(device.id, rate, channels);
    }

    void Remote()
    {
        mRemote = !mRemote;
        Note(mRemote ? "entered" : "left");
        if (mRemote)
            sim::EnterRemoteSession();
        else
            sim::LeaveRemoteSession();
    }

    void ResetAsio()
    {
        loopback::Reset reset;
        reset.selector = PickOf(kAsioSelectors);
        reset.sampleRate = PickOf(kAsioRates);
        reset.preferredBlockSize = PickOf(kAsioBlocks);
        reset.repeat = static_cast<std::int32_t>(1 + Pick(3));
        Note(std::to_string(reset.selector) + " " + std::to_string(reset.sampleRate) + " Hz " +
             std::to_string(reset.preferredBlockSize) + " x" + std::to_string(reset.repeat));
        loopback::ScheduleReset(loopback::kLoopbackName, reset);
    }

    unsigned long AnyClass() { return Coin() ? kMMEDeviceClassIdentifier : kAsioDeviceClassIdentifier; }

    /// A listed device of the class and direction; false when none is listed.
    bool AnyListed(unsigned long classID, InputOutputType filter, DeviceInfo& found)
    {
        DeviceInfoMap devices;
        if (GetDeviceInfoMap(classID, devices, filter) <= 0 || devices.empty())
            return false;
        auto at = devices.begin();
        std::advance(at, Pick(static_cast<std::uint32_t>(devices.size())));
        found = at->second;
        return true;
    }

    void Select()
    {
        const unsigned long classID = AnyClass();
        DeviceInfo output;
        if (!AnyListed(classID, kOutputOnly, output))
            return Note("nothing listed");
        const bool force = Coin();
        Note(zelcore::utility::UTF16to8(output.mName) + (force ? " forced" : ""));
        Note("answered " + std::to_string(SelectDevice(classID, output.mUID, force)));
    }

    void SelectPair()
    {
        const unsigned long classID = AnyClass();
        DeviceInfo input;
        DeviceInfo output;
        if (!AnyListed(classID, kInputOnly, input) || !AnyListed(classID, kOutputOnly, output))
            return Note("nothing listed");
        const bool inputIsMaster = Coin();
        Note(zelcore::utility::UTF16to8(input.mName) + " + " + zelcore::utility::UTF16to8(output.mName));
        ErrorCode result;
        if (Coin()) {
            const long block = PickOf(kBlockSizes);
            const float rate = PickOf(kRates);
            Note(std::to_string(block) + " frames " + std::to_string(rate) + " Hz");
            result = SelectMultiDevice(classID, input.mUID, output.mUID, inputIsMaster, input.mName, output.mName,
                                       block, rate);
        } else {
            result = SelectMultiDevice(classID, input.mUID, output.mUID, inputIsMaster, input.mName, output.mName);
        }
        Note("answered " + std::to_string(result));
    }

    void Restore()
    {
        if (Pick(3) == 0)
            mSeenSettings.push_back(GetIOSettings());
        const unsigned long classID = AnyClass();
        const String settings =
            Pick(4) == 0 ? String() : mSeenSettings[Pick(static_cast<std::uint32_t>(mSeenSettings.size()))];
        Note(std::string(classID == kMMEDeviceClassIdentifier ? "mme" : "asio") + (settings.empty() ? " empty" : ""));
        Note("answered " + std::to_string(mHost.RestoreSettings(classID, settings)));
    }

    /// The rate and the block size change only where a host may change them: with no scope open,
    /// or inside a group change of its own.
    bool MayChangeTheGroup()
    {
        if (mGroup || mHost.Messages().OpenScopes() == 0)
            return true;
        Note("skipped: a scope is open");
        return false;
    }

    void ChangeRate()
    {
        if (!MayChangeTheGroup())
            return;
        const float rate = PickOf(kRates);
        Note(std::to_string(rate) + " Hz answered " + std::to_string(SetSampleRate(rate)));
    }

    void ChangeBlockSize()
    {
        if (!MayChangeTheGroup())
            return;
        const long frames = PickOf(kBlockSizes);
        Note(std::to_string(frames) + " frames answered " + std::to_string(SetIOBlockSize(frames)));
    }

    void Group()
    {
        if (mGroup) {
            Note("ended");
            mGroup.reset();
        } else if (mHost.Messages().OpenScopes() == 0) {
            Note("begun");
            mGroup = new ScSignalBeginEnd(kGroupChange);
            if (Coin())
                mGroup->SignalSuccess(0, String());
        } else {
            Note("skipped: a scope is open");
        }
    }

    void ChurnStreams()
    {
        const AudioDeviceAccessorPtr device = GetCurrentDevice();
        std::vector<AudioDeviceStreamPtr> streams;
        const long count = 1 + static_cast<long>(Pick(kChurnStreamsMax));
        for (long i = 0; i < count; ++i) {
            const bool isInput = Coin();
            const long channels = 1 + static_cast<long>(Pick(2));
            const float rate = PickOf(kStreamRates);
            Note(std::string(isInput ? "in" : "out") + " " + std::to_string(channels) + " ch " + std::to_string(rate));
            if (AudioDeviceStreamPtr stream =
                    device->CreateStream(isInput, ChannelMap::CreateDefaultChannelMap(channels), rate))
                streams.push_back(stream);
        }
        mHost.Play(Pick(kChurnPlayMs + 1));
        for (const AudioDeviceStreamPtr& stream : streams)
            device->DestroyStream(stream);
    }

    void ChangeResampler()
    {
        const int choice = static_cast<int>(Pick(kResamplerChoices + 1));
        Note(std::to_string(choice));
        SelectResampler(choice);
    }

    static void SelectResampler(int choice)
    {
        std::wostringstream output;
        zelcore::console::CommandRegistry::Get().Execute(u"zelaudiodevice.SetResampler " + NumberToString(choice),
                                                         output);
    }

    StressHost& mHost;
    std::mt19937 mSequence;
    std::mt19937 mRandom;  // the event's own
    Watchdog& mWatchdog;
    std::vector<KnownDevice> mDevices;
    String mSettings;
    std::vector<String> mSeenSettings;
    boost::intrusive_ptr<ScSignalBeginEnd> mGroup;
    bool mRemote = false;
    std::deque<std::string> mRecent;
    std::string mDetail;
    std::vector<long> mRuns = std::vector<long>(kEventCount);
    long mIdleChecks = 0;
};

const Storm::Event Storm::kEvents[Storm::kEventCount] = {
    {"unplug", 6, &Storm::Unplug},
    {"plug", 6, &Storm::Plug},
    {"rename", 3, &Storm::Rename},
    {"reformat", 3, &Storm::Reformat},
    {"remote session", 2, &Storm::Remote},
    {"ASIO reset", 4, &Storm::ResetAsio},
    {"select", 4, &Storm::Select},
    {"select pair", 4, &Storm::SelectPair},
    {"restore settings", 3, &Storm::Restore},
    {"rate", 3, &Storm::ChangeRate},
    {"block size", 3, &Storm::ChangeBlockSize},
    {"group", 3, &Storm::Group},
    {"stream churn", 6, &Storm::ChurnStreams},
    {"resampler", 2, &Storm::ChangeResampler},
};

void Storm::RunOne()
{
    int total = 0;
    for (const Event& event : kEvents)
        total += event.weight;
    int at = static_cast<int>(Next(static_cast<std::uint32_t>(total)));
    mRandom.seed(mSequence());
    for (const Event& event : kEvents) {
        if ((at -= event.weight) < 0) {
            ++mRuns[static_cast<std::size_t>(&event - kEvents)];
            mWatchdog.Progress(event.name);
            mDetail.clear();
            (this->*event.run)();
            Remember(std::string(event.name) + mDetail);
            return;
        }
    }
}

TEST(Storm, MessagesStayBalancedAndTheToneIsCleanOnceCalm)
{
    const std::uint32_t seed = ReadSeed();
    const long events = ReadEvents();
    std::printf("storm seed %u (ZEL_STORM_SEED), %ld events (ZEL_STORM_EVENTS)\n", seed, events);
    std::fflush(stdout);
    SCOPED_TRACE("storm seed " + std::to_string(seed));

    Watchdog watchdog(kHangAfter, [seed](const std::string& event) {
        std::fprintf(stderr, "storm seed %u: no progress for %lld s in %s: hung\n", seed,
                     static_cast<long long>(kHangAfter.count()), event.c_str());
    });
    watchdog.Progress("the start");
    StressHost host(kStreamRate);
    ASSERT_TRUE(host.ComInitialized());
    Storm storm(host, seed, watchdog);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(storm.Prepare());
    storm.Run(events);
    storm.Calm();
    storm.ExpectCleanToneAfterRestoring();
    std::printf("storm seed %u: %ld events in %.1f s\n%s\n", seed, events,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                storm.Summary().c_str());
}

}  // namespace
}  // namespace zelaudiodevice::stress
