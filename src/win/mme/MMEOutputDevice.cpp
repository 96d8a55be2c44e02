#include "MMEOutputDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Trace.h"
#include "kernels/SampleOps.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

namespace {

using zelcore::utility::HighPrecisionTime;

// While no ring holds data, the render pass waits this long (ms) and runs again.
constexpr DWORD kWaitForDataSleep = 10;

// Full scale of each integer format; 8-bit samples are offset to the middle of their range.
constexpr float kUInt8Scale = 128.0f;
constexpr float kUInt8Offset = 128.0f;
constexpr float kInt16Scale = 32768.0f;
constexpr float kInt24Scale = 8388608.0f;
constexpr float kInt32Scale = 2147483648.0f;

// The device stops itself on the pass after this many consecutive passes without data.
constexpr std::uint32_t kEmptyPassesTolerated = 2;

// Unlocks a Mutex that TryLock took, and only then.
class MutexTry {
public:
    explicit MutexTry(Mutex& mutex) : mMutex(mutex), mHeld(mutex.TryLock(mAcquired)) {}
    ~MutexTry()
    {
        if (mAcquired)
            mMutex.Unlock();
    }
    MutexTry(const MutexTry&) = delete;
    MutexTry& operator=(const MutexTry&) = delete;
    bool Held() const { return mHeld; }

private:
    Mutex& mMutex;
    bool mAcquired = false;
    bool mHeld;
};

}  // namespace

MMEOutputDevice::MMEOutputDevice(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate)
    : MMEAudioDevice(entry, latency, blockSize, sampleRate)
{
    long block = 0;
    const std::uint32_t waveRate = SetUpFormat(sampleRate, block);
    const auto channels = static_cast<std::uint32_t>(std::max(entry.mNumOutputs, 0L));
    mWave = new WaveOut(
        mWaveDeviceID, channels, waveRate, static_cast<std::uint32_t>(block), mLatency, [this] { Render(); },
        [this] { BeginWriteToBuffer(); },
        [this](WAVEHDR* header, bool& abort) { return ProcessWriteToBuffer(header, abort); },
        [this](long lastResult, bool wroteAny, long doneCount) { EndWriteToBuffer(lastResult, wroteAny, doneCount); });
    SetUpConversion(channels, block);
}

// Runs on the control thread (no device is destroyed on its own audio thread).
MMEOutputDevice::~MMEOutputDevice()
{
    SetIOCallback(IOCallback());
    CloseWave();
    mWave.reset();
}

Wave& MMEOutputDevice::GetWave() const
{
    return *mWave;
}

bool MMEOutputDevice::IsRenderThread() const
{
    return mWave->HasThread() && mWave->GetThreadID() == GetCurrentThreadId();
}

// ---- Control thread -----------------------------------------------------------------------------

ErrorCode MMEOutputDevice::Open()
{
    SetUpChannels(std::max(mDeviceInfo.mNumOutputs, 0L));
    MMRESULT result = mWave->Open();
    if (result == MMSYSERR_NOERROR) {
        mWave->PrepareBuffers();
        result = mWave->Stop();
    }
    if (result != MMSYSERR_NOERROR) {
        // A failed open leaves nothing open.
        mWave->UnprepareBuffers();
        mWave->Close();
        return ErrorCodeFromWaveResult(result);
    }
    ReportLatency();
    SetOpen(true);
    return kNoError;
}

// A render thread still running would refill the buffers being released here, so it ends first;
// then the wave is reset, since a stopped or paused wave may still hold queued buffers, which the
// driver uses until it gives them back.
ErrorCode MMEOutputDevice::Close()
{
    SetOpen(false);
    if (mWave->HasThread()) {
        mWave->StopThread();
        MMEAudioDevice::Stop();
        SetState(kStateStopped);
    }
    mWave->Reset();
    mWave->UnprepareBuffers();
    return mWave->Close() != MMSYSERR_NOERROR ? kDeviceFailedToCloseProperly : kNoError;
}

ErrorCode MMEOutputDevice::Start()
{
    return mWave->StartRenderThread(THREAD_PRIORITY_ABOVE_NORMAL) ? kNoError : kDeviceFailedToStart;
}

