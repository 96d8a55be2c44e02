/*
 * Carries what the input and output wrappers have in common: trying formats until one opens,
 * cutting a single allocation into headers and buffers, and running one callback thread. Once
 * mFormat holds an opened format, AdoptOpenedFormat copies its width and channel count, and
 * AllocateBuffers sizes the block from them. Threads share the headers through an atomic mark in
 * dwUser and the flags the driver sets. StartThread records a handle, and no second thread can
 * start until ForgetThread has cleared it.
 */
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "AudioDeviceError.h"
#include "Trace.h"
#include "Wave.h"

namespace zelaudiodevice {

namespace {

// How a callback thread is waited for when it is asked to end: kThreadStopPolls looks at its
// exit code, kThreadStopPollMs apart, about one second in all.
constexpr int kThreadStopPolls = 20;
constexpr DWORD kThreadStopPollMs = 50;

// Blocks whose buffers a driver never gave back. They stay allocated, and reachable, for the
// rest of the process: the driver may still write into them.
std::mutex& AbandonedBlocksMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<std::unique_ptr<std::uint8_t[]>>& AbandonedBlocks()
{
    // Allocated and not deleted, so that static destruction at process exit does not free the
    // blocks.
    static auto* blocks = new std::vector<std::unique_ptr<std::uint8_t[]>>;
    return *blocks;
}

}  // namespace

// mEvent is manual reset and stays signalled once set, so a wake-up sent before the thread waits
// is not lost; mThreadReady is auto reset and is used up by the wait in StartThread. A failed
// CreateEventW leaves a null handle, which StartThread turns into an exception later.
Wave::Wave(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t framesPerBuffer,
           double latency)
    : mDeviceID(deviceID), mEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      mThreadReady(CreateEventW(nullptr, FALSE, FALSE, nullptr)), mNumChannels(channels), mSampleRate(sampleRate),
      mFramesPerBuffer(framesPerBuffer), mLatency(latency)
{
    // Zero bits per sample make GetWaveFormatIndex answer -1 until an opened format is stored.
    std::memset(&mFormat, 0, sizeof mFormat);
}

Wave::~Wave()
{
    // Closes the handle without ending the thread, which would still be using this object and its
    // events; StopThread has to come first.
    ForgetThread();
    if (mThreadReady)
        CloseHandle(mThreadReady);
    if (mEvent)
        CloseHandle(mEvent);
}

bool Wave::StopThread()
{
    const HANDLE thread = mThread.load();
    if (!thread) {
        SetEvent(mEvent);
        return true;
    }
    // The flag is set before the thread is woken, so that a woken thread sees it at once.
    mThreadExitFlag = true;
    SetEvent(mEvent);
    // The event wakes a thread that waits on mEvent; this message wakes one that waits for thread
    // messages.
    PostThreadMessageW(mThreadID, WM_QUIT, 0, 0);
    for (int poll = 0; poll < kThreadStopPolls; ++poll) {
        DWORD exitCode = 0;
        // STILL_ACTIVE is the ordinary value 259, so a procedure that returned 259 would look
        // alive here until it was terminated.
        if (GetExitCodeThread(thread, &exitCode) && exitCode != STILL_ACTIVE) {
            ForgetThread();
            return true;
        }
        // Returns as soon as the thread ends, so a prompt exit does not cost the full interval;
        // the next pass reads the exit code.
        WaitForSingleObject(thread, kThreadStopPollMs);
    }
    // The thread gets no chance to unwind: a lock it holds stays held.
    TerminateThread(thread, 0);
    ForgetThread();
    return false;
}

void Wave::SetThreadExitFlag(bool exit)
{
    mThreadExitFlag = exit;
}

// Narrows the samples first and drops channels only when every width has failed. With 4 bytes and
// 6 channels it tries 6 channels at 4, 3, 2 and 1 bytes, then 2 channels, then 1, so 12 opens at
// most. On success `format` is the one that opened; otherwise the last failure is answered. A
// start width of 0 opens nothing and gives MMSYSERR_ERROR.
MMRESULT Wave::OpenBestFormat(std::uint32_t startBytesPerSample, std::uint32_t channels, WAVEFORMATEXTENSIBLE& format)
{
    MMRESULT result = MMSYSERR_ERROR;
    std::uint32_t tryChannels = channels;
    for (;;) {
        for (std::uint32_t bytes = startBytesPerSample; bytes > 0; --bytes) {
            std::memset(&format, 0, sizeof format);
            if (bytes > 2)
                BuildFormatExtensible(mDeviceID, tryChannels, mSampleRate, bytes, bytes == 4, format);
            else
                format.Format = BuildWaveFormat(mSampleRate, tryChannels, bytes, false);
            result = OpenDevice(format);
            if (result == MMSYSERR_NOERROR)
                return result;
        }
        if (tryChannels > 2)
            tryChannels = 2;
        else if (tryChannels == 2)
            tryChannels = 1;
        else
            return result;
    }
}

void Wave::BuildFormatExtensible(std::uint32_t /*deviceID*/, std::uint32_t channels, std::uint32_t sampleRate,
                                 std::uint32_t bytesPerSample, bool isFloat, WAVEFORMATEXTENSIBLE& format)
{
    format = BuildWaveFormatExtensible(sampleRate, channels, bytesPerSample, isFloat);
}

MMRESULT Wave::AdoptOpenedFormat()
{
    // OpenBestFormat may have settled for less than was asked, say 2 channels instead of 6, so the
    // members must follow the opened format before the buffers are sized.
    mBytesPerSample = mFormat.Format.wBitsPerSample / 8;
    mNumChannels = mFormat.Format.nChannels;
    if (AllocateBuffers() != MMSYSERR_NOERROR)
        return kDeviceFailedToOpen;
    return MMSYSERR_NOERROR;
}

MMRESULT Wave::AllocateBuffers()
{
    const std::uint32_t frames = mFramesPerBuffer.load(std::memory_order_relaxed);
    // Counts as success and leaves the previous block, if any, in place.
    if (frames == 0)
        return MMSYSERR_NOERROR;

    // For example 512 frames of 16-bit stereo at 44100 Hz take 2048 bytes, and 50 ms is 8820
    // bytes, so 4.3 rounds up to 5 buffers.
    const int count = GetNumWaveBuffers(mSampleRate, mNumChannels, mBytesPerSample, frames, GetLatency());
    const std::uint64_t bufferSize =
        std::uint64_t{frames} * (mFormat.Format.wBitsPerSample / 8) * mFormat.Format.nChannels;
    const std::uint64_t blockBytes = (bufferSize + sizeof(WAVEHDR)) * static_cast<std::uint64_t>(count > 0 ? count : 0);

    // The previous block goes first; until a new one is in place the wrapper holds no buffers.
    mBufferBlock.reset();
    mNumBuffers = 0;
    mBufferSize = 0;
    // An impossible count arrives as 0 and makes blockBytes 0, which would pass the size limit;
    // the test for fewer than 2 catches it.
    if (count < 2 || bufferSize > std::numeric_limits<std::uint32_t>::max() || blockBytes > kMaxWaveBufferBlockBytes)
        return kDeviceMemoryAllocationFailed;

    const double perBuffer = WaveFramesToMs(mFormat.Format, frames);
    ZEL_TRACE(kTraceLibrary,
              "IO Buffer Size: " << frames << ", Num Buffers: " << count << ", Buffer Size in Bytes: " << bufferSize
                                 << ", Total Buffer Size (buffer size * number of buffers): " << count * bufferSize
                                 << ", Total Latency: " << count * perBuffer << " ms, Latency per buffer: " << perBuffer
                                 << " ms.");

    // The trailing parentheses zero the block, so every header starts unprepared and with
    // kMarkIdle.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[blockBytes]());
    if (!block)
        return kDeviceMemoryAllocationFailed;
    mBufferBlock = std::move(block);
    mNumBuffers = count;
    mBufferSize = static_cast<std::uint32_t>(bufferSize);

    WAVEHDR* headers = Headers();
    // Audio data starts behind the last header; with 5 buffers of 2048 bytes, buffer 3 lies 6144
    // bytes into it.
    std::uint8_t* data = mBufferBlock.get() + sizeof(WAVEHDR) * static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(data + std::size_t{mBufferSize} * static_cast<std::size_t>(i));
        headers[i].dwBufferLength = mBufferSize;
    }
    return MMSYSERR_NOERROR;
}

