#include <cstddef>

#include "Contract.h"
#include "Wave.h"

namespace zelaudiodevice {

namespace {

// Playback starts at 32-bit float and steps down.
constexpr std::uint32_t kOutputStartBytesPerSample = 4;

// The render thread wakes at least this often even when the driver signals nothing.
constexpr DWORD kRenderWaitMs = 200;

// The drain wait after a reset looks every kDrainPollMs, for as many passes as the latency
// holds such intervals, at least one and at most kMaxDrainPasses.
constexpr DWORD kDrainPollMs = 10;
constexpr int kMaxDrainPasses = 500;

int DrainPasses(double latency)
{
    const double passes = latency / static_cast<double>(kDrainPollMs);
    if (!(passes >= 1.0))  // also not a number
        return 1;
    if (passes >= static_cast<double>(kMaxDrainPasses))
        return kMaxDrainPasses;
    return static_cast<int>(passes);
}

}  // namespace

WaveOut::WaveOut(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate,
                 std::uint32_t framesPerBuffer, double latency, const RenderFunction& render,
                 const BeginWriteFunction& beginWrite, const ProcessWriteFunction& processWrite,
                 const EndWriteFunction& endWrite)
    : Wave(deviceID, channels, sampleRate, framesPerBuffer, latency), mRenderFunction(render),
      mBeginWriteToBufferFunction(beginWrite), mProcessWriteToBufferFunction(processWrite),
      mEndWriteToBufferFunction(endWrite)
{
    ZEL_CONTRACT(mRenderFunction != NULL);
    ZEL_CONTRACT(mBeginWriteToBufferFunction != NULL);
    ZEL_CONTRACT(mProcessWriteToBufferFunction != NULL);
    ZEL_CONTRACT(mEndWriteToBufferFunction != NULL);
    GetWaveDeviceSampleRateRange(deviceID, false, mMinSampleRate, mMaxSampleRate);
}

WaveOut::~WaveOut()
{
    // Left open by its owner: buffers still with the driver are left to it rather than freed.
    if (mWaveOut.load() && AnyBufferWithDriver())
        AbandonBufferBlock();
}

MMRESULT WaveOut::Open()
{
    // Close does nothing and answers 0 when the device is not open.
    if (const MMRESULT closed = Close(); closed != MMSYSERR_NOERROR)
        return closed;
    const MMRESULT result = OpenBestFormat(kOutputStartBytesPerSample, mNumChannels, mFormat);
    if (result != MMSYSERR_NOERROR)
        return result;
    return AdoptOpenedFormat();
}

MMRESULT WaveOut::Close()
{
    const HWAVEOUT wave = mWaveOut.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    // A paused or stopped output may still hold buffers, which the driver refuses to close on.
    // Their headers could not be unprepared while queued, and after the close they no longer can.
    if (AnyBufferWithDriver()) {
        waveOutReset(wave);
        UnprepareBuffers();
    }
    const MMRESULT result = CloseWithRetries([wave] { return waveOutClose(wave); });
    mWaveOut = nullptr;
    // The driver may still own buffers of a handle it would not close: they are never freed.
    if (result != MMSYSERR_NOERROR && AnyBufferMarked())
        AbandonBufferBlock();
    return result;
}

MMRESULT WaveOut::Start()
{
    const HWAVEOUT wave = mWaveOut.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    return waveOutRestart(wave);
}

MMRESULT WaveOut::Reset()
{
    const HWAVEOUT wave = mWaveOut.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    const MMRESULT result = waveOutReset(wave);

    const int limit = DrainPasses(GetLatency());
    for (int pass = 1;; ++pass) {
        long idle = 0;
        long done = 0;
        ScanHeaders(idle, done);
        if (idle == mNumBuffers || pass >= limit)
            break;
        Sleep(kDrainPollMs);
    }
    return result;
}

MMRESULT WaveOut::Stop()
{
    const HWAVEOUT wave = mWaveOut.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    return waveOutPause(wave);
}

MMRESULT WaveOut::PrepareBuffers()
{
    const HWAVEOUT wave = mWaveOut.load();
    if (!wave)
        return MMSYSERR_NOERROR;
    WAVEHDR* headers = Headers();
    for (int i = 0; i < mNumBuffers; ++i)
        waveOutPrepareHeader(wave, &headers[i], sizeof(WAVEHDR));
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOut::UnprepareBuffers()
{
    return UnprepareEachHeader(mWaveOut.load(), waveOutUnprepareHeader);
}

bool WaveOut::StopThread()
{
    if (!mThread.load())
        return true;
    return Wave::StopThread();
}

MMRESULT WaveOut::OpenDevice(const WAVEFORMATEXTENSIBLE& format)
{
    HWAVEOUT handle = nullptr;
    const MMRESULT result =
        waveOutOpen(&handle, mDeviceID, &format.Format, reinterpret_cast<DWORD_PTR>(mEvent), 0, CALLBACK_EVENT);
    mWaveOut = result == MMSYSERR_NOERROR ? handle : nullptr;
    return result;
}

MMRESULT WaveOut::QueryFormat(std::uint32_t deviceID, const WAVEFORMATEXTENSIBLE& format)
{
    return waveOutOpen(nullptr, deviceID, &format.Format, 0, 0, WAVE_FORMAT_QUERY);
}

bool WaveOut::StartRenderThread(int priority)
{
    return StartThread(priority, &WaveOut::RenderThreadProc);
}

void WaveOut::ScanHeaders(long& idleCount, long& doneCount)
{
    WAVEHDR* headers = Headers();
    for (int i = 0; i < mNumBuffers; ++i) {
        WAVEHDR& header = headers[i];
        if (LoadMark(header) == kMarkIdle)
            ++idleCount;
        if (LoadFlags(header) & WHDR_DONE) {
            StoreMark(header, kMarkIdle);
            ++doneCount;
        }
    }
}

void WaveOut::WriteBuffers()
{
    mBeginWriteToBufferFunction();

    long idleCount = 0;
    long doneCount = 0;
    ScanHeaders(idleCount, doneCount);

    long lastResult = 0;
    bool wroteAny = false;
    if (idleCount > 0) {
        const HWAVEOUT wave = mWaveOut.load();
        WAVEHDR* headers = Headers();
        for (int i = 0; i < mNumBuffers && !mThreadExitFlag && mThread.load(); ++i) {
            WAVEHDR& header = headers[i];
            if (LoadMark(header) != kMarkIdle)
                continue;
            bool abort = false;
            lastResult = mProcessWriteToBufferFunction(&header, abort);
            if (abort)
                break;
            // The event is reset only here, so that the driver's next signal is one for this write.
            ResetEvent(mEvent);
            waveOutWrite(wave, &header, sizeof(WAVEHDR));
            StoreMark(header, kMarkQueued);
            wroteAny = true;
        }
    }
    mEndWriteToBufferFunction(lastResult, wroteAny, doneCount);
}

void WaveOut::WriteBuffersIfOpen()
{
    if (mWaveOut.load())
        WriteBuffers();
}

DWORD WINAPI WaveOut::RenderThreadProc(LPVOID wrapper)
{
    WaveOut& self = *static_cast<WaveOut*>(wrapper);
    const RenderFunction render = self.mRenderFunction;
    if (!self.SignalThreadReady() || render.empty())
        return 0;
    while (!self.mThreadExitFlag && self.mEvent) {
        if (WaitForSingleObject(self.mEvent, kRenderWaitMs) != WAIT_TIMEOUT)
            render();
    }
    return 0;
}

}  // namespace zelaudiodevice
