#include "AudioDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Int32Range.h"
#include "Resampler/AudioDeviceResamplerBase.h"
#include "Trace.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;

namespace {

constexpr long kSmallestListedBlockSize = 16;
constexpr long kLargestListedBlockSize = 8192;
// The service calls the host at most this often per hardware block.
constexpr long kMaxCallbacksPerService = 33;
// A resampling input stream gets this much room beyond the converted buffer.
constexpr long kResamplingInputHeadroom = 64;
// Streams whose rings would need more frames than this are refused: no host asks for minutes of
// buffering, and the figure keeps every frame count far inside 32 bits.
constexpr std::int64_t kMaxStreamBufferFrames = std::int64_t{1} << 24;
constexpr double kNanosPerSecond = 1e9;

// The test tone: a 440 Hz sine (2 pi 440 to the digits given) at 0.2 on channel 0.
constexpr double kTestToneRadiansPerSecond = 2764.60153508;
constexpr double kTestToneAmplitude = 0.2;
// Set by the console on the main thread, read by capture threads; the counter is advanced by the
// capturing threads. Atomics keep both sound when several threads capture.
std::atomic<bool> sTestToneEnabled{false};
std::atomic<std::int64_t> sTestToneFrames{0};

// How deep the calling thread is inside audio paths.
thread_local int tAudioPathDepth = 0;

}  // namespace

std::vector<float> BuildStandardSampleRates()
{
    return {6000.0f,  8000.0f,  11025.0f, 12000.0f, 16000.0f, 22050.0f,  24000.0f,  32000.0f,
            44100.0f, 48000.0f, 64000.0f, 88200.0f, 96000.0f, 128000.0f, 176400.0f, 192000.0f};
}

// The candidates are the powers of two from 16; the first one is looked at before the maximum is,
// and none above 8192 can be listed, so the walk ends there whatever the maximum.
std::vector<long> BuildIOBlockSizeList(long minFrames, long maxFrames)
{
    std::vector<long> sizes;
    std::int64_t candidate = kSmallestListedBlockSize;
    do {
        if (candidate >= minFrames && candidate <= kLargestListedBlockSize)
            sizes.push_back(static_cast<long>(candidate));
        candidate *= 2;
    } while (candidate <= maxFrames && candidate <= kLargestListedBlockSize);
    if (sizes.empty())
        sizes.push_back(minFrames);
    return sizes;
}

// ---- AudioThreadScope ---------------------------------------------------------------------------

AudioThreadScope::AudioThreadScope()
{
    ++tAudioPathDepth;
}

AudioThreadScope::~AudioThreadScope()
{
    --tAudioPathDepth;
}

bool AudioThreadScope::IsActive()
{
    return tAudioPathDepth > 0;
}

// ---- Construction and attributes --------------------------------------------------------------

AudioDevice::AudioDevice(long ioBlockSize, float sampleRate)
    : mSampleRate(sampleRate), mIOBlockSize(ioBlockSize), mSupportedSampleRates(BuildStandardSampleRates())
{
}

AudioDevice::~AudioDevice() = default;

unsigned long AudioDevice::GetClassIDForDirection(bool /*isInput*/)
{
    return GetClassID();
}

String AudioDevice::GetDeviceName(bool /*isInput*/)
{
    const std::lock_guard<std::mutex> lock(mNameLock);
    return mDeviceName;
}

String AudioDevice::GetDeviceUID(bool /*isInput*/)
{
    const std::lock_guard<std::mutex> lock(mNameLock);
    return mDeviceUID;
}

long AudioDevice::GetNumChannels(bool isInput)
{
    return isInput ? mNumInputChannels.load() : mNumOutputChannels.load();
}

// The lists are built once, at the first request. A device whose channel count grew since then
// answers empty names for the channels beyond its list, so that no reader runs past it.
std::vector<String>& AudioDevice::GetChannelNames(bool isInput, std::vector<String>& names)
{
    if (mChannelNamesDirty) {
        BuildChannelNames(false);
        BuildChannelNames(true);
        mChannelNamesDirty = false;
    }
    names = isInput ? mInputChannelNames : mOutputChannelNames;
    const long count = GetNumChannels(isInput);
    if (count > 0 && names.size() < static_cast<std::size_t>(count))
        names.resize(static_cast<std::size_t>(count));
    return names;
}

