#include "AudioPrimer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/ChannelMap.h"

namespace zelaudiodevice {
namespace {

constexpr std::chrono::microseconds kRefillPeriod{1000};
constexpr std::chrono::milliseconds kPlayTime{4000};
constexpr std::chrono::milliseconds kSilentTime{250};

}  // namespace

// Lives as long as the posted work, whether it ran or the executor dropped it: the primer waits
// for every ticket to go before it is destroyed.
struct AudioPrimer::LoopTicket {
    explicit LoopTicket(AudioPrimer& primer) : mPrimer(primer) {}
    ~LoopTicket()
    {
        std::lock_guard<boost::mutex> lock(mPrimer.mMutex);
        --mPrimer.mPostedLoops;
        mPrimer.mLoopsGone.notify_all();
    }
    LoopTicket(const LoopTicket&) = delete;
    LoopTicket& operator=(const LoopTicket&) = delete;

    AudioPrimer& mPrimer;
};

AudioPrimer::AudioPrimer(long frames, long channels, float sampleRate, zelcore::threads::ThreadedExecutorPtr executor,
                         bool passInputThrough)
    : mFrames(static_cast<std::int32_t>(frames)), mChannels(static_cast<std::int32_t>(channels)),
      mSampleRate(sampleRate), mBufferFrames(frames), mExecutor(std::move(executor)),
      mPassInputThrough(passInputThrough)
{
    if (const AudioDeviceAccessorPtr device = GetCurrentDevice())
        mBufferFrames = std::max(frames, device->GetIOBlockSize());
    mChannelBlock = AllocateChannelBuffers(channels, mBufferFrames, mChannelTable);
    mTone = std::make_unique<SineGeneratorStream>(frames, channels, sampleRate);
}

AudioPrimer::~AudioPrimer()
{
    SetStreams(nullptr, nullptr);
    boost::unique_lock<boost::mutex> lock(mMutex);
    mLoopsGone.wait(lock, [this] { return mPostedLoops == 0; });
}

void AudioPrimer::SetStreams(const boost::intrusive_ptr<AudioDeviceStream>& input,
                             const boost::intrusive_ptr<AudioDeviceStream>& output)
{
    {
        std::lock_guard<boost::mutex> lock(mMutex);
        mInput = input;
        mOutput = output;
    }
    mCondition.notify_all();
}

void AudioPrimer::Start()
{
    boost::intrusive_ptr<AudioDeviceStream> output;
    {
        std::lock_guard<boost::mutex> lock(mMutex);
        output = mOutput;
    }
    if (!output)
        return;
    // The device's reset keeps its audio thread away from the rings meanwhile.
    if (const AudioDeviceAccessorPtr device = GetCurrentDevice())
        device->ResetStream(output);
    mTone->Prefetch();
}

bool AudioPrimer::PostPrimeLoop()
{
    if (!mExecutor)
        return false;
    {
        std::lock_guard<boost::mutex> lock(mMutex);
        ++mPostedLoops;
    }
    auto ticket = boost::make_shared<LoopTicket>(*this);
    return mExecutor->Post(
        [this, ticket] {
            (void)ticket;
            PrimeLoop(true);
        },
        0);
}

void AudioPrimer::OnDeviceIO(std::uint64_t /*tick*/, bool /*priming*/, bool process)
{
    if (!process)
        return;
    boost::intrusive_ptr<AudioDeviceStream> input;
    boost::intrusive_ptr<AudioDeviceStream> output;
    {
        std::lock_guard<boost::mutex> lock(mMutex);
        input = mInput;
        output = mOutput;
    }
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    if (!device)
        return;
    // The buffers were sized for the block size at the start; a device that grew its blocks since
    // gets the rest on its next call.
    const long frames = std::clamp(device->GetIOBlockSize(), 0L, mBufferFrames);
    const boost::intrusive_ptr<AudioDeviceStream> tone = mTone->GetStream();
    tone->ReadAudio(mChannelTable, mChannels, frames, false);
    if (tone->GetReadableFrames() < mFrames)
        mCondition.notify_all();
    if (mPassInputThrough && input)
        input->ReadAudio(mChannelTable, mChannels, frames, false);
    // An output of fewer channels than the primer's takes the first of them: a stream ignores a
    // write of another channel count, and the tone would not play at all.
    if (output)
        output->WriteAudio(mChannelTable, std::clamp(output->GetNumChannels(), 0L, static_cast<long>(mChannels)),
                           frames);
}

void AudioPrimer::PrimeLoop(bool wait)
{
    if (!mExecutor)
        return;
    for (;;) {
        {
            std::lock_guard<boost::mutex> lock(mMutex);
            if (!mOutput)
                return;
        }
        mTone->PrefetchFrames(mFrames);
        if (!wait)
            continue;
        boost::unique_lock<boost::mutex> lock(mMutex);
        mCondition.wait_for(lock, kRefillPeriod);
    }
}

void RunPrimer(zelunittesting::UTF16OStream& /*out*/, long frames, long channels, float sampleRate,
               const zelcore::threads::ThreadedExecutorPtr& executor, bool passInputThrough)
{
    AudioDeviceAccessorPtr device = GetCurrentDevice();
    if (!device)
        return;
    auto primer = std::make_unique<AudioPrimer>(frames, channels, sampleRate, executor, passInputThrough);
    const IOCallback callback = boost::bind(&AudioPrimer::OnDeviceIO, primer.get(), boost::placeholders::_1,
                                            boost::placeholders::_2, boost::placeholders::_3);

    boost::intrusive_ptr<AudioDeviceStream> input = device->CreateStream(
        true, ChannelMap::CreateDefaultChannelMap(std::min(channels, device->GetNumChannels(true))), sampleRate);
    boost::intrusive_ptr<AudioDeviceStream> output = device->CreateStream(
        false, ChannelMap::CreateDefaultChannelMap(std::min(channels, device->GetNumChannels(false))), sampleRate);
    primer->SetStreams(input, output);
    primer->Start();
    primer->PostPrimeLoop();

    device->SetIOCallback(callback);
    std::this_thread::sleep_for(kPlayTime);
    device->SetIOCallback(IOCallback());
    std::this_thread::sleep_for(kSilentTime);

    device->SetIOCallback(callback);
    device->DestroyStream(output);
    primer->SetStreams(nullptr, nullptr);

    output = device->CreateStream(false, ChannelMap(0), sampleRate);
    output = device->CreateStream(false, ChannelMap(1), sampleRate);
    device->DestroyAllStreams();

    device->SetIOCallback(IOCallback());
    input.reset();
    output.reset();
    device.reset();
    primer.reset();
}

}  // namespace zelaudiodevice
