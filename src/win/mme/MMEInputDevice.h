#pragma once

#include <array>

#include "MMEAudioDevice.h"
#include "Wave.h"

namespace zelaudiodevice {

/// Records from one wave input device, with at most two of its channels. The read thread of its
/// WaveIn is its audio thread: it converts each returned buffer to floats, writes the input rings
/// and runs the I/O service. Counts as running from construction on. Control thread unless said.
class MMEInputDevice : public MMEAudioDevice {
public:
    /// The most channels the device records.
    static constexpr long kMaxChannels = 2;

    MMEInputDevice(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate);
    ~MMEInputDevice() override;

    /// Always true.
    bool IsRunning() override;
    ErrorCode Open() override;
    ErrorCode Close() override;
    ErrorCode Start() override;
    ErrorCode Stop() override;
    /// Prepares and queues the buffers and starts recording; 9 when recording does not start.
    ErrorCode StartWave() override;
    /// Resets (every queued buffer comes back), unprepares and stops; 10 when that fails.
    ErrorCode StopWave() override;
    bool IsInputDevice() const override { return true; }

    /// Stops the read thread, stops the wave and closes it.
    virtual ErrorCode CloseWave();
    /// One buffer returned by the driver. Read thread; allocates nothing and never waits.
    virtual long ProcessReadFromBuffer(const WAVEHDR* header);

protected:
    Wave& GetWave() const override;

private:
    using RingSnapshot = std::array<PhysicalStreamPtr, kMaxChannels>;

    /// Converts the recorded whole frames to interleaved floats (float data stays where it is);
    /// null when the format is unknown.
    float* ConvertRecorded(const WAVEHDR& header, int formatIndex, long samples);
    /// The input rings as the read thread may use them: refreshed whenever one of the two locks
    /// that guard the ring vector is free, else the last copy, which keeps its rings alive.
    const RingSnapshot& SnapshotRings();
    /// Writes each recorded channel to its ring (test tone on channel 0), silence to the rings of
    /// the device's channels that the wave did not open.
    void WriteToInputStreams(float* samples, long channels, long frames, const RingSnapshot& rings);

    WaveInPtr mWave;
    RingSnapshot mRingSnapshot;  // read thread only
};

}  // namespace zelaudiodevice