void AudioDevice::BuildChannelNames(bool isInput)
{
    std::vector<String> names;
    const String name = AudioDevice::GetDeviceName(isInput);
    const long count = GetNumChannels(isInput);
    for (long channel = 1; channel <= count; ++channel)
        names.push_back(name + u" " + zelcore::utility::NumberToString(channel));
    std::lock_guard<boost::recursive_mutex> lock(mStreamLock);
    (isInput ? mInputChannelNames : mOutputChannelNames) = std::move(names);
}

float AudioDevice::GetSampleRate()
{
    return mSampleRate;
}

bool AudioDevice::IsSampleRateConsistent()
{
    return true;
}

double AudioDevice::GetPeakLoad()
{
    return mPeakLoad.exchange(0.0);
}

bool AudioDevice::IsWorking()
{
    return !mIsDead;
}

bool AudioDevice::IsRunning()
{
    return mRunning.load() != 0;
}

long AudioDevice::GetLatency(bool isInput)
{
    return isInput ? mInputLatency : mOutputLatency;
}

long AudioDevice::GetIOBlockSize()
{
    return mIOBlockSize;
}

std::vector<long> AudioDevice::GetSupportedIOBlockSizes()
{
    return mSupportedIOBlockSizes;
}

std::vector<float> AudioDevice::GetSupportedSampleRates()
{
    return mSupportedSampleRates;
}

void AudioDevice::SetSupportedSampleRates(const std::vector<float>& rates)
{
    mSupportedSampleRates = rates;
}

void AudioDevice::GetIOBlockSizeRange(long& minFrames, long& maxFrames)
{
    minFrames = mMinIOBlockSize;
    maxFrames = mMaxIOBlockSize;
}

void AudioDevice::SetIOBlockSizeRange(long minFrames, long maxFrames)
{
    mSupportedIOBlockSizes = BuildIOBlockSizeList(minFrames, maxFrames);
    mMinIOBlockSize = mSupportedIOBlockSizes.front();
    mMaxIOBlockSize = mSupportedIOBlockSizes.back();
}

String AudioDevice::GetMasterDeviceUID()
{
    return GetDeviceUID(false);
}

bool AudioDevice::IsInputMaster()
{
    return mNumInputChannels >= 1 && mNumOutputChannels == 0;
}

long AudioDevice::GetClockSource(bool /*isInput*/)
{
    return 0;
}

String AudioDevice::GetClockSourceName(long /*index*/, bool /*isInput*/)
{
    return GetAudioDeviceString(kInternalClockString);
}

bool AudioDevice::HasClockSourceChoice(bool /*isInput*/)
{
    return false;
}

void AudioDevice::UpdateClockSources(bool /*isInput*/) {}

double AudioDevice::TicksToSeconds(std::uint64_t from, std::uint64_t to)
{
    const std::uint64_t difference = from > to ? from - to : to - from;
    return static_cast<double>(HighPrecisionTime::ConvertToNanos(difference)) / kNanosPerSecond;
}

double AudioDevice::GetElapsedSeconds(std::uint64_t& tick)
{
    const std::uint64_t last = mLastServiceTick;
    const double seconds = (tick != 0 && last != 0) ? TicksToSeconds(last, tick) : 0.0;
    tick = last;
    return seconds;
}

bool AudioDevice::HardwareSettingsChanged()
{
    return false;
}

ErrorCode AudioDevice::StartInput()
{
    return kNoError;
}

ErrorCode AudioDevice::StartOutput()
{
    return kNoError;
}

ErrorCode AudioDevice::Stop()
{
    mRunning.exchange(0);
    return kNoError;
}

bool AudioDevice::IsOutputAutoStart()
{
    return mOutputAutoStart;
}

bool AudioDevice::IsSameDeviceForInputAndOutput()
{
    return false;
}

ErrorCode AudioDevice::Start()
{
    mRunning.exchange(1);
    return kNoError;
}

