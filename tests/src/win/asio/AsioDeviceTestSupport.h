#pragma once

// The ASIO device on the simulated machine's loopback driver, without its class: the fixture
// loads the driver as the class would and makes a device for it; a host writes and reads the
// device's streams between the steps of the driver's clock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TraceAndWait.h"

#include "win/asio/AsioAudioDevice.h"
#include "zelasio/AsioHost.h"
#include "zelasioloop/Loopback.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelcore/Debug.h"

namespace zelaudiodevice::test {

namespace loopback = zelasio::loopback;
using zelcore::utility::String;

inline const std::string kDriver = loopback::kLoopbackName;
// What the device traces, for TraceCapture.
inline constexpr char kDeviceTrace[] = "AsioAudioDevice:5,Dropout:6";

/// The device with its suspension in view.
class ViewedAsioDevice : public AsioAudioDevice {
public:
    using AsioAudioDevice::AsioAudioDevice;
    bool IsIOSuspended() const { return mIOSuspended.load(); }
};
using ViewedAsioDevicePtr = boost::intrusive_ptr<ViewedAsioDevice>;

/// What the device reported to its class after a reset.
struct DriverChanges {
    std::mutex lock;
    std::vector<std::pair<float, std::int32_t>> changes;
    void Add(float rate, std::int32_t size)
    {
        const std::lock_guard<std::mutex> guard(lock);
        changes.emplace_back(rate, size);
    }
    std::size_t Count()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return changes.size();
    }
};

/// The device's requests to the manager and other messages, in order. Any thread.
class RequestLog {
public:
    void Attach(AudioDevice& device)
    {
        device.SetMessageCallback(
            [this](const AudioDevicePtr&, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value) {
                if (what != AudioDevice::kRequestMessage)
                    return;
                const std::lock_guard<std::mutex> guard(mLock);
                mRequests.emplace_back(type, value);
            });
    }
    long Count(AudioDevice::MessageType type, long value) const
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return static_cast<long>(std::count(mRequests.begin(), mRequests.end(), std::make_pair(type, value)));
    }

private:
    mutable std::mutex mLock;
    std::vector<std::pair<AudioDevice::MessageType, long>> mRequests;
};

/// The loopback driver installed alone, with a stepped clock unless a test says otherwise, and
/// a loader installed as the class installs its own.
class AsioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loopback::UseDefaultDrivers();
        mConfig.steppedClock = true;
        loopback::Configure(kDriver, mConfig);
        mLoader = std::make_unique<AsioDrivers>();
        SetAsioDrivers(mLoader.get());
    }

    void TearDown() override
    {
        mDevice.reset();
        ASIOStop();
        if (mLoader)
            mLoader->RemoveCurrentDriver();
        SetAsioDrivers(nullptr);
        mLoader.reset();
        const loopback::Stats stats = loopback::GetStats(kDriver);
        EXPECT_EQ(stats.liveDrivers, 0);
        EXPECT_EQ(stats.switchesWhileStopped, 0u);
        EXPECT_EQ(stats.callsAfterRelease, 0u);
        loopback::UseDefaultDrivers();
    }

    /// Loads and probes the driver as the class does, and makes a device at its preferred size
    /// and rate; null when the driver would not load. (A test that destroys a device while its
    /// callbacks run makes the device itself: a derived class's destruction rewrites the vtable
    /// pointer before the device can turn its callbacks away.)
    template <class Device = ViewedAsioDevice>
    boost::intrusive_ptr<Device> MakeDevice()
    {
        if (!mLoader->LoadDriver(kDriver.c_str()))
            return {};
        AsioDeviceInfo info;
        info.mDriverInfo.sysRef = nullptr;
        if (ASIOInit(&info.mDriverInfo) != ASE_OK)
            return {};
        ASIOSampleRate rate = 0.0;
        std::int32_t minSize = 0;
        std::int32_t maxSize = 0;
        std::int32_t preferred = 0;
        std::int32_t granularity = 0;
        std::int32_t inputs = 0;
        std::int32_t outputs = 0;
        if (ASIOGetSampleRate(&rate) != ASE_OK ||
            ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity) != ASE_OK ||
            ASIOGetChannels(&inputs, &outputs) != ASE_OK)
            return {};
        info.mDeviceInfo.mName = zelcore::utility::UTF8to16(kDriver);
        info.mDeviceInfo.mUID = u"{6A1F3C52-9E47-4B8D-A2C1-5F0E7D3B9C84}";
        info.mDeviceInfo.mNumInputs = inputs;
        info.mDeviceInfo.mNumOutputs = outputs;
        info.mDeviceInfo.mNominalSampleRate = static_cast<float>(rate);
        info.mDeviceInfo.mSampleRates = {static_cast<float>(rate)};
        info.mDeviceInfo.mIOBlockSizes = {preferred};
        info.mIOBlockSize = preferred;
        info.mOutputReady = ASIOOutputReady() == ASE_OK;
        return boost::intrusive_ptr<Device>(new Device(
            info, preferred, static_cast<float>(rate),
            [changes = mChanges](const String&, float newRate, std::int32_t size) { changes->Add(newRate, size); }));
    }

    /// A device opened and started, with its requests logged.
    ViewedAsioDevicePtr MakeRunningDevice()
    {
        ViewedAsioDevicePtr device = MakeDevice();
        if (!device)
            return device;
        mRequests.Attach(*device);
        EXPECT_EQ(device->Open(), kNoError);
        EXPECT_EQ(device->Start(), kNoError);
        return device;
    }

    void Reconfigure(const std::function<void(loopback::Config&)>& change)
    {
        change(mConfig);
        loopback::Configure(kDriver, mConfig);
    }

    static bool Step(std::int32_t switches = 1) { return loopback::Step(kDriver, switches, kWaitMs); }

    static std::vector<std::uint8_t> Played(std::int32_t channel) { return loopback::LastOutput(kDriver, channel); }

    loopback::Config mConfig;
    std::unique_ptr<AsioDrivers> mLoader;
    ViewedAsioDevicePtr mDevice;
    std::shared_ptr<DriverChanges> mChanges = std::make_shared<DriverChanges>();
    RequestLog mRequests;
};