bool Wave::StartThread(int priority, LPTHREAD_START_ROUTINE procedure)
{
    if (mThread.load())
        return false;
    // Without its events the thread could neither say that it is ready nor be woken.
    if (!mEvent || !mThreadReady)
        throw AudioDeviceError(kCreateOutputDeviceThreadFailed);
    mThreadExitFlag = false;
    // An earlier thread may have left the event signalled, which would end the wait below before
    // the new thread is ready.
    ResetEvent(mThreadReady);

    // Made suspended, so that the thread finds itself recorded when it first runs.
    DWORD threadID = 0;
    const HANDLE thread = CreateThread(nullptr, 0, procedure, this, CREATE_SUSPENDED, &threadID);
    if (!thread)
        throw AudioDeviceError(kCreateOutputDeviceThreadFailed);
    // Stored before the handle, so whoever sees the new handle in HasThread also finds an id.
    mThreadID = threadID;
    mThread = thread;

    const bool prioritySet = SetThreadPriority(thread, priority) != FALSE;
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        TerminateThread(thread, 0);
        ForgetThread();
        throw AudioDeviceError(kCreateOutputDeviceThreadFailed);
    }
    // Ready, or ended early: either way nothing will be posted to a thread without a queue. A
    // thread that ended without saying it was ready could not say so, and does no work.
    const HANDLE readyOrEnded[] = {mThreadReady, thread};
    // When both are signalled the lower index wins, so a thread that reported ready and then ended
    // still counts as started.
    if (WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        ForgetThread();
        throw AudioDeviceError(kCreateOutputDeviceThreadFailed);
    }

    // A thread without its priority still runs; the owning device stops it when it gives up.
    if (!prioritySet)
        throw AudioDeviceError(kSetDeviceThreadPriorityFailed);
    return true;
}