void AudioDevice::SetDeviceUID(const String& uid, bool /*isInput*/)
{
    const std::lock_guard<std::mutex> lock(mNameLock);
    mDeviceUID = uid;
}

void AudioDevice::SetDeviceName(const String& name, bool /*isInput*/)
{
    const std::lock_guard<std::mutex> lock(mNameLock);
    mDeviceName = name;
}

ErrorCode AudioDevice::SetSampleRate(float rate)
{
    mSampleRate = rate;
    return kNoError;
}

ErrorCode AudioDevice::SetIOBlockSize(long frames)
{
    mIOBlockSize = frames;
    return kNoError;
}

ErrorCode AudioDevice::SetClockSource(long /*index*/, bool /*isInput*/)
{
    return kDeviceFailedToSetClockSource;
}

void AudioDevice::MarkDeviceDead()
{
    mIsDead = true;
    ZEL_TRACE(kTraceLibrary, "Device is dead: " << zelcore::utility::UTF16to8(GetDeviceName(false)));
}

ErrorCode AudioDevice::OnDeviceListChanged()
{
    return kNoError;
}

bool AudioDevice::IsSampleRateLocked()
{
    return false;
}

void AudioDevice::NotifyMessage(MessageWhat what, MessageType type, long value)
{
    const std::shared_ptr<const DeviceMessageCallback> callback = mMessageCallback.load();
    // An audio thread may still report while the last owner lets go: then nobody hears it.
    if (!callback || !*callback || !TryAddRef())
        return;
    AudioDevicePtr self(this, false);
    (*callback)(self, what, type, value);
    // Messages come from audio threads, and no device may be destroyed on its own audio thread:
    // when everybody else let go during the call, the main thread drops the last reference.
    AudioDevice* const device = self.detach();
    if (device->ReleaseUnlessLast())
        return;
    const AudioDevicePtr last(device, false);
    PostToMainThread([last] {}, 0);
}

long AudioDevice::GetBitDepth(bool /*isInput*/, long /*channel*/)
{
    return 24;
}

void AudioDevice::StopIOThread() {}

void AudioDevice::SetLatency(bool isInput, long frames)
{
    (isInput ? mInputLatency : mOutputLatency) = frames;
}

void AudioDevice::SetSupportedIOBlockSizes(const std::vector<long>& sizes)
{
    mSupportedIOBlockSizes = sizes;
}

AudioDevice::DeviceMessageCallback AudioDevice::GetMessageCallback() const
{
    const std::shared_ptr<const DeviceMessageCallback> callback = mMessageCallback.load();
    return callback ? *callback : DeviceMessageCallback();
}

void AudioDevice::SetMessageCallback(const DeviceMessageCallback& callback)
{
    mMessageCallback.store(callback ? std::make_shared<const DeviceMessageCallback>(callback) : nullptr);
}

void AudioDevice::SetPostToMainThreadFunction(const PostToMainThreadFunction& post)
{
    mPostToMainThreadFunction = post;
}

void AudioDevice::PostToMainThread(const boost::function<void()>& work, unsigned value)
{
    if (mPostToMainThreadFunction)
        mPostToMainThreadFunction(work, value);
}

// A block of no duration (a device without a rate or block size) has no load.
void AudioDevice::UpdateCallbackLoad(const std::uint64_t& start, const std::uint64_t& end)
{
    const double blockSeconds = static_cast<double>(GetIOBlockSize()) / static_cast<double>(GetSampleRate());
    if (!(blockSeconds > 0.0) || !std::isfinite(blockSeconds))
        return;
    const double load = TicksToSeconds(start, end) / blockSeconds;
    mCurrentLoad = load;
    double peak = mPeakLoad.load();
    while (load > peak && !mPeakLoad.compare_exchange_weak(peak, load)) {
    }
}

float AudioDevice::GetCurrentLoad() const
{
    return static_cast<float>(mCurrentLoad.load());
}

// ---- The I/O service ------------------------------------------------------------------------------

IOCallback AudioDevice::GetIOCallback()
{
    return mIOCallback;
}

