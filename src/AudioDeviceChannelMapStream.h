#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_array.hpp>

#include "AudioDevicePhysicalStream.h"
#include "zelaudiodevice/AudioDeviceStream.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/ErrorCode.h"

namespace zelaudiodevice {

/// The host stream: host channel i reads or writes the ring of device channel map[i]. A device makes
/// it, hands it the rings (SetPhysicalStreams), configures it at every rate or block-size change
/// (SetDeviceFormat) and takes the rings back when the host's stream is destroyed
/// (ReleasePhysicalStreams); those three run under the device's stream lock. The host side is as
/// AudioDeviceStream describes.
class AudioDeviceChannelMapStream : public AudioDeviceStream {
public:
    using PhysicalStreams = std::vector<AudioDevicePhysicalStreamPtr>;

    /// `sampleRate` is the host's (0: follow the device); `deviceSampleRate` and `blockSize` are the
    /// device's at construction; `bufferSize` the frames per ring the stream asks for.
    AudioDeviceChannelMapStream(bool isInput, const ChannelMap& map, float sampleRate, float deviceSampleRate,
                                long blockSize, long bufferSize);

    /// A stream with rings of its own that belongs to no device: one ring of `bufferSize` frames per
    /// map channel, overwriting for input, unclamped, never resampling, metering in windows of 512
    /// frames.
    static boost::intrusive_ptr<AudioDeviceStream> Create(bool isInput, const ChannelMap& map, long bufferSize);

    long GetReadableFrames() override;
    long GetWritableFrames() override;
    long ReadAudio(float** buffers, long numChannels, long frames, bool mix) override;
    long ReadChannel(float* buffer, long channel, long frames, bool consume) override;
    void WriteAudio(float** buffers, long numChannels, long frames) override;
    void GetReadRegions(StreamRegion* regions, long numChannels, long frames) override;
    void AdvanceRead(long frames) override;
    void GetWriteRegions(StreamRegion* regions, long numChannels, long frames) override;
    void AdvanceWrite(long frames) override;
    void Reset() override;
    long GetBufferSize() override;
    long GetRequestedBufferSize() override;
    ChannelMap GetChannelMap() override;
    float GetSampleRate() override;
    long GetLatency() override;
    bool IsInput() override;
    bool IsResampling() override;
    long GetNumChannels() override;
    void EnableMetering(bool on) override;
    bool IsMeteringEnabled() override;
    bool GetPeakLevels(float* peaks, unsigned long* overs, long count, const long* channels) override;
    void MarkChannel(long channel) override;
    bool IsChannelMarked(long channel) override;
    void ClearChannelMarks() override;

    /// One ring per host channel, in host channel order. Device, under its stream lock.
    void SetPhysicalStreams(const PhysicalStreams& streams);
    /// The rings, which the stream then no longer holds (its channel count stays). Device, under its
    /// stream lock.
    PhysicalStreams ReleasePhysicalStreams();
    PhysicalStreams GetPhysicalStreams();
    /// Puts a resampler from the registry on each ring when the host's rate differs from
    /// `deviceSampleRate` (input: device to host rate; output: host to device rate, each taking at
    /// most `blockSize` frames at a time), removes them when it does not, and sets the meter windows.
    /// Keeps the resamplers when rate and block size are unchanged. Always kNoError; a registry that
    /// makes no resampler leaves the rings unconverted. Device, under its stream lock.
    ErrorCode SetDeviceFormat(float deviceSampleRate, long blockSize);

protected:
    ~AudioDeviceChannelMapStream() override;

private:
    AudioDevicePhysicalStreamPtr RingOf(long channel) const;
    bool Matches(long numChannels) const;

    const bool mIsInput;
    bool mMeteringEnabled = false;
    const float mSampleRate;
    // Written by the device's thread in SetDeviceFormat, read by IsResampling on any thread.
    std::atomic<float> mDeviceSampleRate;
    std::atomic<std::int32_t> mBlockSize;
    std::int32_t mNumChannels = 0;
    const std::int32_t mRequestedBufferSize;
    const ChannelMap mChannelMap;
    PhysicalStreams mPhysicalStreams;
    boost::shared_array<float> mPeakCache;   // one entry per host channel, valid within one GetPeakLevels
    std::unique_ptr<std::uint8_t[]> mMarks;  // one byte per host channel, 0 or 1
};

}  // namespace zelaudiodevice
