#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodevice/AudioDeviceStream.h"

namespace zelaudiodevice {

/// One allocation that holds a table of channel pointers followed by the channel arrays.
using ChannelBlock = std::unique_ptr<std::byte[]>;

/// Allocates zeroed buffers of `frames` floats for each of `numChannels` channels, points
/// `channels` at the table and answers the block, which owns them all. Negative counts count as 0.
ChannelBlock AllocateChannelBuffers(long numChannels, long frames, float**& channels);

/// A source that a worker thread keeps topped up in a stream of its own.
class PrefetchStreamBase {
public:
    virtual ~PrefetchStreamBase() = default;
    /// The stream that is filled, with a new reference.
    virtual boost::intrusive_ptr<AudioDeviceStream> GetStream() = 0;
    virtual void PrefetchFrames(long frames) = 0;
    virtual void Prefetch() = 0;
};

/// A 440 Hz sine at 0.2 of full scale, the same on every channel, written a block at a time into
/// a private output stream whose rings hold three blocks (rounded up to a power of two) and which
/// belongs to no device. Every generator of the process continues one tone: they share one sample
/// counter, which is never reset. The producer side (PrefetchFrames) belongs to one thread at a
/// time, the stream's reading side to another.
class SineGeneratorStream : public PrefetchStreamBase {
public:
    SineGeneratorStream(long blockSize, long numChannels, float sampleRate);
    ~SineGeneratorStream() override;
    SineGeneratorStream(const SineGeneratorStream&) = delete;
    SineGeneratorStream& operator=(const SineGeneratorStream&) = delete;

    boost::intrusive_ptr<AudioDeviceStream> GetStream() override;
    /// Writes one block when a whole block fits, else nothing. `frames` is not looked at.
    void PrefetchFrames(long frames) override;
    void Prefetch() override;

    /// Sample `index` of the block that starts at sample `counter` of the tone. The counter wraps
    /// at 2^31: sample 2^31 - 1 is followed by sample -2^31.
    static float ToneSample(std::int32_t counter, long index, float sampleRate);

private:
    boost::intrusive_ptr<AudioDeviceStream> mStream;
    std::int32_t mBlockSize;
    std::int32_t mNumChannels;
    float mSampleRate;
    ChannelBlock mChannelBlock;
    float** mChannels = nullptr;
};

}  // namespace zelaudiodevice
