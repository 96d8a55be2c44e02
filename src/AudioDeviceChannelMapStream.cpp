/*
 * Presents a set of single-channel rings to the host as one multi-channel audio stream.
 * SetPhysicalStreams hands over the rings and fixes the channel count; until then there is nothing
 * to read or write. Transfer calls loop over the channels and pass one buffer or region per
 * channel to the ring of the same index, while fill, latency and buffer size are asked of channel
 * 0 alone. SetDeviceFormat decides whether the rings convert between the host's rate and the
 * device's, and gives each ring its converter. After ReleasePhysicalStreams the channel count
 * stays but the rings are gone, so calls find empty slots and do nothing.
 */
#include "AudioDeviceChannelMapStream.h"

#include <cmath>
#include <cstring>

#include "Contract.h"
#include "Int32Range.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Trace.h"

namespace zelaudiodevice {

namespace {

// The stand-alone rings of Create clamp nothing: they carry the self-test's tones.
constexpr long kUnclampedBitDepth = 0;

}  // namespace

AudioDeviceStream::AudioDeviceStream() = default;
AudioDeviceStream::~AudioDeviceStream() = default;

// The channel count is not taken from the map here: it follows the rings given to
// SetPhysicalStreams. Block and buffer sizes are clamped to 32 bits because they are stored that
// way.
AudioDeviceChannelMapStream::AudioDeviceChannelMapStream(bool isInput, const ChannelMap& map, float sampleRate,
                                                         float deviceSampleRate, long blockSize, long bufferSize)
    : mIsInput(isInput), mSampleRate(sampleRate), mDeviceSampleRate(deviceSampleRate),
      mBlockSize(ClampToInt32(blockSize)), mRequestedBufferSize(ClampToInt32(bufferSize)), mChannelMap(map)
{
}

AudioDeviceChannelMapStream::~AudioDeviceChannelMapStream() = default;

// Builds a stream that owns fresh rings, one per channel of the map, without a device. Both rates
// are 0, so IsResampling answers false, and a later SetDeviceFormat takes its branch without
// conversion.
boost::intrusive_ptr<AudioDeviceStream> AudioDeviceChannelMapStream::Create(bool isInput, const ChannelMap& map,
                                                                            long bufferSize)
{
    boost::intrusive_ptr<AudioDeviceChannelMapStream> stream(
        new AudioDeviceChannelMapStream(isInput, map, 0.0f, 0.0f, 0, bufferSize));
    PhysicalStreams rings;
    for (long channel = 0; channel < map.GetNumberOfChannels(); ++channel) {
        AudioDevicePhysicalStreamPtr ring(new AudioDevicePhysicalStream());
        ring->Initialize(isInput, bufferSize, kUnclampedBitDepth);
        ring->AddUser();
        rings.push_back(ring);
    }
    // The stream copies the vector, so its own references keep the rings alive once the local one
    // goes.
    stream->SetPhysicalStreams(rings);
    return stream;
}

// Each call works on its own reference, so a ring released meanwhile stays alive until it returns.
AudioDevicePhysicalStreamPtr AudioDeviceChannelMapStream::RingOf(long channel) const
{
    // Both limits are checked so that the index stays inside the vector whatever the count says. A
    // released slot yields a null pointer too, so callers need only the one test.
    if (channel < 0 || channel >= mNumChannels || static_cast<std::size_t>(channel) >= mPhysicalStreams.size())
        return {};
    return mPhysicalStreams[static_cast<std::size_t>(channel)];
}

bool AudioDeviceChannelMapStream::Matches(long numChannels) const
{
    // The lower bound makes a call with 0 channels fail even on a stream without rings, where 0
    // would equal the count.
    return numChannels >= 1 && numChannels == mNumChannels;
}

// Channel 0 speaks for the whole stream, which works because the multi-channel calls move every
// ring by the same number of frames.
long AudioDeviceChannelMapStream::GetReadableFrames()
{
    const AudioDevicePhysicalStreamPtr ring = RingOf(0);
    return ring ? ring->GetReadAvailable() : 0;
}

long AudioDeviceChannelMapStream::GetWritableFrames()
{
    // Counted in the host's frames: a host that writes this much never overfills a ring that
    // converts its rate on the way in.
    const AudioDevicePhysicalStreamPtr ring = RingOf(0);
    return ring ? ring->GetWriteAvailableBeforeConversion() : 0;
}

// A channel count other than the stream's own transfers nothing and returns 0. Otherwise the
// result is what the last channel with a ring delivered, not a sum over channels: two channels
// giving 256 frames each return 256.
long AudioDeviceChannelMapStream::ReadAudio(float** buffers, long numChannels, long frames, bool mix)
{
    if (!Matches(numChannels))
        return 0;
    long read = 0;
    for (long channel = 0; channel < numChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            read = ring->Read(buffers[channel], 1, frames, mix, true);
    }
    return read;
}

// Reads a single channel without mixing. Unlike ReadAudio, which always consumes, the caller
// chooses here; consuming one channel alone moves its ring apart from the others.
long AudioDeviceChannelMapStream::ReadChannel(float* buffer, long channel, long frames, bool consume)
{
    const AudioDevicePhysicalStreamPtr ring = RingOf(channel);
    return ring ? ring->Read(buffer, 1, frames, false, consume) : 0;
}

void AudioDeviceChannelMapStream::WriteAudio(float** buffers, long numChannels, long frames)
{
    if (!Matches(numChannels))
        return;
    for (long channel = 0; channel < numChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->Write(buffers[channel], 1, frames);
    }
}

// Gives direct access to the ring memory in place of a copy; AdvanceRead then moves the read
// position. With a wrong channel count the caller's array is left untouched, so it must not be
// used uninitialized. A channel without a ring gets an empty region.
void AudioDeviceChannelMapStream::GetReadRegions(StreamRegion* regions, long numChannels, long frames)
{
    if (!Matches(numChannels))
        return;
    for (long channel = 0; channel < numChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->GetReadRegions(&regions[channel], frames);
        else
            regions[channel] = StreamRegion{};
    }
}

// Takes no channel count: all rings advance together, which keeps the channels aligned.
void AudioDeviceChannelMapStream::AdvanceRead(long frames)
{
    for (long channel = 0; channel < mNumChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->AdvanceRead(frames);
    }
}

// The writing counterpart of GetReadRegions, with the same handling of a wrong count and of absent
// rings; AdvanceWrite follows once the regions are filled.
void AudioDeviceChannelMapStream::GetWriteRegions(StreamRegion* regions, long numChannels, long frames)
{
    if (!Matches(numChannels))
        return;
    for (long channel = 0; channel < numChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->GetWriteRegions(&regions[channel], frames);
        else
            regions[channel] = StreamRegion{};
    }
}

void AudioDeviceChannelMapStream::AdvanceWrite(long frames)
{
    for (long channel = 0; channel < mNumChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->AdvanceWrite(frames);
    }
}

void AudioDeviceChannelMapStream::Reset()
{
    for (long channel = 0; channel < mNumChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->Reset();
    }
}

// Asks the ring first, since its capacity may differ from what this stream requested, and falls
// back to the stream's own request when channel 0 has no ring.
long AudioDeviceChannelMapStream::GetBufferSize()
{
    const AudioDevicePhysicalStreamPtr ring = RingOf(0);
    return ring ? ring->GetRequestedCapacity() : mRequestedBufferSize;
}

long AudioDeviceChannelMapStream::GetRequestedBufferSize()
{
    return mRequestedBufferSize;
}

ChannelMap AudioDeviceChannelMapStream::GetChannelMap()
{
    return mChannelMap;
}

float AudioDeviceChannelMapStream::GetSampleRate()
{
    return mSampleRate;
}

long AudioDeviceChannelMapStream::GetLatency()
{
    const AudioDevicePhysicalStreamPtr ring = RingOf(0);
    return ring ? ring->GetLatency() : 0;
}

bool AudioDeviceChannelMapStream::IsInput()
{
    return mIsInput;
}

bool AudioDeviceChannelMapStream::IsResampling()
{
    // Compares the stored rates and does not look at the converters, so it can answer true while
    // the rings carry samples unconverted, as with a device rate of 0 Hz.
    return mSampleRate != mDeviceSampleRate.load(std::memory_order_relaxed);
}

long AudioDeviceChannelMapStream::GetNumChannels()
{
    return mNumChannels;
}

void AudioDeviceChannelMapStream::EnableMetering(bool on)
{
    mMeteringEnabled = on;
    for (long channel = 0; channel < mNumChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            ring->EnableMetering(on);
    }
}

// Starts from the stream's own flag, which is the whole answer when no ring is present; one ring
// with metering off makes it false.
bool AudioDeviceChannelMapStream::IsMeteringEnabled()
{
    bool enabled = mMeteringEnabled;
    for (long channel = 0; channel < mNumChannels; ++channel) {
        if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel))
            enabled = enabled && ring->IsMeteringEnabled();
    }
    return enabled;
}

