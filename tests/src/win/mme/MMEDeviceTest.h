#pragma once

// The simulated machine as the MME device tests use it: devices described in a line, a stepped
// sound clock, a host that plays or records through a stream, and the trace collected.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TraceAndWait.h"

#include "win/mme/MMEInputDevice.h"
#include "win/mme/MMEOutputDevice.h"
#include "zelcore/Debug.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::test {

namespace sim = zelwin32::sim;

inline constexpr double kToneFrequency = 440.0;
inline constexpr double kToneAmplitude = 0.2;
inline constexpr double kPi = 3.14159265358979323846;
// What the devices trace, for TraceCapture.
inline constexpr char kDeviceTrace[] = "zelaudiodevice:6,Dropout:6";

/// What a wave device opens: one sample width (1-3 bytes PCM, 4 with `isFloat` for float), with
/// 1 to `maxChannels` channels.
inline std::vector<sim::SoundFormatRange> OnlyFormat(WORD bytes, bool isFloat, WORD maxChannels = 8)
{
    sim::SoundFormatRange range;
    range.minBytes = bytes;
    range.maxBytes = bytes;
    range.isFloat = isFloat;
    range.maxChannels = maxChannels;
    return {range};
}

/// Every message a device sends, in order. Any thread.
class MessageLog {
public:
    struct Message {
        AudioDevice::MessageWhat what;
        AudioDevice::MessageType type;
        long value;
    };
    void Attach(AudioDevice& device)
    {
        device.SetMessageCallback(
            [this](const AudioDevicePtr&, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value) {
                const std::lock_guard<std::mutex> lock(mLock);
                mMessages.push_back({what, type, value});
            });
    }
    long Count(AudioDevice::MessageType type, long value) const
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return static_cast<long>(std::count_if(mMessages.begin(), mMessages.end(), [&](const Message& message) {
            return message.what == AudioDevice::kRequestMessage && message.type == type && message.value == value;
        }));
    }

private:
    mutable std::mutex mLock;
    std::vector<Message> mMessages;
};

/// A host on one stream of a device: from the device's I/O callback it writes a 440 Hz tone at
/// 0.2, phase-continuous, on every channel of an output stream (as much as fits, one block at a
/// time), while `feed` is on. Counts its calls.
class ToneHost {
public:
    ToneHost(AudioDevice& device, long channels) : ToneHost(device, ChannelMap::CreateDefaultChannelMap(channels)) {}
    ToneHost(AudioDevice& device, const ChannelMap& map) : mDevice(device), mChannels(map.GetNumberOfChannels())
    {
        mStream = device.CreateStream(false, map, 0.0f);
        device.SetIOCallback([this](std::uint64_t, bool priming, bool process) { OnIO(priming, process); });
    }
    ~ToneHost()
    {
        mDevice.SetIOCallback(IOCallback());
        if (mStream)
            mDevice.DestroyStream(mStream);
    }
    ToneHost(const ToneHost&) = delete;
    ToneHost& operator=(const ToneHost&) = delete;

    const AudioDeviceStreamPtr& Stream() const { return mStream; }

    std::atomic<bool> feed{true};
    std::atomic<bool> feedOnlyOnce{false};  // one block in the first priming call, then nothing
    std::atomic<long> calls{0};
    std::atomic<long> primingCalls{0};

private:
    void OnIO(bool priming, bool process)
    {
        ++calls;
        if (priming)
            ++primingCalls;
        if (!process || !feed)
            return;
        if (feedOnlyOnce)
            feed = false;
        const long frames = std::min(mDevice.GetIOBlockSize(), mStream->GetWritableFrames());
        if (frames < 1)
            return;
        std::vector<std::vector<float>> lanes(static_cast<std::size_t>(mChannels),
                                              std::vector<float>(static_cast<std::size_t>(frames)));
        const double step = 2.0 * kPi * kToneFrequency / static_cast<double>(mDevice.GetSampleRate());
        for (long i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(kToneAmplitude * std::sin(step * static_cast<double>(mFrame + i)));
            for (auto& lane : lanes)
                lane[static_cast<std::size_t>(i)] = sample;
        }
        mFrame += frames;
        std::vector<float*> pointers;
        for (auto& lane : lanes)
            pointers.push_back(lane.data());
        mStream->WriteAudio(pointers.data(), mChannels, frames);
    }

    AudioDevice& mDevice;
    long mChannels;
    AudioDeviceStreamPtr mStream;
    std::int64_t mFrame = 0;  // the device's audio thread
};

/// A device whose lock a test can hold from another thread.
template <class Device>
class LockableDevice : public Device {
public:
    using Device::Device;

    /// Holds the device lock on a thread of its own until the answer is destroyed.
    std::shared_ptr<void> HoldLockElsewhere()
    {
        auto held = std::make_shared<std::atomic<int>>(0);
        auto holder = std::make_shared<std::thread>([this, held] {
            const std::lock_guard<boost::recursive_mutex> lock(this->mDeviceLock);
            held->store(1);
            while (held->load() != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (held->load() != 1)
            std::this_thread::yield();
        return std::shared_ptr<void>(nullptr, [held, holder](void*) {
            held->store(2);
            holder->join();
        });
    }
};

/// A machine of the test's devices with a stepped sound clock; emptied again at the end.
class MMEMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::RemoveAllSoundDevices();
        sim::ClearFaults();
        sim::SetSoundClockStepped(true);
        FillMMEIOBlockSizes();
    }

    void TearDown() override
    {
        sim::ClearFaults();
        sim::SetSoundClockStepped(false);
        sim::RemoveAllSoundDevices();
        AudioDevice::SetTestToneEnabled(false);
    }

    static sim::SoundDeviceId
    AddDevice(sim::SoundDirection direction,
              std::vector<sim::SoundFormatRange> formats = sim::SoundDeviceDescription{}.formats)
    {
        sim::SoundDeviceDescription description;
        description.direction = direction;
        description.formats = std::move(formats);
        return sim::AddSoundDevice(description);
    }

    /// The class's entry for a device, listing `channels` channels of its direction.
    static MMEDeviceInfo EntryFor(sim::SoundDeviceId id, long channels)
    {
        const std::optional<sim::SoundDeviceView> view = sim::GetSoundDevice(id);
        MMEDeviceInfo entry;
        if (!view)
            return entry;
        entry.mName = view->name;
        entry.mUID = view->endpointGuid;
        (view->direction == sim::SoundDirection::Input ? entry.mNumInputs : entry.mNumOutputs) = channels;
        entry.mWaveDeviceID = view->waveNumber;
        entry.mInterfaceName = view->interfacePath;
        entry.mSampleRates = {44100.0f, 48000.0f};
        entry.mIOBlockSizes = kMMEIOBlockSizes;
        return entry;
    }

    template <class Device>
    static boost::intrusive_ptr<Device> Make(const MMEDeviceInfo& entry, double latency = 200.0, float rate = 48000.0f)
    {
        return boost::intrusive_ptr<Device>(new Device(entry, latency, 512, rate));
    }

    /// The number of wave buffers of an open device.
    static long BuffersOf(AudioDevice& device, bool isInput)
    {
        return device.GetLatency(isInput) / device.GetIOBlockSize();
    }
};

}  // namespace zelaudiodevice::test
