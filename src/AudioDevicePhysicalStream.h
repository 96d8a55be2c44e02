#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/intrusive_ptr.hpp>

#include "Resampler/AudioDeviceResamplerBase.h"
#include "zelaudiodevice/AudioDeviceStream.h"
#include "zelcore/RefCountedObject.h"

namespace zelaudiodevice {

/// One lock-free ring of float samples for one device channel in one direction, shared by every
/// host stream that maps the channel. All counts are frames of one channel, that is samples;
/// strides are in floats.
///
/// One producer thread and one consumer thread, with no lock between them: on an input channel the
/// device's audio thread writes and the host reads, on an output channel the other way round.
/// Producer calls: Write, GetWriteRegions, AdvanceWrite. Consumer calls: Read, GetReadRegions,
/// AdvanceRead. SetResampler, Reset, SetMeterRate, EnableMetering and GetMeter may come from any
/// other thread while both run; Initialize comes before the ring is handed to anyone.
///
/// The ring holds the frames from the read position up to the write position; one slot always stays
/// free, so at most GetCapacity() - 1 frames are readable. A read finds what is there, a write that does
/// not fit is handled as described at Write (which answers how many frames it dropped, for its caller
/// to report), and no write or region ever passes the ring's memory.
class AudioDevicePhysicalStream : public zelcore::utility::RefCountedObject {
public:
    AudioDevicePhysicalStream();
    AudioDevicePhysicalStream(const AudioDevicePhysicalStream&) = delete;
    AudioDevicePhysicalStream& operator=(const AudioDevicePhysicalStream&) = delete;

    /// Makes the ring: capacity rounded up to a power of two (1 for a request of 1 or less, which
    /// never holds a frame; at most 2^30), empty, clamping to the range of `bitDepth`-bit samples (no
    /// clamping below 1 bit). An overwriting ring (input) drops its oldest frames when a write does
    /// not fit; any other (output) drops what does not fit of the write.
    void Initialize(bool overwriteWhenFull, long capacity, long bitDepth);

    /// The number of host streams using the ring, apart from the reference count. Any thread.
    long AddUser();
    long RemoveUser();
    long GetUserCount() const;

    long GetRequestedCapacity() const { return mRequestedCapacity; }
    long GetCapacity() const { return mCapacity; }
    /// Momentary fill, consistent in itself. Any thread.
    long GetReadAvailable() const;
    long GetWriteAvailable() const;
    /// Frames of the producer's own rate that Write can take without overfilling the ring:
    /// GetWriteAvailable, or fewer (or more) when a resampler converts them on the way in. Any
    /// thread: it reads the installed resampler's ratio, never the resampler.
    long GetWriteAvailableBeforeConversion() const;

    /// Producer. Runs `frames` frames of `src` (frame k at src[k * srcStride]) through the resampler,
    /// if one is set, and appends the result; meters what went into the ring. What does not fit is
    /// dropped: a non-overwriting ring keeps the frames it had and takes the head of the write; an
    /// overwriting ring drops as many of its oldest frames as the write brings (its count stays), and
    /// a write of more than GetCapacity() - 1 frames leaves the ring full of that write's newest
    /// frames. Answers the number of frames lost so (the ring's own on an overwriting ring, and those
    /// of the write that never became readable), counted after conversion; 0 when all fitted.
    /// Allocates nothing, never blocks.
    long Write(const float* src, long srcStride, long frames);

    /// Consumer. Copies up to `frames` frames to dst (frame k at dst[k * dstStride]) and answers how
    /// many. Each sample is clamped to the ring's range (a NaN passes). Without `mix` the samples
    /// replace dst and the frames beyond the answer become 0.0; with `mix` each clamped sample is
    /// added to dst (the sum is not clamped) and the frames beyond are left alone. With `consume`
    /// false the frames stay in the ring. On an overwriting ring the answer holds only frames the
    /// producer had not dropped while they were copied: what a consumer receives over successive reads
    /// is always in order, without repeats. Allocates nothing, never blocks.
    long Read(float* dst, long dstStride, long frames, bool mix, bool consume);

    /// Consumer. Describes up to `frames` readable frames from the read position and answers their
    /// number; nothing moves. On an overwriting ring the memory is stable only while the producer
    /// cannot lap the reader (it is not full, or the producer is the caller's own thread).
    long GetReadRegions(StreamRegion* region, long frames);
    /// Producer. Describes `frames` frames from the write position whatever the free space, but never
    /// more than the ring holds.
    void GetWriteRegions(StreamRegion* region, long frames);
    /// Consumer. Consumes `frames` frames, at most the readable count.
    void AdvanceRead(long frames);
    /// Producer. Publishes `frames` frames written through GetWriteRegions, fitting them as Write
    /// does (at most the ring's capacity).
    void AdvanceWrite(long frames);

    /// Empties the ring (both positions back to the start, in one step) and resets the resampler; the
    /// meter is left alone. Meant for a ring whose producer and consumer are idle.
    void Reset();