// Fills one peak per entry of `channels`, which may repeat a channel or name one out of range
// (reported as 0). For channels {0, 0} and a ring peak of 0.5, the first entry reads the meter and
// caches 0.5, and the second takes it from the cache. `overs` may be null, and so may the other
// arrays when count is below 1.
bool AudioDeviceChannelMapStream::GetPeakLevels(float* peaks, unsigned long* overs, long count, const long* channels)
{
    if (count < 1)
        return true;
    ZEL_CONTRACT(peaks != nullptr && channels != nullptr);
    // All bits set make every entry a NaN, which no test "above 0" passes: nothing is cached yet.
    if (mNumChannels > 0)
        std::memset(mPeakCache.get(), 0xFF, static_cast<std::size_t>(mNumChannels) * sizeof(float));
    bool completed = true;
    for (long i = 0; i < count; ++i) {
        const long channel = channels[i];
        if (channel < 0 || channel >= mNumChannels) {
            peaks[i] = 0.0f;
            if (overs != nullptr)
                overs[i] = 0;
        } else if (mPeakCache[channel] > 0.0f) {
            // The ring already gave its peak away to an earlier entry of this call.
            peaks[i] = mPeakCache[channel];
        } else if (const AudioDevicePhysicalStreamPtr ring = RingOf(channel)) {
            // GetMeter stands left of the && so that it runs for every entry; the other way round,
            // one incomplete meter would keep the later ones from being read.
            completed = ring->GetMeter(&peaks[i], overs != nullptr ? &overs[i] : nullptr) && completed;
            mPeakCache[channel] = peaks[i];
        }
    }
    return completed;
}

