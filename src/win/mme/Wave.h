#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>

#include "zelaudiodevice/ErrorCode.h"
#include "zelcore/RefCountedObject.h"
#include "zelcore/String.h"
#include "zelwin32/Win32.h"

// The wave-API (winmm) wrappers of the MME devices, and the free wave functions that the class
// and the devices share. Unless a function says otherwise it runs on the control thread (the
// host's main thread); the thread procedures and what they call run on the wrapper's own
// callback thread.

namespace zelaudiodevice {

// ---- Free functions -----------------------------------------------------------------------

/// MMSYSERR_ALLOCATED -> 25, WAVERR_BADFORMAT -> 24, anything else -> 26. Callers pass only failures.
ErrorCode ErrorCodeFromWaveResult(MMRESULT result);

/// 0 8-bit, 1 16-bit, 2 24-bit, 3 32-bit integer, 4 32-bit float, -1 anything else.
int GetWaveFormatIndex(const WAVEFORMATEXTENSIBLE& format);
enum WaveFormatIndex : int {
    kWaveFormat8Bit = 0,
    kWaveFormat16Bit = 1,
    kWaveFormat24Bit = 2,
    kWaveFormat32BitInt = 3,
    kWaveFormat32BitFloat = 4,
};

WAVEFORMATEXTENSIBLE BuildWaveFormatExtensible(std::uint32_t sampleRate, std::uint32_t channels,
                                               std::uint32_t bytesPerSample, bool isFloat);
WAVEFORMATEX BuildWaveFormat(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bytesPerSample,
                             bool isFloat);

/// The largest block of headers and buffers a wrapper allocates: 64 MiB, minutes of stereo audio
/// and seconds of many-channel audio. A latency or rate that asks for more makes the open fail.
inline constexpr std::uint64_t kMaxWaveBufferBlockBytes = 64ull * 1024 * 1024;

/// max(2, ceil(latency ms of buffers)); see the wrappers' buffer allocation. 0 when no count
/// can be made: a latency that is not finite, a count beyond int, a byte rate or buffer beyond
/// 32 bits, or an empty buffer.
int GetNumWaveBuffers(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bytesPerSample,
                      std::uint32_t framesPerBuffer, double latency);
double WaveFramesToMs(const WAVEFORMATEX& format, std::uint32_t frames);

bool GetWaveDeviceInterfaceName(unsigned long deviceID, bool isInput, zelcore::utility::String& name);
/// The endpoint's GUID text, else the one DirectSound lists for the wave device.
bool GetWaveDeviceGUID(unsigned long deviceID, bool isInput, zelcore::utility::String& guid);
MMRESULT GetWaveDeviceSampleRateRange(unsigned long deviceID, bool isInput, std::uint32_t& minRate,
                                      std::uint32_t& maxRate);
/// Opens and closes the device at 44100 Hz, 16 bits, stereo PCM.
bool TestOpenWaveOut(unsigned long deviceID);
bool TestOpenWaveIn(unsigned long deviceID);
UINT GetNumWaveDevices(bool isInput);
/// The system's preferred wave device of that direction; id is written only on success.
MMRESULT GetPreferredWaveDeviceID(bool isInput, unsigned long& id);

// ---- The wrappers ---------------------------------------------------------------------------

/// One wave device of one direction: format negotiation, one block of headers and buffers, and a
/// callback thread of above-normal priority. Held by its device through boost::intrusive_ptr; the
/// device stops the thread and closes the wave before releasing it.
class Wave : public zelcore::utility::RefCountedObject {
public:
    Wave(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t framesPerBuffer,
         double latency);
    ~Wave() override;

    virtual MMRESULT Open() = 0;
    /// Resets and unprepares first when buffers are still queued. A close that still fails
    /// forgets the handle, answers the failure and keeps the buffer block for the driver (it is
    /// never freed).
    virtual MMRESULT Close() = 0;
    /// Passes the failure of waveInStart / waveOutRestart on.
    virtual MMRESULT Start() = 0;
    virtual MMRESULT Reset() = 0;
    virtual MMRESULT Stop() = 0;
    virtual MMRESULT PrepareBuffers() = 0;
    virtual MMRESULT UnprepareBuffers() = 0;
    /// Wakes the thread, asks it to end and waits up to about one second before terminating it;
    /// false when it had to be terminated.
    virtual bool StopThread();
    virtual void SetThreadExitFlag(bool exit);
    virtual MMRESULT OpenBestFormat(std::uint32_t startBytesPerSample, std::uint32_t channels,
                                    WAVEFORMATEXTENSIBLE& format);
    virtual MMRESULT OpenDevice(const WAVEFORMATEXTENSIBLE& format) = 0;
    virtual MMRESULT QueryFormat(std::uint32_t deviceID, const WAVEFORMATEXTENSIBLE& format) = 0;
    virtual void BuildFormatExtensible(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate,
                                       std::uint32_t bytesPerSample, bool isFloat, WAVEFORMATEXTENSIBLE& format);
    virtual MMRESULT AllocateBuffers();