IOCallback AudioDevice::SetIOCallback(const IOCallback& callback)
{
    std::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    IOCallback previous = std::exchange(mIOCallback, callback);
    mLastServiceTick = 0;
    return previous;
}

// An audio thread must not wait here: the lock it would wait for may belong to a main thread that
// is itself waiting for this audio thread (to end a block, or to stop). The flag is atomic, so
// every block that begins after it is set skips.
void AudioDevice::SetIOSuspended(bool suspended)
{
    if (AudioThreadScope::IsActive()) {
        mIOSuspended = suspended;
        return;
    }
    std::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    mIOSuspended = suspended;
}

long AudioDevice::MinStreamFill(bool writable, const PhysicalStreams& rings)
{
    long smallest = -1;
    for (const PhysicalStreamPtr& ring : rings) {
        if (!ring)
            continue;
        const long fill = writable ? ring->GetWriteAvailable() : ring->GetReadAvailable();
        if (smallest == -1 || fill < smallest)
            smallest = fill;
    }
    return smallest;
}

void AudioDevice::ServiceIOCallback(std::uint64_t tick, bool priming, long minFrames)
{
    RunIOService(tick, priming, minFrames, !mIgnoreInputFill);
}

void AudioDevice::RunIOService(std::uint64_t tick, bool priming, long minFrames, bool waitForInput)
{
    if (mIOSuspended)
        return;
    std::unique_lock<boost::recursive_mutex> lock(mDeviceLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    AudioThreadScope audioThread;
    mLastServiceTick = tick;
    if (!mIOCallback)
        return;
    if (mIsSubDevice) {
        mIOCallback(tick, priming, true);
        return;
    }

    long inFill = waitForInput ? MinStreamFill(false, mInputStreams) : -1;
    long outFill = MinStreamFill(false, mOutputStreams);
    long previous = outFill;
    bool progress = true;
    long calls = 0;
    while (progress && outFill < minFrames && calls < kMaxCallbacksPerService) {
        if (inFill != -1 && inFill < GetIOBlockSize())
            break;  // not a full block of input yet
        mIOCallback(tick, priming, true);
        ++calls;
        outFill = MinStreamFill(false, mOutputStreams);
        if (waitForInput)
            inFill = MinStreamFill(false, mInputStreams);
        if (outFill < previous)
            return;  // the output drained during the call
        progress = outFill != previous;
        previous = outFill;
    }
    if (calls == 0)
        mIOCallback(tick, priming, false);
}

// ---- Streams ------------------------------------------------------------------------------------

AudioDeviceStreamPtr AudioDevice::CreateStream(bool isInput, const ChannelMap& map, float clientRate)
{
    // Block and latency are 32-bit figures in the product; clamped so, the sum cannot overflow.
    const std::int64_t block = ClampToInt32(GetIOBlockSize());
    const std::int64_t latency = ClampToInt32(GetLatency(isInput));
    const std::int64_t frames = std::max<std::int64_t>(latency + 2 * block, 3 * block);
    if (frames > kMaxStreamBufferFrames)
        return {};
    return CreateStreamWithBufferSize(isInput, map, static_cast<long>(frames), clientRate);
}

AudioDeviceStreamPtr AudioDevice::CreateStreamWithBufferSize(bool isInput, const ChannelMap& map, long bufferFrames,
                                                             float clientRate)
{
    if (!std::isfinite(clientRate) || clientRate < 0.0f || bufferFrames > kMaxStreamBufferFrames)
        return {};
    const float deviceRate = GetSampleRate();
    // A host at a rate of its own converts every device block on its way through the rings (a device
    // without a usable rate or block converts nothing): rates so far apart that one block would
    // convert into more than the largest ring holds cannot be served.
    const long block = GetIOBlockSize();
    const bool converts =
        clientRate > 0.0f && clientRate != deviceRate && std::isfinite(deviceRate) && deviceRate > 0.0f && block >= 1;
    if (converts &&
        !AudioDeviceResamplerBase::CanConvert(static_cast<unsigned long>(block), isInput ? deviceRate : clientRate,
                                              isInput ? clientRate : deviceRate))
        return {};
    std::int64_t frames = bufferFrames;
    if (clientRate != 0.0f && isInput && !(deviceRate >= clientRate)) {
        // A host faster than the device takes more frames out of each ring than a block brings.
        const double scaled = static_cast<double>((clientRate / deviceRate) * static_cast<float>(bufferFrames)) + 0.5;
        if (!(scaled < static_cast<double>(kMaxStreamBufferFrames)))
            return {};
        frames = static_cast<std::int64_t>(scaled) + kResamplingInputHeadroom;
    }
    AudioDeviceStreamPtr stream(
        new AudioDeviceChannelMapStream(isInput, map, clientRate, deviceRate, block, static_cast<long>(frames)));
    return AddStream(stream);
}

// Rings are made or shared on a copy of the ring vector, which becomes the device's only once every
// host channel has its ring; a stream that cannot be attached gives back the users it counted.
AudioDeviceStreamPtr AudioDevice::AddStream(AudioDeviceStreamPtr stream)
{
    auto* mapStream = dynamic_cast<AudioDeviceChannelMapStream*>(stream.get());
    if (mapStream == nullptr)
        return {};
    const bool isInput = mapStream->IsInput();
    const ChannelMap map = mapStream->GetChannelMap();

    std::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
    const long count = isInput ? mNumInputChannels.load() : mNumOutputChannels.load();
    PhysicalStreams rings = isInput ? mInputStreams : mOutputStreams;
    PhysicalStreams attached;
    const long hostChannels = map.GetNumberOfChannels();
    for (long i = 0; i < hostChannels; ++i) {
        const long d = map[i];
        if (d < 0 || d >= count || static_cast<std::size_t>(d) >= rings.size())
            continue;
        PhysicalStreamPtr& ring = rings[static_cast<std::size_t>(d)];
        if (!ring) {
            ring = new AudioDevicePhysicalStream();
            ring->Initialize(isInput, mapStream->GetRequestedBufferSize(), GetBitDepth(isInput, d));
        }
        ring->AddUser();
        attached.push_back(ring);
    }

    if (count < 1 || attached.size() != static_cast<std::size_t>(std::max(hostChannels, 0L))) {
        for (const PhysicalStreamPtr& ring : attached)
            ring->RemoveUser();
        return {};
    }

    ErrorCode code = kNoError;
    {
        std::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
        mapStream->SetPhysicalStreams(attached);
        mStreams.insert(stream);
        (isInput ? mInputStreams : mOutputStreams) = rings;
        code = ReconfigureStreams(mapStream->GetSampleRate());
    }
    return code == kNoError ? stream : AudioDeviceStreamPtr();
}

void AudioDevice::DestroyStream(const AudioDeviceStreamPtr& stream)
{
    auto* mapStream = dynamic_cast<AudioDeviceChannelMapStream*>(stream.get());
    if (mapStream == nullptr)
        return;
    std::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
    std::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
    const auto held = mStreams.find(stream);
    if (held == mStreams.end())
        return;
    PhysicalStreams& rings = mapStream->IsInput() ? mInputStreams : mOutputStreams;
    PhysicalStreams released = mapStream->ReleasePhysicalStreams();
    for (const PhysicalStreamPtr& ring : released) {
        if (!ring)
            continue;
        for (PhysicalStreamPtr& entry : rings)
            if (entry == ring && ring->RemoveUser() == 0)
                entry.reset();
    }
    // The set's reference may be the stream's last: the iterator's element goes with it.
    AudioDeviceStreamPtr keep = *held;
    mStreams.erase(held);
}

void AudioDevice::DestroyAllStreams()
{
    for (;;) {
        AudioDeviceStreamPtr first;
        {
            std::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
            if (mStreams.empty())
                return;
            first = *mStreams.begin();
        }
        const std::size_t before = mStreams.size();
        DestroyStream(first);
        // A derived device whose DestroyStream keeps the stream must not make this loop forever.
        if (mStreams.size() >= before) {
            std::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
            mStreams.erase(first);
        }
    }
}

void AudioDevice::ResetStream(AudioDeviceStreamPtr stream)
{
    std::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    const bool wasSuspended = mIOSuspended.exchange(true);
    if (stream)
        stream->Reset();
    mIOSuspended = wasSuspended;
}

void AudioDevice::ResetOutputStreams()
{
    std::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    const bool wasSuspended = mIOSuspended.exchange(true);
    for (const PhysicalStreamPtr& ring : mOutputStreams)
        if (ring)
            ring->Reset();
    mIOSuspended = wasSuspended;
}

ErrorCode AudioDevice::ReconfigureStreams(float /*rate*/)
{
    std::lock_guard<boost::recursive_mutex> lock(mStreamLock);
    for (const AudioDeviceStreamPtr& stream : mStreams) {
        auto* mapStream = dynamic_cast<AudioDeviceChannelMapStream*>(stream.get());
        if (mapStream == nullptr)
            continue;
        const ErrorCode code = mapStream->SetDeviceFormat(GetSampleRate(), GetIOBlockSize());
        if (code != kNoError)
            return code;
    }
    return kNoError;
}

bool AudioDevice::HasResamplingStreams()
{
    for (const AudioDeviceStreamPtr& stream : mStreams)
        if (stream->IsResampling())
            return true;
    return false;
}

// Computed in 64 bits and clamped, so that no block size or rate overflows the answer. A client
// rate that no stream can have (negative, not finite) is answered with the device's block.
long AudioDevice::GetClientBlockSize(float clientRate)
{
    const long block = GetIOBlockSize();
    const float rate = GetSampleRate();
    if (!std::isfinite(clientRate) || clientRate < 0.0f || !(rate > clientRate))
        return block;
    const double scaled = std::trunc(static_cast<double>(static_cast<float>(block) * clientRate / rate));
    if (!std::isfinite(scaled))
        return block;
    // Four below the 32-bit limit, so that the rounded answer still fits.
    const auto frames = static_cast<std::int64_t>(std::clamp(scaled, -2147483648.0, 2147483643.0));
    return static_cast<long>(ClampToInt32((frames + 4) & ~std::int64_t{3}));
}

// ---- The test tone --------------------------------------------------------------------------------

void AudioDevice::SetTestToneEnabled(bool enabled)
{
    sTestToneEnabled = enabled;
}

bool AudioDevice::IsTestToneEnabled()
{
    return sTestToneEnabled;
}

void AudioDevice::AddTestTone(long channel, float* samples, long stride, long frames)
{
    MixTestTone(channel, samples, stride, frames, GetSampleRate());
}

void AudioDevice::MixTestTone(long channel, float* samples, long stride, long frames, float sampleRate)
{
    if (!sTestToneEnabled || samples == nullptr || channel != 0)
        return;
    const std::int64_t first = sTestToneFrames.fetch_add(frames);
    for (long i = 0; i < frames; ++i) {
        const double phase = static_cast<double>(first + i) / sampleRate * kTestToneRadiansPerSecond;
        samples[static_cast<std::ptrdiff_t>(i) * stride] += static_cast<float>(kTestToneAmplitude * std::sin(phase));
    }
}

// ---- DeviceMessageScope ---------------------------------------------------------------------------

DeviceMessageScope::DeviceMessageScope(AudioDevicePtr device, const AudioDevice::DeviceMessageCallback& callback,
                                       AudioDevice::MessageType type)
    : mDevice(std::move(device)), mCallback(callback), mType(type)
{
    if (mCallback)
        mCallback(mDevice, AudioDevice::kBeginMessage, mType, 0);
}

DeviceMessageScope::~DeviceMessageScope()
{
    if (mCallback)
        mCallback(mDevice, AudioDevice::kEndMessage, mType, mSucceeded ? 1 : 0);
    mCallback.clear();
    mDevice.reset();
}

void DeviceMessageScope::SignalSuccess(long value)
{
    mSucceeded = true;
    if (mCallback)
        mCallback(mDevice, AudioDevice::kProcessChangeMessage, mType, value);
}

void DeviceMessageScope::NotifyMessage(AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value)
{
    if (mCallback)
        mCallback(mDevice, what, type, value);
}

}  // namespace zelaudiodevice