// Marks are one byte per channel, kept for callers; no audio path in this class looks at them.
// Channels out of range are ignored here and read as unmarked.
void AudioDeviceChannelMapStream::MarkChannel(long channel)
{
    if (channel >= 0 && channel < mNumChannels)
        mMarks[static_cast<std::size_t>(channel)] = 1;
}

bool AudioDeviceChannelMapStream::IsChannelMarked(long channel)
{
    return channel >= 0 && channel < mNumChannels && mMarks[static_cast<std::size_t>(channel)] != 0;
}

void AudioDeviceChannelMapStream::ClearChannelMarks()
{
    if (mNumChannels > 0)
        std::memset(mMarks.get(), 0, static_cast<std::size_t>(mNumChannels));
}

// Replaces the rings and resizes the per-channel arrays to match, so earlier marks and cached
// peaks are lost. The new marks start at zero through the trailing parentheses.
void AudioDeviceChannelMapStream::SetPhysicalStreams(const PhysicalStreams& streams)
{
    mPhysicalStreams = streams;
    mNumChannels = static_cast<std::int32_t>(streams.size());
    const std::size_t count = streams.size();
    mPeakCache.reset(new float[count]);
    if (count > 0)
        std::memset(mPeakCache.get(), 0xFF, count * sizeof(float));
    mMarks.reset(new std::uint8_t[count]());
}

