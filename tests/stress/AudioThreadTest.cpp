// The audio thread keeps its promises, on the whole library and the simulated machine: in steady
// state, with tracing off and the host's streams resampling and metering, the MME render and
// capture paths and the ASIO buffer switch allocate nothing; they go on while the main thread
// holds a device lock; and an MME output that waits for data, is suspended or is unplugged does
// not spin a core (nor allocate, while it waits or is suspended).
//
// AUDIO_THREAD_WINDOW_MS lengthens each measured window (a second by default) for a run by hand.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "AudioDevice.h"
#include "MultiAudioDevice.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "StressHost.h"
#include "win/mme/MMEAudioDevice.h"
#include "win/mme/Wave.h"
#include "zelasioloop/Loopback.h"
#include "zelaudiodevice/ChannelMap.h"

namespace zelaudiodevice::stress {
namespace {

namespace loopback = zelasio::loopback;

// The host's streams run at another rate than the devices (44.1 kHz for MME, 48 kHz for ASIO),
// so that they resample.
constexpr float kStreamRate = 32000.0f;
// Steady state: this long after the first recorded sound.
constexpr std::uint32_t kSettleMs = 1000;
constexpr std::uint32_t kStartDeadlineMs = 10000;
constexpr std::uint32_t kResumeDeadlineMs = 5000;
// Process calls that show the host's callback ran through a window.
constexpr std::uint64_t kMinCallsPerWindow = 10;
// A thread that spins uses a whole core; one that waits, a few percent of one.
constexpr double kMaxCoreShareOfAWaitingThread = 0.3;
// While a lock is held, an output whose render thread goes on never runs dry for long: less than
// this share of the hold. One that waits for the lock runs dry for all of it, less its latency.
constexpr double kMaxDryShareOfAHold = 0.25;
constexpr std::uint32_t kHoldMs = 600;
constexpr std::int32_t kSwitchesDuringAHold = 20;

std::uint32_t WindowMs()
{
    const char* text = std::getenv("AUDIO_THREAD_WINDOW_MS");
    const long value = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<std::uint32_t>(value) : 1000;
}

// A device's own lock and a wave device's thread, which only their classes may see.
struct DeviceInternals : AudioDevice {
    DeviceInternals() = delete;
    static boost::recursive_mutex& Lock(AudioDevice& device) { return device.*(&DeviceInternals::mDeviceLock); }
};
struct WaveInternals : MMEAudioDevice {
    WaveInternals() = delete;
    static DWORD Thread(AudioDevice* device)
    {
        auto* const mme = dynamic_cast<MMEAudioDevice*>(device);
        return mme == nullptr ? 0 : (mme->*(&WaveInternals::GetWave))().GetThreadID();
    }
};

AudioDevicePtr CurrentDevice()
{
    return AudioDevicePtr(dynamic_cast<AudioDevice*>(GetCurrentDevice().get()));
}

/// The current stacked device and its two sides.
struct StackedSides {
    AudioDevicePtr stacked;
    AudioDevicePtr output;
    AudioDevicePtr input;
};

StackedSides CurrentStackedSides()
{
    StackedSides sides;
    sides.stacked = CurrentDevice();
    if (auto* const stacked = dynamic_cast<MultiAudioDevice*>(sides.stacked.get())) {
        sides.output = stacked->GetOutputDevice();
        sides.input = stacked->GetInputDevice();
    }
    return sides;
}

/// CPU time (clock ticks) of every thread of the process, by thread id, with its name.
struct ThreadTimes {
    std::map<long, long> ticks;
    std::map<long, std::string> names;
};

ThreadTimes ReadThreadTimes()
{
    ThreadTimes times;
    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return times;
    while (const dirent* entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0)
            continue;
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;  // ended meanwhile
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // After the name: state, then fields 4 to 13, then utime and stime (fields 14 and 15).
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14)
                utime = std::strtol(field.c_str(), nullptr, 10);
            if (index == 15)
                stime = std::strtol(field.c_str(), nullptr, 10);
        }
        times.ticks[tid] = utime + stime;
        times.names[tid] = line.substr(open + 1, close - open - 1);
    }
    closedir(tasks);
    return times;
}

/// The thread that used the most CPU between two readings, as a share of one core over `ms`.
struct Busiest {
    long tid = 0;
    std::string name;
    double share = 0.0;
};