ErrorCode MMEOutputDevice::Stop()
{
    if (mWave->HasThread())
        mWave->StopThread();
    SetState(kStateStopped);
    MMEAudioDevice::Stop();
    return kNoError;
}

ErrorCode MMEOutputDevice::CloseWave()
{
    SetState(kStateStopping);
    if (mWave->HasThread())
        mWave->StopThread();
    if (IsRunning()) {
        const ErrorCode code = StopWave();
        SetState(kStateStopped);
        if (code != kNoError) {
            Close();
            return code;
        }
    } else {
        SetState(kStateStopped);
    }
    return Close();
}

void MMEOutputDevice::ResetStream(AudioDeviceStreamPtr stream)
{
    const std::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    const bool wasSuspended = mIOSuspended.exchange(true);
    if (stream)
        AudioDevice::ResetStream(stream);
    mIOSuspended = wasSuspended;
}

// On an audio path the device lock is only tried: its holder may be waiting for that path.
void MMEOutputDevice::SetIOSuspended(bool suspended)
{
    std::unique_lock<boost::recursive_mutex> lock(mDeviceLock, std::defer_lock);
    if (AudioThreadScope::IsActive())
        static_cast<void>(lock.try_lock());
    else
        lock.lock();
    if (suspended == mIOSuspended.load())
        return;
    if (suspended) {
        mWave->Stop();
        AudioDevice::SetIOSuspended(true);
    } else {
        AudioDevice::SetIOSuspended(false);
        mWave->Start();
    }
}

void MMEOutputDevice::ResetOutputStreams()
{
    if (!IsRenderThread()) {
        mResetRequested.exchange(1);
        return;
    }
    const AudioThreadScope audioThread;
    const std::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    const bool wasSuspended = mIOSuspended.exchange(true);
    SetState(kStateStopping);
    mStreamsReset.exchange(1);
    AudioDevice::ResetOutputStreams();
    StopDevice();
    mWave->Start();
    mIOSuspended = wasSuspended;
}

// ---- Render thread ------------------------------------------------------------------------------

void MMEOutputDevice::Render()
{
    const AudioThreadScope audioThread;
    if (mResetRequested.exchange(0) > 0) {
        ResetOutputStreams();
        return;
    }
    if (!IsOpen())
        return;
    const MutexTry pass(mMutex);
    if (!pass.Held())
        return;
    const std::uint64_t start = HighPrecisionTime::GetTickCount();
    mRenderStartTick = start;
    StartIfStreamsReady();
    if (IsRunning()) {
        mWave->WriteBuffers();
        UpdateCallbackLoad(start, HighPrecisionTime::GetTickCount());
    }
}

long MMEOutputDevice::TryMinStreamFill()
{
    const std::unique_lock<boost::recursive_mutex> lock(mDeviceLock, std::try_to_lock);
    return lock.owns_lock() ? MinStreamFill(false, mOutputStreams) : 0;
}

void MMEOutputDevice::StartIfStreamsReady()
{
    if (GetState() != kStateStopped)
        return;
    mStreamsReset = 0;
    long fill = TryMinStreamFill();
    if (fill > 0) {
        StartDevice();
        return;
    }
    if (IsOpen()) {
        // Asks the host for a first block; the next pass starts when it came.
        ServiceIOCallback(0, true, GetIOBlockSize());
        fill = TryMinStreamFill();
    }
    if (fill <= 0)
        Sleep(kWaitForDataSleep);
}

void MMEOutputDevice::StartDevice()
{
    SetState(kStateStarting);
    mPlayedEmpty = false;
    const ErrorCode code = StartWave();
    if (mStreamsReset.load() == 1) {
        ZEL_TRACE(kTraceLibrary, "MMEOutputDevice: Device startup aborted. Stopped.");
        StopWave();
        // The reset emptied the rings already; what a busy lock keeps from this is empty anyway.
        const std::unique_lock<boost::recursive_mutex> lock(mDeviceLock, std::try_to_lock);
        if (lock.owns_lock()) {
            for (const PhysicalStreamPtr& ring : mOutputStreams)
                if (ring)
                    ring->Reset();
        }
        SetState(kStateStopped);
    } else if (code != kNoError) {
        ZEL_TRACE(kTraceLibrary, "MMEOutputDevice: Device failed to start");
        StopWave();
        SetState(kStateStopped);
    } else {
        ZEL_TRACE(kTraceLibrary, "MMEOutputDevice: Device is started");
        SetState(kStateRunning);
    }
    mEmptyPassCount = 0;
}