AudioDeviceChannelMapStream::PhysicalStreams AudioDeviceChannelMapStream::ReleasePhysicalStreams()
{
    // The slots are emptied rather than removed, so the vector keeps its size and the channel
    // indexes stay valid. The caller receives the references in channel order.
    PhysicalStreams released = mPhysicalStreams;
    for (AudioDevicePhysicalStreamPtr& ring : mPhysicalStreams)
        ring.reset();
    return released;
}

AudioDeviceChannelMapStream::PhysicalStreams AudioDeviceChannelMapStream::GetPhysicalStreams()
{
    return mPhysicalStreams;
}

// Adapts the stream to the device's rate and block size. Equal rates, or a host rate of 0, remove
// the converters; otherwise they are rebuilt only when something changed, so a repeated call with
// the same values leaves working converters alone.
ErrorCode AudioDeviceChannelMapStream::SetDeviceFormat(float deviceSampleRate, long blockSize)
{
    const float hostRate = mSampleRate;
    if (hostRate == 0.0f || hostRate == deviceSampleRate) {
        // Not resampling: the stored device rate is the host's own, so IsResampling answers false.
        mDeviceSampleRate.store(hostRate, std::memory_order_relaxed);
        mBlockSize.store(ClampToInt32(blockSize), std::memory_order_relaxed);
        for (const AudioDevicePhysicalStreamPtr& ring : mPhysicalStreams) {
            if (ring) {
                // The meter takes the device rate here because the host rate may be 0.
                ring->SetMeterRate(deviceSampleRate);
                ring->SetResampler(nullptr);
            }
        }
        return kNoError;
    }

    bool everyRingConverts = true;
    for (const AudioDevicePhysicalStreamPtr& ring : mPhysicalStreams) {
        if (ring && !ring->GetResampler())
            everyRingConverts = false;
    }
    // The block size is compared after clamping, as it was stored; comparing the raw value would
    // force a rebuild on every call for a size beyond 32 bits. The first test catches rings that
    // arrived without a converter although the rates already differ.
    const bool rebuild = (IsResampling() && !everyRingConverts) ||
                         mDeviceSampleRate.load(std::memory_order_relaxed) != deviceSampleRate ||
                         mBlockSize.load(std::memory_order_relaxed) != ClampToInt32(blockSize);
    if (!rebuild)
        return kNoError;

    mDeviceSampleRate.store(deviceSampleRate, std::memory_order_relaxed);
    mBlockSize.store(ClampToInt32(blockSize), std::memory_order_relaxed);
    // Conversion follows the direction of the audio. With a host at 44100 Hz and a device at 48000
    // Hz, an input stream converts 48000 to 44100 and an output stream 44100 to 48000.
    const float inputRate = mIsInput ? deviceSampleRate : hostRate;
    const float outputRate = mIsInput ? hostRate : deviceSampleRate;
    ZEL_TRACE(kTraceLibrary, "stream " << this << ": resampling " << inputRate << " Hz to " << outputRate
                                       << " Hz in blocks of " << blockSize);
    // A device that reports no usable rate or block size (a null device reports 0 Hz) gets no
    // converter: no resampler can be built for it, and the rings carry the samples as they are.
    const bool convertible = AudioDeviceResamplerBase::IsUsableRate(inputRate) &&
                             AudioDeviceResamplerBase::IsUsableRate(outputRate) && blockSize >= 1;
    AudioDeviceResamplerRegistry* const registry = AudioDeviceResamplerRegistry::GetInstance();
    for (const AudioDevicePhysicalStreamPtr& ring : mPhysicalStreams) {
        if (!ring)
            continue;
        AudioDeviceResamplerPtr resampler;
        // Every ring gets a converter object of its own, primed before the ring sees it. A null
        // one is passed on as well, which replaces a converter left from the previous format.
        if (convertible)
            resampler = registry->CreateResampler(static_cast<unsigned long>(blockSize), inputRate, outputRate);
        if (resampler)
            resampler->Prime();
        ring->SetMeterRate(hostRate);
        ring->SetResampler(resampler);
    }
    return kNoError;
}

}  // namespace zelaudiodevice
