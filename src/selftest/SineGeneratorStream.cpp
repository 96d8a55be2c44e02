/*
 * Synthesises a test tone and pushes it, one block per call, into a stream that the generator
 * creates itself and that a consumer reads through GetStream. Each prefetch reserves a stretch of
 * the process-wide counter, renders it into a planar scratch buffer and writes that to the stream.
 * Two generators running together therefore take alternate stretches, and neither carries the
 * whole tone.
 */
#include "SineGeneratorStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "AudioDeviceChannelMapStream.h"
#include "zelaudiodevice/ChannelMap.h"

namespace zelaudiodevice {
namespace {

constexpr float kToneAmplitude = 0.2f;
constexpr float kToneRadiansPerSecond = 2764.6015625f;  // 2 pi 440, as single precision rounds it
constexpr long kBlocksPerRing = 3;

// The tone's position, shared by every generator of the process.
std::atomic<std::int32_t> sSampleCounter{0};

}  // namespace

ChannelBlock AllocateChannelBuffers(long numChannels, long frames, float**& channels)
{
    const auto count = static_cast<std::size_t>(std::max(numChannels, 0L));
    const auto length = static_cast<std::size_t>(std::max(frames, 0L));
    const std::size_t tableBytes = count * sizeof(float*);
    // The pointer table comes first, so the floats behind it are aligned too. With 8-byte
    // pointers, 2 channels of 256 frames take 16 + 2048 bytes, and channels[1] is arrays + 256.
    ChannelBlock block = std::make_unique<std::byte[]>(tableBytes + count * length * sizeof(float));
    channels = reinterpret_cast<float**>(block.get());
    float* const arrays = reinterpret_cast<float*>(block.get() + tableBytes);
    for (std::size_t i = 0; i < count; ++i)
        channels[i] = arrays + i * length;
    return block;
}

SineGeneratorStream::SineGeneratorStream(long blockSize, long numChannels, float sampleRate)
    : mStream(AudioDeviceChannelMapStream::Create(false, ChannelMap::CreateDefaultChannelMap(numChannels),
                                                  kBlocksPerRing * blockSize)),
      mBlockSize(static_cast<std::int32_t>(blockSize)), mNumChannels(static_cast<std::int32_t>(numChannels)),
      mSampleRate(sampleRate)
{
    // Done in the body because mChannels is declared after mChannelBlock: its nullptr initialiser
    // would wipe a pointer set from the initialiser list.
    mChannelBlock = AllocateChannelBuffers(numChannels, blockSize, mChannels);
}

SineGeneratorStream::~SineGeneratorStream() = default;

boost::intrusive_ptr<AudioDeviceStream> SineGeneratorStream::GetStream()
{
    return mStream;
}

float SineGeneratorStream::ToneSample(std::int32_t counter, long index, float sampleRate)
{
    // Unsigned arithmetic wraps by definition; the conversion back to signed is modular.
    const auto position =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(index));
    // At 48000 Hz, position 27 gives about 1.555 radians, close to the positive peak of 0.2.
    return kToneAmplitude * std::sin(static_cast<float>(position) * kToneRadiansPerSecond / sampleRate);
}

void SineGeneratorStream::PrefetchFrames(long /*frames*/)
{
    // Returning before the counter moves means a full ring skips no part of the tone. The channel
    // check also protects mChannels[0] below.
    if (!mStream || mBlockSize < 1 || mNumChannels < 1 || mStream->GetWritableFrames() < mBlockSize)
        return;
    // Atomic arithmetic on a signed integer wraps; each block takes its own stretch of the tone.
    const std::int32_t counter = sSampleCounter.fetch_add(mBlockSize, std::memory_order_relaxed);
    float* const first = mChannels[0];
    for (std::int32_t i = 0; i < mBlockSize; ++i)
        first[i] = ToneSample(counter, i, mSampleRate);
    for (std::int32_t channel = 1; channel < mNumChannels; ++channel)
        std::copy(first, first + mBlockSize, mChannels[channel]);
    mStream->WriteAudio(mChannels, mNumChannels, mBlockSize);
}

void SineGeneratorStream::Prefetch()
{
    PrefetchFrames(mBlockSize);
}

}  // namespace zelaudiodevice