    /// Throws AudioDeviceError 22 or 23 when the thread cannot be made or given its priority;
    /// false at once when a thread is already recorded. The thread is made suspended, resumed
    /// once it is recorded, and this returns only after the procedure has called
    /// SignalThreadReady (or ended), so that its message queue exists before it is used. A
    /// thread that ended before it was ready, or one whose events could not be made, is a thread
    /// that could not be made (22).
    bool StartThread(int priority, LPTHREAD_START_ROUTINE procedure);

    /// Safe on the callback thread.
    void GetFormatInfo(std::uint32_t& channels, std::uint32_t& bytesPerSample, std::uint32_t& framesPerBuffer,
                       std::uint32_t& bufferBytes, int& formatIndex) const;
    void GetSampleRateRange(float& minRate, float& maxRate) const;

    double GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
    void SetLatency(double latency) { mLatency.store(latency, std::memory_order_relaxed); }
    /// Take effect at the next Open.
    void SetSampleRate(std::uint32_t rate) { mSampleRate = rate; }
    void SetFramesPerBuffer(std::uint32_t frames) { mFramesPerBuffer.store(frames, std::memory_order_relaxed); }
    int GetNumBuffers() const { return mNumBuffers; }
    bool HasThread() const;
    DWORD GetThreadID() const { return mThreadID; }
    HANDLE GetEvent() const { return mEvent; }

protected:
    /// The headers of the buffer block, null before the first open.
    WAVEHDR* Headers() const;
    /// A header's queued mark (dwUser): kMarkQueued while the buffer is queued or being handled,
    /// else kMarkIdle. Read and written by the control thread and the callback thread.
    static constexpr DWORD_PTR kMarkIdle = 0;
    static constexpr DWORD_PTR kMarkQueued = 1;
    static DWORD_PTR LoadMark(WAVEHDR& header);
    static void StoreMark(WAVEHDR& header, DWORD_PTR mark);
    /// dwFlags of a header that the driver may be writing on a thread of its own.
    static DWORD LoadFlags(WAVEHDR& header);
    /// What both directions do once a format opened: take its sample width and channel count, and
    /// make the buffers; 7 (the device did not open) when they cannot be made.
    MMRESULT AdoptOpenedFormat();
    /// Unprepares every prepared header of `wave` with the direction's own call; answers the first
    /// failure.
    template <class Handle, class Unprepare>
    MMRESULT UnprepareEachHeader(Handle wave, Unprepare unprepare)
    {
        if (!wave)
            return MMSYSERR_NOERROR;
        WAVEHDR* headers = Headers();
        MMRESULT first = MMSYSERR_NOERROR;
        for (int i = 0; i < mNumBuffers; ++i) {
            if ((LoadFlags(headers[i]) & WHDR_PREPARED) == 0)
                continue;
            const MMRESULT result = unprepare(wave, &headers[i], sizeof(WAVEHDR));
            if (first == MMSYSERR_NOERROR)
                first = result;
        }
        return first;
    }
    /// True when some header was given to the driver and has not come back done.
    bool AnyBufferWithDriver() const;
    /// True when some header carries the queued mark, with the driver or not.
    bool AnyBufferMarked() const;
    /// After a close that failed with buffers queued: the block is left to the driver for the
    /// rest of the process and the wrapper holds no buffers.
    void AbandonBufferBlock();
    /// The callback thread's procedure calls this once it is ready to be used.
    /// False when the starter cannot be told: the procedure must then end at once.
    bool SignalThreadReady();
    /// True while a thread is recorded and has not ended.
    bool ThreadIsAlive() const;
    /// Closes and clears the thread handle; the id is kept.
    void ForgetThread();
    /// Calls `close` again, kCloseRetries times at most and kCloseRetryDelayMs apart, while the
    /// driver answers WAVERR_STILLPLAYING; answers the last result.
    template <class CloseFunction>
    static MMRESULT CloseWithRetries(CloseFunction close)
    {
        MMRESULT result = close();
        for (int retry = 0; result == WAVERR_STILLPLAYING && retry < kCloseRetries; ++retry) {
            Sleep(kCloseRetryDelayMs);
            result = close();
        }
        return result;
    }
    static constexpr int kCloseRetries = 5;
    static constexpr DWORD kCloseRetryDelayMs = 50;

