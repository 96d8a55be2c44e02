// One full-duplex block through the stacked device, as its sub-devices' audio threads run it: the
// input device's capture lands in its rings, its service passes (it is not the master), the
// output device's service runs the stacked device's processing with a pass-through host, and the
// output device's render drains its rings.
//
// Pairs whose ratios scripts/bench bounds: the stereo block against the block's own duration, and
// the 64-channel block against the stereo one.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "AudioDeviceClass.h"
#include "MultiAudioDevice.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice::bench {
namespace {

using zelcore::utility::String;

constexpr long kBlockFrames = 512;
constexpr float kSampleRate = 48000.0f;
constexpr unsigned long kBenchClassID = 0x62656E63;  // 'benc'
constexpr char16_t kInputUID[] = u"in";
constexpr char16_t kOutputUID[] = u"out";

// A device whose hardware is the benchmark: it fills the input rings and drains the output rings.
class BenchDevice : public AudioDevice {
public:
    BenchDevice(long inputs, long outputs, long blockSize)
        : AudioDevice(blockSize, kSampleRate), mInputs(inputs), mOutputs(outputs)
    {
    }
    unsigned long GetClassID() override { return kBenchClassID; }
    ErrorCode Open() override
    {
        mNumInputChannels = mInputs;
        mNumOutputChannels = mOutputs;
        mInputStreams.resize(static_cast<std::size_t>(mInputs));
        mOutputStreams.resize(static_cast<std::size_t>(mOutputs));
        return kNoError;
    }
    ErrorCode Close() override { return kNoError; }
    // Outside a block the benchmark is the hardware's thread; it only works the rings' far ends.
    PhysicalStreams& Rings(bool isInput) { return isInput ? mInputStreams : mOutputStreams; }

private:
    const long mInputs;
    const long mOutputs;
};

// Lists an input device and an output device with `channels` channels each.
class BenchClass : public AudioDeviceClass {
public:
    explicit BenchClass(long channels) : mChannels(channels) {}
    unsigned long GetClassID() override { return kBenchClassID; }
    String GetClassName() override { return u"Benchmark"; }
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType /*filter*/) override
    {
        for (const char16_t* uid : {kInputUID, kOutputUID})
            GetDeviceInfo(uid, devices[uid]);
    }
    bool GetDeviceInfo(const String& uid, DeviceInfo& info) override
    {
        if (uid != kInputUID && uid != kOutputUID)
            return false;
        info.mUID = uid;
        info.mName = uid;
        info.mNumInputs = uid == kInputUID ? mChannels : 0;
        info.mNumOutputs = uid == kOutputUID ? mChannels : 0;
        info.mNominalSampleRate = kSampleRate;
        info.mIOBlockSizes = {kBlockFrames};
        info.mSampleRates = {kSampleRate};
        return true;
    }
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override
    {
        const bool isInput = data.mDeviceUID == kInputUID;
        return AudioDevicePtr(new BenchDevice(isInput ? mChannels : 0, isInput ? 0 : mChannels, data.mIOBlockSize));
    }

private:
    const long mChannels;
};

// A stacked device over the two, with a host that copies its input streams to its output streams.
class StackedBlock {
public:
    explicit StackedBlock(long channels)
        : mChannels(channels),
          mDevice(new MultiAudioDevice(AudioDeviceClassPtr(new BenchClass(channels)), kInputUID, kOutputUID, false,
                                       kBlockFrames, kSampleRate, kInputUID, kOutputUID))
    {
        mDevice->Open();
        mDevice->Start();
        const ChannelMap map = ChannelMap::CreateDefaultChannelMap(channels);
        mInputStream = mDevice->CreateStream(true, map, 0.0f);
        mOutputStream = mDevice->CreateStream(false, map, 0.0f);
        mHostBuffers.assign(static_cast<std::size_t>(channels), std::vector<float>(kBlockFrames));
        for (std::vector<float>& buffer : mHostBuffers)
            mHostPointers.push_back(buffer.data());
        mDevice->SetIOCallback([this](std::uint64_t, bool, bool process) {
            if (process)
                PassThrough();
        });
        mInput = static_cast<BenchDevice*>(mDevice->GetInputDevice().get());
        mOutput = static_cast<BenchDevice*>(mDevice->GetOutputDevice().get());
        mCaptured.resize(kBlockFrames);
        for (long k = 0; k < kBlockFrames; ++k)
            mCaptured[static_cast<std::size_t>(k)] = 0.5f * static_cast<float>(std::sin(0.05 * k));
        mRendered.resize(kBlockFrames);
    }

    ~StackedBlock()
    {
        mDevice->SetIOCallback(IOCallback());
        mDevice->DestroyAllStreams();
    }

    bool IsReady() const { return mInputStream && mOutputStream && mInput != nullptr && mOutput != nullptr; }

    void Run()
    {
        const std::uint64_t tick = zelcore::utility::HighPrecisionTime::GetTickCount();
        for (const PhysicalStreamPtr& ring : mInput->Rings(true))
            ring->Write(mCaptured.data(), 1, kBlockFrames);
        mInput->ServiceIOCallback(tick, false, kBlockFrames);
        mOutput->ServiceIOCallback(tick, false, kBlockFrames);
        for (const PhysicalStreamPtr& ring : mOutput->Rings(false))
            ring->Read(mRendered.data(), 1, kBlockFrames, false, true);
        benchmark::DoNotOptimize(mRendered.data());
        benchmark::ClobberMemory();
    }

private:
    void PassThrough()
    {
        const long frames = std::min(mInputStream->GetReadableFrames(), mOutputStream->GetWritableFrames());
        if (frames <= 0)
            return;
        mInputStream->ReadAudio(mHostPointers.data(), mChannels, std::min(frames, kBlockFrames), false);
        mOutputStream->WriteAudio(mHostPointers.data(), mChannels, std::min(frames, kBlockFrames));
    }

    const long mChannels;
    const boost::intrusive_ptr<MultiAudioDevice> mDevice;
    AudioDeviceStreamPtr mInputStream;
    AudioDeviceStreamPtr mOutputStream;
    BenchDevice* mInput = nullptr;
    BenchDevice* mOutput = nullptr;
    std::vector<std::vector<float>> mHostBuffers;
    std::vector<float*> mHostPointers;
    std::vector<float> mCaptured;
    std::vector<float> mRendered;
};

void FullDuplexBlock(benchmark::State& state, long channels)
{
    StackedBlock block(channels);
    if (!block.IsReady()) {
        state.SkipWithError("the stacked device did not open");
        return;
    }
    for (auto _ : state)
        block.Run();
    state.counters["elements"] = static_cast<double>(2 * channels * kBlockFrames);
}

void FullDuplexStereo(benchmark::State& state)
{
    FullDuplexBlock(state, 2);
}

void FullDuplex64Channels(benchmark::State& state)
{
    FullDuplexBlock(state, 64);
}

// Takes exactly one block's duration per iteration, as the measure of the other two.
void BlockDuration(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(static_cast<double>(kBlockFrames) / static_cast<double>(kSampleRate));
}

BENCHMARK(FullDuplexStereo)->Name("stacked/full_duplex_512_stereo");
BENCHMARK(FullDuplex64Channels)->Name("stacked/full_duplex_512_64_channels");
BENCHMARK(BlockDuration)->Name("stacked/duration_of_512_frames_at_48000")->UseManualTime();

}  // namespace
}  // namespace zelaudiodevice::bench