void Wave::GetFormatInfo(std::uint32_t& channels, std::uint32_t& bytesPerSample, std::uint32_t& framesPerBuffer,
                         std::uint32_t& bufferBytes, int& formatIndex) const
{
    channels = mNumChannels;
    bytesPerSample = mBytesPerSample;
    // This is the current setting; after SetFramesPerBuffer it can differ from the size behind
    // bufferBytes until the buffers are made again.
    framesPerBuffer = mFramesPerBuffer.load(std::memory_order_relaxed);
    bufferBytes = mBufferSize;
    formatIndex = GetWaveFormatIndex(mFormat);
}

void Wave::GetSampleRateRange(float& minRate, float& maxRate) const
{
    minRate = static_cast<float>(mMinSampleRate);
    maxRate = static_cast<float>(mMaxSampleRate);
}

bool Wave::HasThread() const
{
    // The id outlives its thread, so the handle is what tells whether one is recorded.
    return mThread.load() != nullptr && mThreadID != 0;
}

WAVEHDR* Wave::Headers() const
{
    return reinterpret_cast<WAVEHDR*>(mBufferBlock.get());
}

DWORD_PTR Wave::LoadMark(WAVEHDR& header)
{
    // Pairs with the release in StoreMark: a thread that reads a mark also sees what the other
    // thread wrote to the buffer before setting it.
    return std::atomic_ref<DWORD_PTR>(header.dwUser).load(std::memory_order_acquire);
}

void Wave::StoreMark(WAVEHDR& header, DWORD_PTR mark)
{
    std::atomic_ref<DWORD_PTR>(header.dwUser).store(mark, std::memory_order_release);
}

DWORD Wave::LoadFlags(WAVEHDR& header)
{
    return std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
}

bool Wave::AnyBufferWithDriver() const
{
    WAVEHDR* headers = Headers();
    if (!headers)
        return false;
    // A header that is marked but already WHDR_DONE is back from the driver and does not count
    // here, though AnyBufferMarked still counts it.
    for (int i = 0; i < mNumBuffers; ++i)
        if (LoadMark(headers[i]) != kMarkIdle && (LoadFlags(headers[i]) & WHDR_DONE) == 0)
            return true;
    return false;
}

bool Wave::AnyBufferMarked() const
{
    WAVEHDR* headers = Headers();
    if (!headers)
        return false;
    for (int i = 0; i < mNumBuffers; ++i)
        if (LoadMark(headers[i]) != kMarkIdle)
            return true;
    return false;
}

void Wave::AbandonBufferBlock()
{
    if (!mBufferBlock)
        return;
    {
        std::lock_guard<std::mutex> lock(AbandonedBlocksMutex());
        AbandonedBlocks().push_back(std::move(mBufferBlock));
    }
    // The move has emptied mBufferBlock, so Headers() is null; the count must be 0 as well,
    // because loops over the headers run up to it.
    mNumBuffers = 0;
    mBufferSize = 0;
}

bool Wave::SignalThreadReady()
{
    return SetEvent(mThreadReady) != FALSE;
}

bool Wave::ThreadIsAlive() const
{
    const HANDLE thread = mThread.load();
    DWORD exitCode = 0;
    // The handle stays valid after the thread ends, so its presence alone proves nothing; the exit
    // code decides.
    return thread && GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
}

void Wave::ForgetThread()
{
    // The exchange hands the handle to one caller only, so it cannot be closed twice.
    if (const HANDLE thread = mThread.exchange(nullptr))
        CloseHandle(thread);
}

}  // namespace zelaudiodevice