Busiest BusiestThread(const ThreadTimes& before, const ThreadTimes& after, std::uint32_t ms)
{
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    Busiest busiest;
    for (const auto& [tid, ticks] : after.ticks) {
        const auto found = before.ticks.find(tid);
        const long used = ticks - (found == before.ticks.end() ? 0 : found->second);
        const double share = static_cast<double>(used) / ticksPerSecond / (ms / 1000.0);
        if (share > busiest.share)
            busiest = {tid, after.names.at(tid), share};
    }
    return busiest;
}

std::string Describe(const Busiest& busiest)
{
    std::ostringstream out;
    out << "thread " << busiest.tid << " (" << busiest.name << ") used " << busiest.share * 100.0
        << "% of a core; the main thread is " << getpid();
    return out.str();
}

/// Plays until the callback runs, the recording holds sound and the streams resample, then a
/// little longer: the steady state.
void ReachSteadyState(StressHost& host)
{
    ToneStreams& tone = host.Tone();
    ASSERT_TRUE(tone.Attached());
    const bool records = GetCurrentDevice()->GetNumChannels(true) > 0;
    ASSERT_TRUE(host.PlayUntil(
        [&] { return tone.ProcessCalls() >= kMinCallsPerWindow && (!records || tone.RecordedFrames() > 0); },
        kStartDeadlineMs))
        << "the callback never ran, or never recorded anything";
    ASSERT_TRUE(GetCurrentDevice()->HasResamplingStreams()) << "the streams run at the device's rate";
    host.Play(kSettleMs);
    tone.TakeRecorded();
}

void ExpectCallbacksResume(StressHost& host)
{
    const std::uint64_t calls = host.Tone().ProcessCalls();
    EXPECT_TRUE(
        host.PlayUntil([&] { return host.Tone().ProcessCalls() >= calls + kMinCallsPerWindow; }, kResumeDeadlineMs))
        << "the callbacks did not come back";
}

/// Plays a window with these threads watched and expects none of them to allocate.
void ExpectNoAllocations(StressHost& host, const std::map<std::string, DWORD>& threads)
{
    std::vector<DWORD> ids;
    for (const auto& [name, id] : threads) {
        ASSERT_NE(id, 0u) << name << " not found";
        ids.push_back(id);
    }
    ids.resize(3, 0);
    const std::uint64_t callsBefore = host.Tone().ProcessCalls();
    AllocationWindow window({ids[0], ids[1], ids[2]});
    host.Play(WindowMs());
    window.Close();
    EXPECT_GE(host.Tone().ProcessCalls(), callsBefore + kMinCallsPerWindow) << "the callback hardly ran";
    for (const auto& [name, id] : threads) {
        std::cout << "[ measured ] " << name << ", " << WindowMs() << " ms, "
                  << host.Tone().ProcessCalls() - callsBefore << " callbacks: " << window.Of(id) << " allocations, and "
                  << window.OfTheMachine(id) << " of the machine\n";
        EXPECT_EQ(window.Of(id), 0u) << "the " << name << " allocated (and the machine " << window.OfTheMachine(id)
                                     << " times)\n"
                                     << window.FirstAllocation(id);
    }
}

class AudioThreadTest : public ::testing::Test {
protected:
    void TearDown() override { AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(0); }
};

// ---- Allocations ----------------------------------------------------------------------------

// A dropout is reported from the audio thread, which only starts the manager's dropout window
// there. This case runs first: what a path does only on its first use in the process shows here.
TEST_F(AudioThreadTest, MMEPathsReportADropoutWithoutAllocating)
{
    StressHost host(kStreamRate);
    ASSERT_EQ(host.RestoreSettings(kMMEDeviceClassIdentifier, {}), kNoError);
    ReachSteadyState(host);
    const StackedSides sides = CurrentStackedSides();
    ASSERT_TRUE(sides.output && sides.input) << "not a stacked MME pair";
    const DWORD render = WaveInternals::Thread(sides.output.get());
    const DWORD read = WaveInternals::Thread(sides.input.get());
    const long dropoutsBefore = host.Messages().Of(kDeviceDropout).ends;
    AllocationWindow window({render, read});
    {
        // The host's callback cannot run meanwhile, so the output runs short: the stimulus.
        const std::lock_guard<boost::recursive_mutex> lock(DeviceInternals::Lock(*sides.stacked));
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
    }
    ASSERT_TRUE(
        host.PlayUntil([&] { return host.Messages().Of(kDeviceDropout).ends > dropoutsBefore; }, kResumeDeadlineMs))
        << "no dropout reported";
    window.Close();
    EXPECT_EQ(window.Of(render), 0u) << "the render thread allocated\n" << window.FirstAllocation(render);
    EXPECT_EQ(window.Of(read), 0u) << "the read thread allocated\n" << window.FirstAllocation(read);
}

