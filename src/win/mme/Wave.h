#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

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

/// max(2, ceil(latency ms of buffers)); see the wrappers' buffer allocation.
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
    virtual MMRESULT Close() = 0;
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
    /// false at once when a thread is already recorded.
    bool StartThread(int priority, LPTHREAD_START_ROUTINE procedure);

    /// Safe on the callback thread.
    void GetFormatInfo(std::uint32_t& channels, std::uint32_t& bytesPerSample, std::uint32_t& framesPerBuffer,
                       std::uint32_t& bufferBytes, int& formatIndex) const;
    void GetSampleRateRange(float& minRate, float& maxRate) const;

    double GetLatency() const { return mLatency; }
    void SetLatency(double latency) { mLatency = latency; }
    /// Take effect at the next Open.
    void SetSampleRate(std::uint32_t rate) { mSampleRate = rate; }
    void SetFramesPerBuffer(std::uint32_t frames) { mFramesPerBuffer = frames; }
    int GetNumBuffers() const { return mNumBuffers; }
    bool HasThread() const;
    DWORD GetThreadID() const { return mThreadID; }
    HANDLE GetEvent() const { return mEvent; }

protected:
    /// The headers of the buffer block, null before the first open.
    WAVEHDR* Headers() const;

    std::uint32_t mDeviceID;
    HANDLE mThread = nullptr;  // owned; closed when forgotten
    DWORD mThreadID = 0;       // kept after the thread stops
    HANDLE mEvent = nullptr;   // manual reset; owned
    WAVEFORMATEXTENSIBLE mFormat{};
    std::atomic<bool> mThreadExitFlag{false};  // set by the control thread, read by the callback thread
    std::uint32_t mNumChannels;
    std::uint32_t mBytesPerSample = 0;
    std::uint32_t mSampleRate;
    std::uint32_t mMinSampleRate = 0;
    std::uint32_t mMaxSampleRate = 0;
    std::uint32_t mFramesPerBuffer;
    std::unique_ptr<std::uint8_t[]> mBufferBlock;  // mNumBuffers headers, then mNumBuffers buffers
    std::int32_t mNumBuffers = 0;
    std::uint32_t mBufferSize = 0;  // bytes of one buffer
    double mLatency;                // ms
};

/// A capture device. Its read thread gets each filled buffer as a thread message, hands it to
/// the read function and queues it again.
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
    HWAVEIN mWaveIn = nullptr;
    ReadFunction mProcessReadFromBufferFunction;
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
    HWAVEOUT mWaveOut = nullptr;
    RenderFunction mRenderFunction;
    BeginWriteFunction mBeginWriteToBufferFunction;
    ProcessWriteFunction mProcessWriteToBufferFunction;
    EndWriteFunction mEndWriteToBufferFunction;
};

using WaveInPtr = boost::intrusive_ptr<WaveIn>;
using WaveOutPtr = boost::intrusive_ptr<WaveOut>;

}  // namespace zelaudiodevice
