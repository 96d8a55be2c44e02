#include <cstddef>

#include "Contract.h"
#include "Wave.h"

namespace zelaudiodevice {

namespace {

// How long a stop or reset waits for the read thread to take back the buffers it returned:
// kReturnedBufferPolls looks, kReturnedBufferPollMs apart, about one second in all.
constexpr int kReturnedBufferPolls = 200;
constexpr DWORD kReturnedBufferPollMs = 5;

// Capture starts at 24 bits and steps down.
constexpr std::uint32_t kInputStartBytesPerSample = 3;

}  // namespace

WaveIn::WaveIn(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t framesPerBuffer,
               double latency, const ReadFunction& read)
    : Wave(deviceID, channels, sampleRate, framesPerBuffer, latency), mProcessReadFromBufferFunction(read)
{
    ZEL_CONTRACT(mProcessReadFromBufferFunction != NULL);
    GetWaveDeviceSampleRateRange(deviceID, true, mMinSampleRate, mMaxSampleRate);
}

WaveIn::~WaveIn()
{
    // Left open by its owner: buffers still with the driver are left to it rather than freed.
    if (mWaveIn.load() && AnyBufferWithDriver())
        AbandonBufferBlock();
}

MMRESULT WaveIn::Open()
{
    // Close does nothing and answers 0 when the device is not open.
    if (const MMRESULT closed = Close(); closed != MMSYSERR_NOERROR)
        return closed;
    if (mFramesPerBuffer.load(std::memory_order_relaxed) == 0)
        return MMSYSERR_NOERROR;
    if (!EnsureReadThread())
        return kDeviceFailedToOpen;

    const MMRESULT result = OpenBestFormat(kInputStartBytesPerSample, mNumChannels, mFormat);
    if (result != MMSYSERR_NOERROR)
        return result;
    return AdoptOpenedFormat();
}

MMRESULT WaveIn::Close()
{
    const HWAVEIN wave = mWaveIn.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    // The driver refuses to close while it holds buffers, and the read thread may still be
    // handling some that came back: take them all back first. Their headers could not be
    // unprepared while queued, and after the close they no longer can.
    if (AnyBufferMarked()) {
        BeginStopping();
        if (AnyBufferWithDriver())
            waveInReset(wave);
        WaitForReturnedBuffers();
        UnprepareBuffers();
    }
    const MMRESULT result = CloseWithRetries([wave] { return waveInClose(wave); });
    mWaveIn = nullptr;
    if (AnyBufferMarked() && (result != MMSYSERR_NOERROR || ThreadIsAlive()))
        AbandonBufferBlock();
    return result;
}

MMRESULT WaveIn::Start()
{
    const HWAVEIN wave = mWaveIn.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    {
        std::lock_guard<std::mutex> lock(mRequeueMutex);
        mStopping = false;
    }
    return waveInStart(wave);
}

MMRESULT WaveIn::Reset()
{
    const HWAVEIN wave = mWaveIn.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    BeginStopping();
    const MMRESULT result = waveInReset(wave);
    WaitForReturnedBuffers();
    return result;
}

MMRESULT WaveIn::Stop()
{
    const HWAVEIN wave = mWaveIn.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    BeginStopping();
    return waveInStop(wave);
}

MMRESULT WaveIn::PrepareBuffers()
{
    const HWAVEIN wave = mWaveIn.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    {
        std::lock_guard<std::mutex> lock(mRequeueMutex);
        mStopping = false;
    }
    WAVEHDR* headers = Headers();
    MMRESULT result = MMSYSERR_NOERROR;
    int queued = 0;
    for (int i = 0; i < mNumBuffers; ++i) {
        WAVEHDR& header = headers[i];
        if (LoadMark(header) == kMarkQueued && (LoadFlags(header) & WHDR_DONE) == 0) {
            ++queued;  // still queued from before
            continue;
        }
        result = waveInPrepareHeader(wave, &header, sizeof(WAVEHDR));
        if (result != MMSYSERR_NOERROR)
            break;
        StoreMark(header, kMarkQueued);
        result = waveInAddBuffer(wave, &header, sizeof(WAVEHDR));
        if (result != MMSYSERR_NOERROR) {
            StoreMark(header, kMarkIdle);
            break;
        }
        ++queued;
    }
    // Recording works with fewer buffers, but not with none.
    return queued > 0 ? MMSYSERR_NOERROR : result;
}

MMRESULT WaveIn::UnprepareBuffers()
{
    return UnprepareEachHeader(mWaveIn.load(), waveInUnprepareHeader);
}

bool WaveIn::StopThread()
{
    if (!mThread.load())
        return true;
    return Wave::StopThread();
}

MMRESULT WaveIn::OpenDevice(const WAVEFORMATEXTENSIBLE& format)
{
    HWAVEIN handle = nullptr;
    const MMRESULT result = waveInOpen(&handle, mDeviceID, &format.Format, mThreadID, 0, CALLBACK_THREAD);
    mWaveIn = result == MMSYSERR_NOERROR ? handle : nullptr;
    return result;
}

MMRESULT WaveIn::QueryFormat(std::uint32_t deviceID, const WAVEFORMATEXTENSIBLE& format)
{
    return waveInOpen(nullptr, deviceID, &format.Format, 0, 0, WAVE_FORMAT_QUERY);
}

DWORD WINAPI WaveIn::ReadThreadProc(LPVOID wrapper)
{
    WaveIn& self = *static_cast<WaveIn*>(wrapper);
    // A thread has no message queue until it asks for one; the driver posts to it from the open on.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (!self.SignalThreadReady())
        return 0;

    while (!self.mThreadExitFlag) {
        // Only WM_QUIT ends the thread: a failed take (no message) is no reason to stop recording.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got == -1)
            continue;
        if (message.message == MM_WIM_DATA && message.lParam != 0)
            self.HandleReturnedBuffer(*reinterpret_cast<WAVEHDR*>(message.lParam));
    }
    return 0;
}

void WaveIn::HandleReturnedBuffer(WAVEHDR& header)
{
    const DWORD flags = LoadFlags(header);
    if ((flags & WHDR_DONE) == 0)
        return;
    if ((flags & WHDR_PREPARED) == 0) {
        std::lock_guard<std::mutex> lock(mRequeueMutex);
        StoreMark(header, kMarkIdle);
        if (!mStopping)
            mThreadExitFlag = true;
        return;
    }
    // Only recorded bytes are audio; a buffer that came back empty holds nothing new.
    if (header.dwBytesRecorded > 0 && mProcessReadFromBufferFunction)
        mProcessReadFromBufferFunction(&header);

    std::lock_guard<std::mutex> lock(mRequeueMutex);
    const HWAVEIN wave = mWaveIn.load();
    if (mStopping || !wave) {
        StoreMark(header, kMarkIdle);  // returned by a stop or reset: it stays out of the queue
        if (!mStopping)
            mThreadExitFlag = true;
        return;
    }
    // The buffer goes back to the driver, and so does every prepared one that an earlier refusal
    // left out: one failed call must not end the recording. It ends when none is left queued. The
    // returned buffer keeps its mark meanwhile, so that a close never sees every buffer idle.
    WAVEHDR* const headers = Headers();
    int queued = 0;
    for (int i = 0; i < mNumBuffers; ++i) {
        WAVEHDR& each = headers[i];
        const bool returned = &each == &header;
        if (!returned && LoadMark(each) == kMarkQueued) {
            ++queued;
            continue;
        }
        if (!returned && (LoadFlags(each) & WHDR_PREPARED) == 0)
            continue;
        StoreMark(each, kMarkQueued);
        if (waveInAddBuffer(wave, &each, sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
            ++queued;
        else
            StoreMark(each, kMarkIdle);
    }
    if (queued == 0)
        mThreadExitFlag = true;
}

void WaveIn::BeginStopping()
{
    std::lock_guard<std::mutex> lock(mRequeueMutex);
    mStopping = true;
}

void WaveIn::WaitForReturnedBuffers()
{
    // Only a live read thread takes buffers back, and it cannot wait for itself.
    if (mThreadExitFlag || !ThreadIsAlive() || GetCurrentThreadId() == mThreadID)
        return;
    for (int poll = 0; poll < kReturnedBufferPolls && AnyBufferMarked(); ++poll)
        Sleep(kReturnedBufferPollMs);
}

bool WaveIn::EnsureReadThread()
{
    // A thread that ended, or is leaving after a failed queue, is replaced.
    if (mThread.load() && (mThreadExitFlag || !ThreadIsAlive()))
        StopThread();
    if (mThread.load())
        return true;
    return StartThread(THREAD_PRIORITY_ABOVE_NORMAL, &WaveIn::ReadThreadProc);
}

}  // namespace zelaudiodevice
