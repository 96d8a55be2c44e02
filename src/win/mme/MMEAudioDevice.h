#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "AudioDevice.h"
#include "MMEDeviceInfo.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

class Wave;

/// The base of the two devices of the MME class, each of which drives one wave device of one
/// direction (MMEInputDevice, MMEOutputDevice): the class identifier, the device entry, the state
/// word, the block-size rule, the latency and the setters that both implement alike.
///
/// Threads. Construction, Open, Close, Start, Stop and the setters run on the control thread (the
/// host's main thread, through the class, the manager or a stacked device) while no audio thread
/// of this device changes what they change; the state word is also written by the output's
/// render thread, hence atomic. The derived devices' audio threads are the threads of their waves.
class MMEAudioDevice : public AudioDevice {
public:
    static constexpr unsigned long kClassID = 0x6D6D6520;  // 'mme '

    /// The state word.
    enum State : std::uint32_t {
        kStateStopped = 1,
        kStateStarting = 2,
        kStateRunning = 4,
        kStateStopping = 8,
    };

    MMEAudioDevice(const MMEDeviceInfo& entry, double latency, long blockSize, float sampleRate);
    ~MMEAudioDevice() override;

    unsigned long GetClassID() override;
    /// The running mark of the device base.
    bool IsRunning() override;
    /// Clear and set the running mark; the derived devices call these as their base steps.
    ErrorCode Stop() override;
    ErrorCode Start() override;
    /// 13 for a rate outside the wave device's range or not a number; else the wave opens at the
    /// rate (truncated) from the next Open on.
    ErrorCode SetSampleRate(float rate) override;
    /// 21 outside the block-size range; the wave's buffers take the new size at the next Open.
    ErrorCode SetIOBlockSize(long frames) override;
    /// From the wave's open format: 8, 16, 24 or 32; 24 for float and any other format.
    long GetBitDepth(bool isInput, long channel) override;
    /// Stops the wave's callback thread when it has one.
    void StopIOThread() override;

    /// Changes the latency from which the wave computes its buffer count at the next Open.
    virtual ErrorCode SetWaveLatency(double latency);
    virtual ErrorCode StartWave() = 0;
    virtual ErrorCode StopWave() = 0;
    /// Reports block size times buffer count as the latency of the device's direction.
    virtual void ReportLatency();

    std::uint32_t GetState() const { return mState.load(); }
    /// Answers the previous state.
    std::uint32_t SetState(std::uint32_t state) { return mState.exchange(state); }
    bool IsOpen() const { return mIsOpen.load(); }
    void SetOpen(bool open) { mIsOpen.store(open); }
    /// The smallest doubling of the minimum block size that exceeds 20 ms at `rate`, capped at the
    /// maximum; a quarter of it, but at least the minimum, at a latency of 100 ms or less.
    long GetDefaultIOBlockSize(float rate) const;

    /// Whether the device records (else it plays).
    virtual bool IsInputDevice() const = 0;

protected:
    /// The derived device's wave wrapper; never null once the derived constructor has run.
    virtual Wave& GetWave() const = 0;
    /// What the derived constructors do before making their wave: the rate (picked when 0) and
    /// the default block size, stored. Answers the rate to open the wave with.
    std::uint32_t SetUpFormat(float& sampleRate, long& block);
    /// And after: the wave's rate range, and a conversion buffer for `channels` channels.
    void SetUpConversion(std::uint32_t channels, long block);
    /// Frames of the wave's buffers that the conversion buffer can hold at `channels` channels.
    long ConversionFramesFor(std::uint32_t channels) const;
    /// What Open does first: `channels` channels, each with an empty ring slot, in the device's
    /// direction, and none in the other.
    void SetUpChannels(long channels);

    DeviceInfo mDeviceInfo;
    zelcore::utility::String mInterfaceName;
    std::uint32_t mWaveDeviceID;
    bool mNotInDirectSound;
    float mMinSampleRate = 8000.0f;
    float mMaxSampleRate = 96000.0f;
    // Interleaved floats of one wave buffer. Sized by the constructors for the largest block the
    // device accepts, so that no block-size change lets a conversion run past it; audio thread.
    std::vector<float> mConversionBuffer;
    std::atomic<bool> mIsOpen{false};
    std::atomic<std::uint32_t> mState{kStateStopped};  // control thread and output render thread
    double mLatency;                                   // ms, from the class
};

}  // namespace zelaudiodevice
