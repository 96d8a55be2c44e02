#pragma once

#include <atomic>
#include <cstdint>

#include "MMEAudioDevice.h"
#include "Mutex.h"
#include "Wave.h"

namespace zelaudiodevice {

/// Plays one wave output device. Its audio thread is the render thread of its WaveOut: it waits
/// until the output rings hold data (priming the host meanwhile), preloads every buffer into the
/// paused wave and restarts it, refills each buffer the driver hands back, and stops itself after
/// three passes without data. Control thread unless said; the render-thread operations never wait
/// on the device lock except while carrying out a stream reset.
class MMEOutputDevice : public MMEAudioDevice {
public:
    MMEOutputDevice(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate);
    ~MMEOutputDevice() override;

    /// Opens the wave paused with every buffer prepared.
    ErrorCode Open() override;
    /// Resets the wave first, so that no buffer the driver still holds is released.
    ErrorCode Close() override;
    /// Launches the render thread; 9 when one runs already.
    ErrorCode Start() override;
    /// Ends the render thread; what is queued plays out.
    ErrorCode Stop() override;
    void ResetStream(AudioDeviceStreamPtr stream) override;
    /// On the render thread: empties the rings and stops, to start again when data comes. On any
    /// other thread: asks the next render pass to do so, and returns at once.
    void ResetOutputStreams() override;
    /// Pauses or restarts the wave with the service; waits for the device lock except on an audio path.
    void SetIOSuspended(bool suspended) override;
    /// Render thread: preloads every idle buffer into the paused wave and restarts it.
    ErrorCode StartWave() override;
    ErrorCode StopWave() override;
    bool IsInputDevice() const override { return false; }

    /// Stops the render thread, stops the wave when running, closes it.
    virtual ErrorCode CloseWave();

    // The render thread's steps.
    /// One wake-up of the render thread.
    virtual void Render();
    virtual void StartIfStreamsReady();
    virtual void StartDevice();
    virtual ErrorCode StopDevice();
    virtual void BeginWriteToBuffer();
    /// Fills one buffer; answers the smallest ring fill before the fill, -1 when it was skipped.
    virtual long ProcessWriteToBuffer(WAVEHDR* header, bool& abort);
    virtual void EndWriteToBuffer(long lastResult, bool wroteAny, long doneCount);

protected:
    Wave& GetWave() const override;

private:
    /// Reads `frames` frames of each of the wave's channels into `destination`, interleaved, and
    /// drains the rings of the device's channels that the wave did not open. Render thread, under
    /// the device lock.
    void PullFromStreams(std::uint32_t channels, long frames, float* destination);
    void ConvertToWave(WAVEHDR& header, int formatIndex, std::uint32_t channels, std::uint32_t bytesPerSample,
                       std::uint32_t bufferBytes);
    /// Ring fill under a try of the device lock; 0 when the lock is busy.
    long TryMinStreamFill();
    bool IsRenderThread() const;
    void TraceDropout(const char* what);

    WaveOutPtr mWave;
    Mutex mMutex;                                    // try-locked by every render pass
    std::atomic<std::uint64_t> mRenderStartTick{0};  // render thread; cleared by a stop
    std::uint32_t mEmptyPassCount = 0;               // render thread
    bool mPlayedEmpty = false;                       // render thread: a buffer went out empty since the start
    std::atomic<std::uint32_t> mStreamsReset{0};     // render thread: from a reset there to the next start attempt
    std::atomic<std::uint32_t> mResetRequested{0};   // set by any thread, taken by the render thread
};

}  // namespace zelaudiodevice