    std::uint32_t mDeviceID;
    std::atomic<HANDLE> mThread{nullptr};  // owned; closed when forgotten. Read by the callback thread
    std::atomic<DWORD> mThreadID{0};       // kept after the thread stops; read by other threads
    HANDLE mEvent = nullptr;               // manual reset; owned
    HANDLE mThreadReady = nullptr;         // auto reset; owned; set by a new callback thread
    WAVEFORMATEXTENSIBLE mFormat{};
    std::atomic<bool> mThreadExitFlag{false};  // set by the control thread, read by the callback thread
    std::uint32_t mNumChannels;
    std::uint32_t mBytesPerSample = 0;
    std::uint32_t mSampleRate;
    std::uint32_t mMinSampleRate = 0;
    std::uint32_t mMaxSampleRate = 0;
    std::atomic<std::uint32_t> mFramesPerBuffer;   // set by the control thread, read by the callback thread
    std::unique_ptr<std::uint8_t[]> mBufferBlock;  // mNumBuffers headers, then mNumBuffers buffers
    std::int32_t mNumBuffers = 0;
    std::uint32_t mBufferSize = 0;  // bytes of one buffer
    std::atomic<double> mLatency;   // ms; set by the control thread, read by a reset on the render thread
};

/// A capture device. Its read thread gets each filled buffer as a thread message, hands it to
/// the read function when it holds recorded bytes, and queues it again, in the order the driver
/// returns them. Buffers returned by Stop or Reset stay out of the queue until the next
/// PrepareBuffers (Start queues nothing); Reset returns once the read thread has handed over
/// every buffer that the reset gave back (or after about a second). PrepareBuffers fails only
/// when no buffer could be queued at all.
class WaveIn : public Wave {
public:
    using ReadFunction = boost::function<long(const WAVEHDR*)>;

    WaveIn(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t framesPerBuffer,
           double latency, const ReadFunction& read);
    ~WaveIn() override;

    MMRESULT Open() override;
    MMRESULT Close() override;
    MMRESULT Start() override;
    MMRESULT Reset() override;
    MMRESULT Stop() override;
    MMRESULT PrepareBuffers() override;
    MMRESULT UnprepareBuffers() override;
    bool StopThread() override;
    MMRESULT OpenDevice(const WAVEFORMATEXTENSIBLE& format) override;
    MMRESULT QueryFormat(std::uint32_t deviceID, const WAVEFORMATEXTENSIBLE& format) override;

    static MMRESULT GetDeviceCaps(unsigned long deviceID, WAVEINCAPSW& caps);
    static DWORD WINAPI ReadThreadProc(LPVOID wrapper);

private:
    /// Read thread: hands one returned buffer to the read function and queues it again.
    void HandleReturnedBuffer(WAVEHDR& header);
    /// Control thread: from now on returned buffers are not queued again.
    void BeginStopping();
    /// Control thread: waits, with a deadline, until the read thread holds no returned buffer.
    void WaitForReturnedBuffers();
    /// Starts the read thread unless a live one is recorded; false when it could not.
    bool EnsureReadThread();

    std::atomic<HWAVEIN> mWaveIn{nullptr};  // read by the read thread to queue buffers again
    ReadFunction mProcessReadFromBufferFunction;
    // Orders the read thread's decision to queue a buffer again against a stop or reset.
    std::mutex mRequeueMutex;
    bool mStopping = false;  // under mRequeueMutex: returned buffers stay out of the queue
};

/// A playback device, driven by its render thread, which wakes on the wave's callback event.
class WaveOut : public Wave {
public:
    using RenderFunction = boost::function<void()>;
    using BeginWriteFunction = boost::function<void()>;
    using ProcessWriteFunction = boost::function<long(WAVEHDR*, bool& abort)>;
    using EndWriteFunction = boost::function<void(long lastResult, bool wroteAny, long doneCount)>;

    WaveOut(std::uint32_t deviceID, std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t framesPerBuffer,
            double latency, const RenderFunction& render, const BeginWriteFunction& beginWrite,
            const ProcessWriteFunction& processWrite, const EndWriteFunction& endWrite);
    ~WaveOut() override;

    MMRESULT Open() override;
    MMRESULT Close() override;
    MMRESULT Start() override;
    MMRESULT Reset() override;
    MMRESULT Stop() override;
    MMRESULT PrepareBuffers() override;
    MMRESULT UnprepareBuffers() override;
    bool StopThread() override;
    MMRESULT OpenDevice(const WAVEFORMATEXTENSIBLE& format) override;
    MMRESULT QueryFormat(std::uint32_t deviceID, const WAVEFORMATEXTENSIBLE& format) override;

    bool StartRenderThread(int priority);
    /// Render thread: refills and queues every idle buffer.
    void WriteBuffers();
    void WriteBuffersIfOpen();

    static MMRESULT GetDeviceCaps(unsigned long deviceID, WAVEOUTCAPSW& caps);
    static DWORD WINAPI RenderThreadProc(LPVOID wrapper);

private:
    /// Marks done headers idle; answers how many headers were idle before and how many were done.
    void ScanHeaders(long& idleCount, long& doneCount);

    std::atomic<HWAVEOUT> mWaveOut{nullptr};  // read by the render thread
    RenderFunction mRenderFunction;
    BeginWriteFunction mBeginWriteToBufferFunction;
    ProcessWriteFunction mProcessWriteToBufferFunction;
    EndWriteFunction mEndWriteToBufferFunction;
};

using WaveInPtr = boost::intrusive_ptr<WaveIn>;
using WaveOutPtr = boost::intrusive_ptr<WaveOut>;

}  // namespace zelaudiodevice