ErrorCode MMEOutputDevice::StartWave()
{
    mResetRequested.exchange(0);
    mWave->WriteBuffersIfOpen();
    if (mStreamsReset.load() == 1)
        return kNoError;
    if (mWave->Start() != MMSYSERR_NOERROR)
        return kDeviceFailedToStart;
    return MMEAudioDevice::Start();
}

ErrorCode MMEOutputDevice::StopWave()
{
    MMEAudioDevice::Stop();
    ErrorCode code = kNoError;
    if (mWave->Reset() != MMSYSERR_NOERROR || mWave->Stop() != MMSYSERR_NOERROR)
        code = kDeviceFailedToStop;
    mRenderStartTick = 0;
    return code;
}

ErrorCode MMEOutputDevice::StopDevice()
{
    ZEL_TRACE(kTraceLibrary, "MMEOutputDevice: Device is stopped.");
    SetState(kStateStopping);
    ErrorCode code = kNoError;
    if (IsRunning())
        code = StopWave();
    SetState(kStateStopped);
    return code;
}

void MMEOutputDevice::BeginWriteToBuffer() {}

long MMEOutputDevice::ProcessWriteToBuffer(WAVEHDR* header, bool& abort)
{
    const std::unique_lock<boost::recursive_mutex> lock(mDeviceLock, std::try_to_lock);
    if (!lock.owns_lock() || mIOSuspended.load())
        return -1;  // the buffer plays again as it was
    const bool notRunning = GetState() != kStateRunning;
    if (mStreamsReset.load() != 0 && notRunning) {
        ZEL_TRACE(kTraceLibrary, "MMEOutputDevice: Stream reset during preload. Skip.");
        abort = true;
        return 0;
    }
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint32_t framesPerBuffer = 0;
    std::uint32_t bufferBytes = 0;
    int formatIndex = -1;
    mWave->GetFormatInfo(channels, bytesPerSample, framesPerBuffer, bufferBytes, formatIndex);
    // Until the next open the buffers keep the size they were made with, which a block-size
    // change may have made larger than the block: the host is asked for enough to fill them.
    const std::uint32_t frameBytes = channels * bytesPerSample;
    const long bufferFrames = frameBytes == 0 ? 0 : static_cast<long>(bufferBytes / frameBytes);
    ServiceIOCallback(mRenderStartTick, notRunning, std::max(GetIOBlockSize(), bufferFrames));
    const long available = MinStreamFill(false, mOutputStreams);
    if (header != nullptr)
        ConvertToWave(*header, formatIndex, channels, bytesPerSample, bufferBytes);
    return available;
}

