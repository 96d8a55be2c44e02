#pragma once

#include <cstdint>

#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/Export.h"
#include "zelcore/RefCountedObject.h"

namespace zelaudiodevice {

/// Ring memory in at most two parts: `frames1` samples at `data1`, then `frames2` samples at
/// `data2`. The second part is null and 0 when the span does not wrap past the ring's end.
/// Counts are frames of one channel, that is single samples.
struct StreamRegion {
    float* data1 = nullptr;
    std::int64_t frames1 = 0;
    float* data2 = nullptr;
    std::int64_t frames2 = 0;
};

/// A host's handle on a set of a device's channels in one direction, at a sample rate the host
/// chose. Get one from the current device (CreateStream) and hold it through boost::intrusive_ptr.
///
/// Threads: an input stream is read by one host thread at a time, an output stream written by one
/// (usually the I/O callback); the device's audio thread works the other end of each channel's ring
/// meanwhile, without a lock. The query calls may come from any host thread. Two streams of one
/// direction that map the same device channel share its ring, and with it its position: what one of
/// them reads, the other no longer finds.
///
/// Failures: nothing here reports an error or throws. A call whose channel count does not match the
/// stream does nothing (and answers 0); after the device has let the stream go (DestroyStream, or a
/// device change), every call that needs a ring does nothing or answers 0, while GetNumChannels keeps
/// its count. All frame counts are per channel.
class ZELAUDIODEVICE_API AudioDeviceStream : public zelcore::utility::RefCountedObject {
public:
    AudioDeviceStream(const AudioDeviceStream&) = delete;
    AudioDeviceStream& operator=(const AudioDeviceStream&) = delete;

    /// Frames that the next read finds on the first channel; 0 without channels.
    virtual long GetReadableFrames() = 0;
    /// Frames that the next write fits into the first channel, counted in the stream's own frames
    /// (a stream at another rate than the device's converts them on the way in); 0 without channels.
    virtual long GetWritableFrames() = 0;

    /// Input streams. Copies up to `frames` frames of every channel into buffers[channel] (one float
    /// apart) and answers how many the last channel had. Without `mix` the samples replace the
    /// buffer and frames that the ring did not have become 0.0; with `mix` each ring sample, clamped
    /// to the device's range, is added to the buffer and frames that the ring did not have are left
    /// as they were (the sum itself is not clamped). Answers 0 and touches no buffer when
    /// `numChannels` differs from GetNumChannels or is below 1.
    virtual long ReadAudio(float** buffers, long numChannels, long frames, bool mix) = 0;
    /// Input streams. Reads one channel into `buffer` as ReadAudio without mix does; with `consume`
    /// false the frames stay in the ring (a peek). Answers 0 for a channel outside 0 to
    /// GetNumChannels - 1.
    virtual long ReadChannel(float* buffer, long channel, long frames, bool consume) = 0;
    /// Output streams. Appends `frames` frames of buffers[channel] to every channel. What does not fit
    /// is dropped (check GetWritableFrames first). Nothing happens when `numChannels` differs from
    /// GetNumChannels or is below 1.
    virtual void WriteAudio(float** buffers, long numChannels, long frames) = 0;

    /// Input streams, copy-free: regions[channel] describes up to `frames` readable frames of each
    /// channel; AdvanceRead then consumes them. Nothing happens on a channel-count mismatch.
    virtual void GetReadRegions(StreamRegion* regions, long numChannels, long frames) = 0;
    /// Consumes `frames` frames of every channel, at most what each holds.
    virtual void AdvanceRead(long frames) = 0;
    /// Output streams, copy-free: regions[channel] describes `frames` frames of each channel from
    /// its write position, whatever the free space (ask for no more than GetWritableFrames), never
    /// more than the ring holds; AdvanceWrite then publishes them. Nothing happens on a channel-count
    /// mismatch.
    virtual void GetWriteRegions(StreamRegion* regions, long numChannels, long frames) = 0;
    /// Publishes `frames` frames of every channel written through GetWriteRegions.
    virtual void AdvanceWrite(long frames) = 0;

    /// Empties every channel's ring and restarts its rate converter. Call it while the device's I/O
    /// is suspended (the device's ResetStream does that).
    virtual void Reset() = 0;

    /// The ring length that was asked for when the first channel's ring was made (possibly by
    /// another stream sharing it); GetRequestedBufferSize when the stream has no ring.
    virtual long GetBufferSize() = 0;
    /// The ring length asked for when this stream was made.
    virtual long GetRequestedBufferSize() = 0;
    /// Host channel i is device channel map[i].
    virtual ChannelMap GetChannelMap() = 0;
    /// The host's rate; 0 when the stream follows the device's rate.
    virtual float GetSampleRate() = 0;
    /// Delay added by the rate converter, in frames; 0 when the stream does not resample.
    virtual long GetLatency() = 0;
    virtual bool IsInput() = 0;
    /// Whether the host's rate differs from the device's. A stream that follows the device answers
    /// true until the device has configured it.
    virtual bool IsResampling() = 0;
    virtual long GetNumChannels() = 0;

    /// Switches the peak meters of every channel on or off and clears them.
    virtual void EnableMetering(bool on) = 0;
    /// Whether metering is on here and on every channel's ring.
    virtual bool IsMeteringEnabled() = 0;
    /// For each i below `count`: peaks[i] = the largest magnitude seen on host channel channels[i]
    /// since it was last reported (5.0 once the signal has clipped), and, when `overs` is not null,
    /// overs[i] = the number of clipped runs. A channel outside the stream gives 0 and 0. A channel
    /// named twice in one call gets the first answer's peak again, and its second over entry is left
    /// as it was. Answers true when every channel asked had completed a meter window (about 15 ms of
    /// audio) since its last report; a channel's values are cleared only when it had. One host
    /// thread at a time; `peaks` and `channels` must be given when `count` is at least 1.
    virtual bool GetPeakLevels(float* peaks, unsigned long* overs, long count, const long* channels) = 0;

    /// A mark per channel for the host's own bookkeeping: set, ask, clear all. A channel outside the
    /// stream is never marked. One host thread at a time.
    virtual void MarkChannel(long channel) = 0;
    virtual bool IsChannelMarked(long channel) = 0;
    virtual void ClearChannelMarks() = 0;

protected:
    AudioDeviceStream();
    ~AudioDeviceStream() override;
};

}  // namespace zelaudiodevice