struct ResamplerCase {
    const char* name;
    unsigned long id;  // 0: the default
};

const ResamplerCase kResamplers[] = {{"default (sinc)", 0}, {"linear", kLinearResamplerID}};

TEST_F(AudioThreadTest, MMERenderAndCapturePathsAllocateNothing)
{
    for (const ResamplerCase& resampler : kResamplers) {
        SCOPED_TRACE(resampler.name);
        AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(resampler.id);
        StressHost host(kStreamRate);
        ASSERT_EQ(host.RestoreSettings(kMMEDeviceClassIdentifier, {}), kNoError);
        ReachSteadyState(host);
        const StackedSides sides = CurrentStackedSides();
        ASSERT_TRUE(sides.output && sides.input) << "not a stacked MME pair";
        ASSERT_TRUE(host.Tone().AudioThread() == WaveInternals::Thread(sides.output.get()) ||
                    host.Tone().AudioThread() == WaveInternals::Thread(sides.input.get()))
            << "the callback runs on neither wave's thread";
        ExpectNoAllocations(host, {{"render thread", WaveInternals::Thread(sides.output.get())},
                                   {"read thread", WaveInternals::Thread(sides.input.get())}});
    }
}

TEST_F(AudioThreadTest, AsioBufferSwitchAllocatesNothing)
{
    StressHost host(kStreamRate);
    ASSERT_EQ(host.RestoreSettings(kAsioDeviceClassIdentifier, {}), kNoError);
    ReachSteadyState(host);
    ExpectNoAllocations(host, {{"buffer switch", host.Tone().AudioThread()}});
}

// ---- The device lock --------------------------------------------------------------------------

/// A device whose lock the main thread holds, by name.
struct LockHold {
    const char* name;
    AudioDevice* device;
};

// While the main thread holds one of the stacked device's locks, the wave devices are kept fed:
// the output does not run dry and the input does not lose what it records for want of buffers.
// The hold is the stimulus, of a fixed length; an output that has nothing more to play stops
// itself meanwhile, which is no dry run.
TEST_F(AudioThreadTest, MMEPathsGoOnWhileTheMainThreadHoldsADeviceLock)
{
    StressHost host(kStreamRate);
    ASSERT_EQ(host.RestoreSettings(kMMEDeviceClassIdentifier, {}), kNoError);
    ReachSteadyState(host);
    const StackedSides sides = CurrentStackedSides();
    ASSERT_TRUE(sides.output && sides.input) << "not a stacked MME pair";
    const LockHold holds[] = {{"stacked device", sides.stacked.get()},
                              {"output device", sides.output.get()},
                              {"input device", sides.input.get()}};
    const double holdFrames = sides.output->GetSampleRate() * kHoldMs / 1000.0;
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold.name);
        const sim::SoundDeviceState outputBefore = sim::GetSoundDeviceState(host.Output());
        const sim::SoundDeviceState inputBefore = sim::GetSoundDeviceState(host.Input());
        {
            const std::lock_guard<boost::recursive_mutex> lock(DeviceInternals::Lock(*hold.device));
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        }
        const sim::SoundDeviceState outputAfter = sim::GetSoundDeviceState(host.Output());
        const sim::SoundDeviceState inputAfter = sim::GetSoundDeviceState(host.Input());
        std::cout << "[ measured ] " << hold.name << " lock held " << kHoldMs << " ms: output dry "
                  << outputAfter.underrunFrames - outputBefore.underrunFrames << " frames, input without buffers "
                  << inputAfter.overrunFrames - inputBefore.overrunFrames << " frames\n";
        EXPECT_LT(static_cast<double>(outputAfter.underrunFrames - outputBefore.underrunFrames),
                  kMaxDryShareOfAHold * holdFrames)
            << "the output ran dry while the lock was held";
        EXPECT_LT(static_cast<double>(inputAfter.overrunFrames - inputBefore.overrunFrames),
                  kMaxDryShareOfAHold * holdFrames)
            << "the input had no buffers while the lock was held";
        ExpectCallbacksResume(host);
    }
}