// The work is sized by the buffer the wave allocated (the block size may have changed since it
// opened) and by the conversion buffer; whatever of the buffer is not written carries silence.
void MMEOutputDevice::ConvertToWave(WAVEHDR& header, int formatIndex, std::uint32_t channels,
                                    std::uint32_t bytesPerSample, std::uint32_t bufferBytes)
{
    using namespace kernels;
    auto* const data = reinterpret_cast<std::uint8_t*>(header.lpData);
    if (data == nullptr)
        return;
    const std::uint32_t bufferLength = static_cast<std::uint32_t>(header.dwBufferLength);
    const std::uint32_t length = std::min(bufferLength, bufferBytes);
    const std::uint32_t frameBytes = channels * bytesPerSample;
    long frames = frameBytes == 0 ? 0 : static_cast<long>(length / frameBytes);
    if (formatIndex != kWaveFormat32BitFloat)
        frames = std::min(frames, ConversionFramesFor(channels));
    const auto count = static_cast<std::int32_t>(frames * static_cast<long>(channels));
    float* const buffer = mConversionBuffer.data();
    std::uint32_t written = static_cast<std::uint32_t>(count) * bytesPerSample;

    switch (formatIndex) {
    case kWaveFormat8Bit:
        PullFromStreams(channels, frames, buffer);
        MulConstFloat32InPlace(kUInt8Scale, buffer, count);
        AddConstFloat32InPlace(kUInt8Offset, buffer, count);
        ConvertFloat32ToUInt8Sat(buffer, data, count, kRoundNearestEven, 0);
        break;
    case kWaveFormat16Bit:
        PullFromStreams(channels, frames, buffer);
        MulConstFloat32InPlace(kInt16Scale, buffer, count);
        ConvertFloat32ToInt16Sat(buffer, reinterpret_cast<std::int16_t*>(data), count, kRoundNearestEven, 0);
        break;
    case kWaveFormat24Bit:
        PullFromStreams(channels, frames, buffer);
        MulConstFloat32InPlace(kInt24Scale, buffer, count);
        ConvertFloat32ToInt24Sat(buffer, data, count, 0);
        break;
    case kWaveFormat32BitInt:
        PullFromStreams(channels, frames, buffer);
        MulConstFloat32InPlace(kInt32Scale, buffer, count);
        ConvertFloat32ToInt32Sat(buffer, reinterpret_cast<std::int32_t*>(data), count, kRoundNearestEven, 0);
        break;
    case kWaveFormat32BitFloat:
        PullFromStreams(channels, frames, reinterpret_cast<float*>(data));
        break;
    default:
        written = 0;
        break;
    }
    if (written < bufferLength)
        std::memset(data + written, 0, bufferLength - written);
}

void MMEOutputDevice::PullFromStreams(std::uint32_t channels, long frames, float* destination)
{
    if (channels < 1 || frames < 1)
        return;
    const long stride = static_cast<long>(channels);
    bool underrun = false;
    for (std::uint32_t k = 0; k < channels; ++k) {
        AudioDevicePhysicalStream* const ring = k < mOutputStreams.size() ? mOutputStreams[k].get() : nullptr;
        float* const channel = destination + k;
        if (ring == nullptr) {
            for (long i = 0; i < frames; ++i)
                channel[static_cast<std::ptrdiff_t>(i) * stride] = 0.0f;
            continue;
        }
        const long delivered = ring->Read(channel, stride, frames, false, true);
        // Short of what the buffer holds, which a block-size change since the open may have made
        // differ from the block. An empty ring may be the end of the host's sound, which the
        // empty-pass count deals with; but when sound comes again, the silence played was a gap.
        if (delivered == 0) {
            mPlayedEmpty = mPlayedEmpty || IsRunning();
        } else if (delivered < frames || mPlayedEmpty) {
            underrun = true;
        }
    }
    // The device's channels that the wave did not open are drained, so that no host stream that
    // writes them stalls.
    for (std::size_t k = channels; k < mOutputStreams.size(); ++k) {
        const PhysicalStreamPtr& ring = mOutputStreams[k];
        if (ring)
            ring->AdvanceRead(std::min(ring->GetReadAvailable(), frames));
    }
    if (underrun && mStreamsReset.load() == 0 && IsRunning()) {
        TraceDropout(" on output stream(s).");
        NotifyMessage(kRequestMessage, kDropout, kDropoutShortRing);
    }
    if (underrun)
        mPlayedEmpty = false;
}

void MMEOutputDevice::EndWriteToBuffer(long lastResult, bool wroteAny, long doneCount)
{
    if (!wroteAny || GetState() != kStateRunning)
        return;
    const bool reset = mStreamsReset.load() == 1;
    if (!reset && lastResult != 0 && doneCount > mWave->GetNumBuffers() / 2) {
        TraceDropout(" too many buffers done compared to empty.");
        NotifyMessage(kRequestMessage, kDropout, kDropoutTooManyDone);
    }
    if (lastResult != 0) {
        mEmptyPassCount = 0;
        return;
    }
    ++mEmptyPassCount;
    if (reset || mEmptyPassCount > kEmptyPassesTolerated)
        StopDevice();
    else
        ZEL_TRACE(kTraceLibrary, "MMEOutputDevice: Output stream empty detected.");
}

void MMEOutputDevice::TraceDropout(const char* what)
{
    ZEL_TRACE(kTraceDropout, "Dropout in " << zelcore::utility::UTF16to8(GetDeviceName(false)) << what);
}

}  // namespace zelaudiodevice