/// A host on a device's streams, writing and reading from the test's thread between steps of
/// the driver's clock (the rings have one writer and one reader, never at the same time).
class StreamHost {
public:
    StreamHost(AudioDevice& device, long channels, bool withInput = true)
        : mDevice(device), mChannels(channels), mWithInput(withInput)
    {
        const ChannelMap map = ChannelMap::CreateDefaultChannelMap(channels);
        mOutput = device.CreateStream(false, map, 0.0f);
        if (withInput)
            mInput = device.CreateStream(true, map, 0.0f);
        mRecorded.resize(static_cast<std::size_t>(channels));
    }
    ~StreamHost()
    {
        if (mOutput)
            mDevice.DestroyStream(mOutput);
        if (mInput)
            mDevice.DestroyStream(mInput);
    }
    StreamHost(const StreamHost&) = delete;
    StreamHost& operator=(const StreamHost&) = delete;

    bool Ready() const { return mOutput && (mInput || !mWithInput); }

    /// Writes frames [from, from + frames) of `signal(channel, frame)` to every output channel.
    void Play(const std::function<float(long, long)>& signal, long from, long frames)
    {
        std::vector<std::vector<float>> lanes(static_cast<std::size_t>(mChannels),
                                              std::vector<float>(static_cast<std::size_t>(frames)));
        std::vector<float*> pointers;
        for (long c = 0; c < mChannels; ++c) {
            for (long i = 0; i < frames; ++i)
                lanes[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = signal(c, from + i);
            pointers.push_back(lanes[static_cast<std::size_t>(c)].data());
        }
        mOutput->WriteAudio(pointers.data(), mChannels, frames);
    }
    long Writable() const { return mOutput->GetWritableFrames(); }

    /// Appends what the inputs hold now to the recording.
    void Record()
    {
        if (!mInput)
            return;
        const long frames = mInput->GetReadableFrames();
        if (frames < 1)
            return;
        std::vector<float*> pointers;
        for (std::vector<float>& lane : mRecorded) {
            lane.resize(lane.size() + static_cast<std::size_t>(frames));
            pointers.push_back(lane.data() + lane.size() - static_cast<std::size_t>(frames));
        }
        mInput->ReadAudio(pointers.data(), mChannels, frames, false);
    }
    const std::vector<float>& Recorded(long channel) const { return mRecorded[static_cast<std::size_t>(channel)]; }

private:
    AudioDevice& mDevice;
    long mChannels;
    bool mWithInput;
    AudioDeviceStreamPtr mOutput;
    AudioDeviceStreamPtr mInput;
    std::vector<std::vector<float>> mRecorded;
};

}  // namespace zelaudiodevice::test