    /// Installs a resampler, or removes it with null. Any thread other than the producer; it waits for
    /// a Write in progress to finish with the previous resampler, which is then released here.
    void SetResampler(AudioDeviceResamplerPtr resampler);
    AudioDeviceResamplerPtr GetResampler() const;
    /// The resampler's GetLatency; 0 without one.
    long GetLatency() const;

    /// Meter window = 15 ms at `rate`, at least 1 frame; 512 frames for a rate of 0 or below.
    void SetMeterRate(float rate);
    /// Switches metering and clears peak and over count.
    void EnableMetering(bool on);
    bool IsMeteringEnabled() const;
    /// Peak (5.0 after an over) and over count since the last report that answered true. Answers true
    /// and clears them when a meter window has completed since then; the values are written to the
    /// pointers that are not null either way. One thread at a time.
    bool GetMeter(float* peak, unsigned long* overs);

protected:
    ~AudioDevicePhysicalStream() override;

private:
    struct ResamplerSlot;
    class ResamplerInUse;

    // Both positions run freely over 32 bits (index = position & mask) and live in one word, so a
    // snapshot is consistent and Reset is one store: read position in the low half, write position in
    // the high half. The producer adds to the high half; every change of the low half is a
    // compare-and-swap, since in overwrite mode both sides move the read position.
    struct Positions {
        std::uint32_t read;
        std::uint32_t write;
    };
    static Positions Unpack(std::uint64_t word);
    static std::uint64_t Pack(Positions positions);
    long ReadableIn(Positions positions) const;
    long WritableIn(Positions positions) const;

    long AdmitWrite(long frames, long& dropped);
    void PublishWrite(long frames);
    long Place(const float* source, std::ptrdiff_t stride, long produced);
    void StoreFrames(std::uint32_t position, const float* source, std::ptrdiff_t stride, long count);
    void StorePart(long index, const float* from, std::ptrdiff_t stride, long count);
    void StoreLappable(long index, const float* from, std::ptrdiff_t stride, long count);
    void StoreHalf(long index, float sample);
    long ReadUnlapped(float* dst, std::ptrdiff_t stride, long frames, bool mix, bool consume);
    long ReadLappable(float* dst, std::ptrdiff_t stride, long frames, bool mix, bool consume);
    void LoadLappable(std::uint32_t position, long count, float* to) const;
    void LoadLappablePart(long index, long count, float* to) const;
    std::atomic_ref<std::complex<float>> PairAt(long index) const;
    void CopyOut(const float* from, float* to, std::ptrdiff_t stride, long count, bool mix) const;
    void CommitRead(std::uint32_t end);
    void Split(std::uint32_t position, long frames, StreamRegion* region) const;

    void MeterWritten(std::uint32_t position, long count);
    void MeterPart(const float* samples, long count);
    void RaisePeak(std::uint32_t overs, float maximum, float minimum);
    long CountOversAbove(const float* samples, long count, long from) const;
    long CountOversBelow(const float* samples, long count, long from) const;

    std::atomic<std::int32_t> mUserCount{0};
    std::int32_t mBitDepth;
    bool mOverwriteWhenFull = false;
    std::int32_t mRequestedCapacity = 0;
    std::int32_t mCapacity = 0;
    std::int32_t mMask = 0;
    std::atomic<std::uint64_t> mPositions{0};
    // The samples, held as pairs: an array of complex<float> may be used as an array of floats
    // (mRing), and an overwriting ring moves its samples a pair at a time through atomic
    // references, since its producer may store into a slot while a lapped reader loads it.
    std::unique_ptr<std::complex<float>[]> mPairs;
    float* mRing = nullptr;

    // The resampler with its input staging, swapped whole. The producer announces the slot it uses in
    // mSlotInUse for the whole of Write; SetResampler frees a slot only once it is no longer
    // announced, so the audio path takes no lock and frees nothing.
    std::atomic<ResamplerSlot*> mResamplerSlot{nullptr};
    std::atomic<ResamplerSlot*> mSlotInUse{nullptr};  // set and cleared by the producer only
    mutable std::mutex mResamplerChangeLock;          // serializes the non-producer users of the slot
    // The installed resampler's ratio, 0 without one (none has a ratio of 0), set with the slot: what
    // the query of writable frames needs, read without touching the slot.
    std::atomic<double> mResamplerRatio{0.0};

    // Written by the producer's metering and by the host's meter calls, hence atomic. The producer
    // adds to peak and over count with read-modify-write steps only, so that a report that clears
    // them between two steps is never undone: each over reaches exactly one report.
    std::atomic<bool> mMeteringEnabled{false};
    std::atomic<std::uint32_t> mMeterReady{0};  // set by the producer, taken by GetMeter
    std::atomic<float> mPeak{0.0f};
    std::atomic<std::uint32_t> mOvers{0};
    float mClipMax;
    float mClipMin;
    std::atomic<std::int32_t> mMeterWindow;
    std::atomic<std::int32_t> mWindowCount{0};
    float mMeterRate = 0.0f;
};

using AudioDevicePhysicalStreamPtr = boost::intrusive_ptr<AudioDevicePhysicalStream>;

}  // namespace zelaudiodevice