// The ASIO device is current inside a stacked device; either lock held, the driver's switches go on.
TEST_F(AudioThreadTest, AsioSwitchGoesOnWhileTheMainThreadHoldsADeviceLock)
{
    StressHost host(kStreamRate);
    ASSERT_EQ(host.RestoreSettings(kAsioDeviceClassIdentifier, {}), kNoError);
    ReachSteadyState(host);
    const StackedSides sides = CurrentStackedSides();
    ASSERT_TRUE(sides.output) << "no stacked ASIO device";
    const LockHold holds[] = {{"stacked device", sides.stacked.get()}, {"ASIO device", sides.output.get()}};
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold.name);
        {
            const std::lock_guard<boost::recursive_mutex> lock(DeviceInternals::Lock(*hold.device));
            EXPECT_TRUE(loopback::WaitForSwitches(loopback::kLoopbackName, kSwitchesDuringAHold, kStartDeadlineMs))
                << "the driver's switches stopped while the lock was held";
        }
        ExpectCallbacksResume(host);
    }
}

// ---- No busy loop -----------------------------------------------------------------------------

/// The MME output alone, as a host selects it, with the tone attached.
ErrorCode SelectOutputOnly(StressHost& host)
{
    host.Tone().Detach();
    DeviceInfoMap outputs;
    GetDeviceInfoMap(kMMEDeviceClassIdentifier, outputs, kOutputOnly);
    if (outputs.empty())
        return kNoDeviceAvailable;
    const ErrorCode result = SelectDevice(kMMEDeviceClassIdentifier, outputs.begin()->second.mUID, true);
    host.Messages().TakeDeviceChange();
    host.Tone().Attach();
    return result;
}

/// A host that keeps a stream and a callback on the device and writes nothing.
class SilentHost {
public:
    explicit SilentHost(AudioDevice& device) : mDevice(&device)
    {
        mStream = device.CreateStream(false, ChannelMap::CreateDefaultChannelMap(1), kStreamRate);
        device.SetIOCallback([](std::uint64_t, bool, bool) {});
    }
    ~SilentHost()
    {
        mDevice->SetIOCallback(IOCallback());
        if (mStream)
            mDevice->DestroyStream(mStream);
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

private:
    AudioDevicePtr mDevice;
    AudioDeviceStreamPtr mStream;
};

struct Idle {
    const char* name;
    // Brings the output into the state; false when it could not.
    bool (*enter)(StressHost& host, AudioDevice& output, std::optional<SilentHost>& silent);
    // A state the output stays in, whose render passes allocate nothing either; an unplugged
    // device is reported once, which may.
    bool steady = true;
};

const Idle kIdleStates[] = {
    {"waiting for data",
     [](StressHost& host, AudioDevice& output, std::optional<SilentHost>& silent) {
         // The host's streams stay and nothing is written: the output stops and waits for data.
         host.Tone().Detach();
         silent.emplace(output);
         return host.PlayUntil([&] { return sim::GetSoundDeviceState(host.Output()).paused; }, kStartDeadlineMs);
     }},
    {"suspended",
     [](StressHost& host, AudioDevice& output, std::optional<SilentHost>&) {
         output.SetIOSuspended(true);
         return sim::GetSoundDeviceState(host.Output()).paused;
     }},
    {"unplugged",
     [](StressHost& host, AudioDevice&, std::optional<SilentHost>&) { return sim::UnplugSoundDevice(host.Output()); },
     false},
};

TEST_F(AudioThreadTest, AnIdleMMEOutputDoesNotSpin)
{
    for (const Idle& idle : kIdleStates) {
        SCOPED_TRACE(idle.name);
        StressHost host(kStreamRate);
        ASSERT_EQ(SelectOutputOnly(host), kNoError);
        ReachSteadyState(host);
        const AudioDevicePtr output = CurrentDevice();
        const DWORD render = WaveInternals::Thread(output.get());
        ASSERT_NE(render, 0u) << "not an MME output";
        std::optional<SilentHost> silent;
        ASSERT_TRUE(idle.enter(host, *output, silent));
        const ThreadTimes before = ReadThreadTimes();
        ASSERT_FALSE(before.ticks.empty()) << "no thread times under /proc/self/task";
        AllocationWindow window({idle.steady ? render : 0});
        host.Play(WindowMs());
        window.Close();
        const Busiest busiest = BusiestThread(before, ReadThreadTimes(), WindowMs());
        std::cout << "[ measured ] " << idle.name << ", " << WindowMs() << " ms: busiest " << Describe(busiest)
                  << "; render thread " << window.Of(render) << " allocations\n";
        EXPECT_LT(busiest.share, kMaxCoreShareOfAWaitingThread) << Describe(busiest);
        if (idle.steady) {
            EXPECT_EQ(window.Of(render), 0u) << "the render thread allocated\n" << window.FirstAllocation(render);
        }
    }
}

}  // namespace
}  // namespace zelaudiodevice::stress
