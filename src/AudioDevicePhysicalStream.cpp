#include "AudioDevicePhysicalStream.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "Int32Range.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice {

namespace {

constexpr std::int32_t kDefaultBitDepth = 24;
constexpr std::int32_t kLargestCapacity = std::int32_t{1} << 30;
constexpr std::int32_t kDefaultMeterWindow = 512;
constexpr double kMeterWindowSeconds = 0.015;
constexpr float kPeakAfterOver = 5.0f;
constexpr int kWidestClampedBitDepth = 32;
// An overwriting ring's reader copies pieces of this many frames and checks after each which of
// them the producer overwrote meanwhile. A plain read loads a piece straight into the destination
// and closes the gap that the dropped frames leave; a mixing or strided read stages the piece on
// its stack, so that nothing it drops reaches the destination.
constexpr long kReadStageFrames = 256;

// The clamp of one sample. A NaN fails both comparisons and passes unchanged. (Comparing the float
// sample with the float bound is exact, as a comparison of both widened to double would be.)
inline float Clamp(float sample, float low, float high)
{
    if (sample > high)
        sample = high;
    if (low > sample)
        sample = low;
    return sample;
}

// The host's and the devices' common read: fixed blocks that the compiler turns into vector
// operations with the same results, then the remainder.
void ClampContiguous(const float* from, float* to, long count, float low, float high)
{
    constexpr long kLanes = 8;
    long k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        float block[kLanes];
        for (long lane = 0; lane < kLanes; ++lane)
            block[lane] = Clamp(from[k + lane], low, high);
        for (long lane = 0; lane < kLanes; ++lane)
            to[k + lane] = block[lane];
    }
    for (; k < count; ++k)
        to[k] = Clamp(from[k], low, high);
}

// The audio path must not fall back on a lock inside the atomic operations.
static_assert(std::atomic_ref<std::complex<float>>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);

// Two neighbouring samples as one pair: a complex<float> is laid out as its two floats.
std::complex<float> PairOf(const float* samples)
{
    std::complex<float> pair;
    std::memcpy(reinterpret_cast<float*>(&pair), samples, sizeof pair);
    return pair;
}

}  // namespace

struct AudioDevicePhysicalStream::ResamplerSlot {
    explicit ResamplerSlot(AudioDeviceResamplerPtr converter)
        : resampler(std::move(converter)),
          gathered(static_cast<std::size_t>(std::max<long>(resampler->GetMaxInputFrames(), 0)))
    {
    }

    AudioDeviceResamplerPtr resampler;
    std::vector<float> gathered;  // one Process call's input taken from a source with a stride other than 1
};

// The producer's announcement of the slot it works with. Announce, then check that the slot is
// still the installed one: a SetResampler that swapped it meanwhile either sees the announcement
// and waits, or has swapped before the check, which then fails and takes the new slot.
class AudioDevicePhysicalStream::ResamplerInUse {
public:
    explicit ResamplerInUse(AudioDevicePhysicalStream& ring) : mRing(ring)
    {
        ResamplerSlot* slot = mRing.mResamplerSlot.load(std::memory_order_acquire);
        while (slot != nullptr) {
            mRing.mSlotInUse.store(slot, std::memory_order_seq_cst);
            ResamplerSlot* const current = mRing.mResamplerSlot.load(std::memory_order_seq_cst);
            if (current == slot)
                break;
            slot = current;
        }
        mSlot = slot;
        if (mSlot == nullptr)
            mRing.mSlotInUse.store(nullptr, std::memory_order_release);
    }
    ~ResamplerInUse()
    {
        if (mSlot != nullptr)
            mRing.mSlotInUse.store(nullptr, std::memory_order_release);
    }
    ResamplerInUse(const ResamplerInUse&) = delete;
    ResamplerInUse& operator=(const ResamplerInUse&) = delete;

    ResamplerSlot* Get() const { return mSlot; }

private:
    AudioDevicePhysicalStream& mRing;
    ResamplerSlot* mSlot = nullptr;
};

AudioDevicePhysicalStream::AudioDevicePhysicalStream()
    : mBitDepth(kDefaultBitDepth), mClipMax(1.0f), mClipMin(-1.0f), mMeterWindow(kDefaultMeterWindow)
{
}

AudioDevicePhysicalStream::~AudioDevicePhysicalStream()
{
    delete mResamplerSlot.exchange(nullptr);
}

void AudioDevicePhysicalStream::Initialize(bool overwriteWhenFull, long capacity, long bitDepth)
{
    mBitDepth = ClampToInt32(bitDepth);
    if (bitDepth < 1) {
        mClipMax = std::numeric_limits<float>::max();
        mClipMin = -std::numeric_limits<float>::max();
    } else {
        // (2^(b-1) - 1) / 2^(b-1) in single precision: 32 bits round to 1.0. Wider samples clamp
        // there too.
        const int bits = static_cast<int>(std::min<long>(bitDepth, kWidestClampedBitDepth));
        const float full = static_cast<float>(std::uint64_t{1} << (bits - 1));
        mClipMax = (full - 1.0f) / full;
        mClipMin = -1.0f;
    }

    const std::int32_t requested = static_cast<std::int32_t>(std::clamp<long>(capacity, 0, kLargestCapacity));
    std::int32_t rounded = 1;
    while (rounded < requested)
        rounded <<= 1;
    mOverwriteWhenFull = overwriteWhenFull;
    mMask = rounded - 1;
    mCapacity = rounded;
    mRequestedCapacity = ClampToInt32(capacity);

    // Storage from new of 8 bytes or more is aligned for any 8-byte type, as the atomic references
    // to the pairs require.
    mPairs.reset(new std::complex<float>[(static_cast<std::size_t>(rounded) + 1) / 2]);
    mRing = reinterpret_cast<float*>(mPairs.get());
    mPositions.store(0, std::memory_order_release);
}

long AudioDevicePhysicalStream::AddUser()
{
    return mUserCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

long AudioDevicePhysicalStream::RemoveUser()
{
    return mUserCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

long AudioDevicePhysicalStream::GetUserCount() const
{
    return mUserCount.load(std::memory_order_acquire);
}

AudioDevicePhysicalStream::Positions AudioDevicePhysicalStream::Unpack(std::uint64_t word)
{
    return Positions{static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32)};
}

std::uint64_t AudioDevicePhysicalStream::Pack(Positions positions)
{
    return (std::uint64_t{positions.write} << 32) | positions.read;
}

// While an overwriting producer is making room for a write that displaces more than the ring
// holds, the read position is ahead of the write position until the write is published: the ring
// then holds nothing readable.
long AudioDevicePhysicalStream::ReadableIn(Positions positions) const
{
    return std::max<long>(static_cast<std::int32_t>(positions.write - positions.read), 0);
}

long AudioDevicePhysicalStream::WritableIn(Positions positions) const
{
    return mCapacity > 0 ? mCapacity - 1 - ReadableIn(positions) : 0;
}

long AudioDevicePhysicalStream::GetReadAvailable() const
{
    return ReadableIn(Unpack(mPositions.load(std::memory_order_acquire)));
}

long AudioDevicePhysicalStream::GetWriteAvailable() const
{
    return WritableIn(Unpack(mPositions.load(std::memory_order_acquire)));
}

// ---- Producer ---------------------------------------------------------------------------------

long AudioDevicePhysicalStream::GetWriteAvailableBeforeConversion() const
{
    const long available = GetWriteAvailable();
    const double ratio = mResamplerRatio.load(std::memory_order_acquire);
    if (ratio == 0.0)
        return available;
    // The most frames n whose converted count, at most ceil(n / ratio) + slack, still fits; never
    // more than the ring's own free frames, so that the copy-free regions fit as well.
    const long room = available - AudioDeviceResamplerBase::MaxOutputFramesFor(ratio, 0) - 1;
    if (room <= 0)
        return 0;
    const double frames = std::floor(static_cast<double>(room) * ratio);
    return static_cast<long>(std::clamp(frames, 0.0, static_cast<double>(available)));
}

long AudioDevicePhysicalStream::Write(const float* src, long srcStride, long frames)
{
    if (frames <= 0 || !mRing)
        return 0;
    const ResamplerInUse inUse(*this);
    ResamplerSlot* const slot = inUse.Get();
    if (slot == nullptr)
        return Place(src, srcStride, frames);

    AudioDeviceResamplerBase& resampler = *slot->resampler;
    const long largestChunk = resampler.GetMaxInputFrames();
    if (largestChunk < 1)
        return 0;  // a converter that takes no input cannot carry this write
    float* const converted = resampler.GetOutputBuffer();
    const long convertedCapacity = resampler.GetOutputCapacity();
    long dropped = 0;
    for (long done = 0; done < frames;) {
        const long chunk = std::min(frames - done, largestChunk);
        const float* const chunkStart = src + static_cast<std::ptrdiff_t>(done) * srcStride;
        const float* input = chunkStart;
        if (srcStride != 1) {
            float* const gathered = slot->gathered.data();
            for (long k = 0; k < chunk; ++k)
                gathered[k] = chunkStart[static_cast<std::ptrdiff_t>(k) * srcStride];
            input = gathered;
        }
        const long produced = std::clamp(resampler.Process(input, converted, chunk), 0L, convertedCapacity);
        dropped += Place(converted, 1, produced);
        done += chunk;
    }
    return dropped;
}

// Decides how many of `frames` new frames the ring takes at its write position and, on an
// overwriting ring, first moves the read position past the frames they displace. `dropped` is set
// to the frames that the reader loses: those refused, or those passed over by the read position.
long AudioDevicePhysicalStream::AdmitWrite(long frames, long& dropped)
{
    dropped = 0;
    std::uint64_t word = mPositions.load(std::memory_order_acquire);
    if (!mOverwriteWhenFull) {
        const long admitted = std::min(frames, WritableIn(Unpack(word)));
        dropped = frames - admitted;
        return admitted;
    }

    for (;;) {
        const Positions positions = Unpack(word);
        if (frames <= WritableIn(positions))
            break;
        // As many of the oldest frames go as the write brings, so the count stays; a write longer
        // than the ring leaves it full of its own newest frames.
        const std::uint32_t newRead = frames <= mCapacity - 1
                                          ? positions.read + static_cast<std::uint32_t>(frames)
                                          : positions.write + static_cast<std::uint32_t>(frames - (mCapacity - 1));
        if (mPositions.compare_exchange_weak(word, Pack({newRead, positions.write}), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            // Over the old read position: the ring's frames, then (for a write longer than the
            // ring) the write's own oldest ones.
            dropped = static_cast<long>(newRead - positions.read);
            break;
        }
    }
    return frames;
}

void AudioDevicePhysicalStream::PublishWrite(long frames)
{
    mPositions.fetch_add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(frames)) << 32,
                         std::memory_order_release);
}

long AudioDevicePhysicalStream::Place(const float* source, std::ptrdiff_t stride, long produced)
{
    if (produced <= 0)
        return 0;
    long dropped = 0;
    const long admitted = AdmitWrite(produced, dropped);
    if (admitted <= 0)
        return dropped;
    // Only the newest capacity - 1 frames of an admitted write can be in the ring at once.
    const long kept = std::min<long>(admitted, mCapacity - 1);
    const long skipped = admitted - kept;
    const std::uint32_t write = Unpack(mPositions.load(std::memory_order_relaxed)).write;
    const std::uint32_t first = write + static_cast<std::uint32_t>(skipped);
    if (kept > 0) {
        StoreFrames(first, source + static_cast<std::ptrdiff_t>(skipped) * stride, stride, kept);
        if (mMeteringEnabled.load(std::memory_order_relaxed))
            MeterWritten(first, kept);
    }
    PublishWrite(admitted);
    return dropped;
}

void AudioDevicePhysicalStream::StoreFrames(std::uint32_t position, const float* source, std::ptrdiff_t stride,
                                            long count)
{
    const long index = static_cast<long>(position & static_cast<std::uint32_t>(mMask));
    const long first = std::min<long>(count, mCapacity - index);
    StorePart(index, source, stride, first);
    if (count > first)
        StorePart(0, source + static_cast<std::ptrdiff_t>(first) * stride, stride, count - first);
}

void AudioDevicePhysicalStream::StorePart(long index, const float* from, std::ptrdiff_t stride, long count)
{
    float* const to = mRing + index;
    if (mOverwriteWhenFull) {
        StoreLappable(index, from, stride, count);
    } else if (stride == 1) {
        std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(float));
    } else {
        for (long k = 0; k < count; ++k)
            to[k] = from[k * stride];
    }
}

// The reader may be copying these very slots after the producer lapped it. Each store releases
// the read position moved before it: a reader that sees a new sample sees that its slot was taken.
void AudioDevicePhysicalStream::StoreLappable(long index, const float* from, std::ptrdiff_t stride, long count)
{
    if (count <= 0)
        return;
    if (index % 2 != 0) {
        StoreHalf(index, from[0]);
        ++index;
        from += stride;
        --count;
    }
    std::complex<float>* pair = mPairs.get() + index / 2;
    const long pairs = count / 2;
    if (stride == 1) {
        for (long k = 0; k < pairs; ++k, ++pair, from += 2)
            std::atomic_ref<std::complex<float>>(*pair).store(PairOf(from), std::memory_order_release);
    } else {
        for (long k = 0; k < pairs; ++k, ++pair, from += 2 * stride) {
            const float spread[2] = {from[0], from[stride]};
            std::atomic_ref<std::complex<float>>(*pair).store(PairOf(spread), std::memory_order_release);
        }
    }
    if (count % 2 != 0)
        StoreHalf(index + 2 * pairs, from[0]);
}

// A sample whose pair partner is not part of the write keeps the partner's value; only the
// producer stores into the ring, so that value is current.
void AudioDevicePhysicalStream::StoreHalf(long index, float sample)
{
    const std::atomic_ref<std::complex<float>> slot = PairAt(index);
    std::complex<float> pair = slot.load(std::memory_order_relaxed);
    if (index % 2 == 0)
        pair.real(sample);
    else
        pair.imag(sample);
    slot.store(pair, std::memory_order_release);
}

void AudioDevicePhysicalStream::GetWriteRegions(StreamRegion* region, long frames)
{
    const std::uint32_t write = Unpack(mPositions.load(std::memory_order_acquire)).write;
    Split(write, std::clamp<long>(frames, 0, mCapacity), region);
}

void AudioDevicePhysicalStream::AdvanceWrite(long frames)
{
    if (!mRing)
        return;
    long dropped = 0;
    const long admitted = AdmitWrite(std::clamp<long>(frames, 0, mCapacity), dropped);
    if (admitted > 0)
        PublishWrite(admitted);
}

// ---- Consumer ---------------------------------------------------------------------------------

long AudioDevicePhysicalStream::Read(float* dst, long dstStride, long frames, bool mix, bool consume)
{
    if (frames <= 0)
        return 0;
    long copied = 0;
    if (mRing)
        copied = mOverwriteWhenFull ? ReadLappable(dst, dstStride, frames, mix, consume)
                                    : ReadUnlapped(dst, dstStride, frames, mix, consume);
    // With mix the destination holds the host's own audio, so frames that the ring did not have
    // leave it as it was instead of silencing it.
    if (!mix) {
        for (long k = copied; k < frames; ++k)
            dst[static_cast<std::ptrdiff_t>(k) * dstStride] = 0.0f;
    }
    return copied;
}

// A non-overwriting ring's producer never touches the readable frames, so they are copied straight.
long AudioDevicePhysicalStream::ReadUnlapped(float* dst, std::ptrdiff_t stride, long frames, bool mix, bool consume)
{
    const Positions positions = Unpack(mPositions.load(std::memory_order_acquire));
    const long count = std::min(ReadableIn(positions), frames);
    if (count <= 0)
        return 0;
    const long index = static_cast<long>(positions.read & static_cast<std::uint32_t>(mMask));
    const long first = std::min<long>(count, mCapacity - index);
    CopyOut(mRing + index, dst, stride, first, mix);
    if (count > first)
        CopyOut(mRing, dst + first * stride, stride, count - first, mix);
    if (consume)
        CommitRead(positions.read + static_cast<std::uint32_t>(count));
    return count;
}

// An overwriting ring's producer may lap the reader at any moment: it moves the read position
// before it stores over a slot, and each slot is loaded with acquire. So each piece is checked
// after it was copied; the frames below the read position seen then may hold newer samples and are
// left out.
long AudioDevicePhysicalStream::ReadLappable(float* dst, std::ptrdiff_t stride, long frames, bool mix, bool consume)
{
    const Positions positions = Unpack(mPositions.load(std::memory_order_acquire));
    const long count = std::min(ReadableIn(positions), frames);
    if (count <= 0)
        return 0;
    const std::uint32_t end = positions.read + static_cast<std::uint32_t>(count);
    float stage[kReadStageFrames];
    long delivered = 0;
    for (std::uint32_t position = positions.read; position != end;) {
        const long piece = std::min<long>(static_cast<long>(end - position), kReadStageFrames);
        float* const to = dst + delivered * stride;
        const bool direct = !mix && stride == 1;  // whatever is left behind is overwritten or zeroed
        LoadLappable(position, piece, direct ? to : stage);
        const std::uint32_t read = Unpack(mPositions.load(std::memory_order_acquire)).read;
        const std::int32_t overtaken = static_cast<std::int32_t>(read - position);
        const long lost = std::clamp<long>(overtaken, 0, piece);
        if (direct) {
            if (lost > 0)
                std::memmove(to, to + lost, static_cast<std::size_t>(piece - lost) * sizeof(float));
            ClampContiguous(to, to, piece - lost, mClipMin, mClipMax);
        } else {
            CopyOut(stage + lost, to, stride, piece - lost, mix);
        }
        delivered += piece - lost;
        position += static_cast<std::uint32_t>(piece);
    }
    if (consume)
        CommitRead(end);
    return delivered;
}

void AudioDevicePhysicalStream::LoadLappable(std::uint32_t position, long count, float* to) const
{
    const long index = static_cast<long>(position & static_cast<std::uint32_t>(mMask));
    const long first = std::min<long>(count, mCapacity - index);
    LoadLappablePart(index, first, to);
    LoadLappablePart(0, count - first, to + first);
}

void AudioDevicePhysicalStream::LoadLappablePart(long index, long count, float* to) const
{
    if (count <= 0)
        return;
    if (index % 2 != 0) {
        *to++ = PairAt(index).load(std::memory_order_acquire).imag();
        ++index;
        --count;
    }
    std::complex<float>* pair = mPairs.get() + index / 2;
    const long pairs = count / 2;
    for (long k = 0; k < pairs; ++k, ++pair, to += 2) {
        const std::complex<float> value = std::atomic_ref<std::complex<float>>(*pair).load(std::memory_order_acquire);
        std::memcpy(to, reinterpret_cast<const float*>(&value), sizeof value);
    }
    if (count % 2 != 0)
        *to = PairAt(index + 2 * pairs).load(std::memory_order_acquire).real();
}

// The pair that holds the sample at `index`: the ring's length is even (or 1), so a part that
// ends at the ring's end never splits a pair.
std::atomic_ref<std::complex<float>> AudioDevicePhysicalStream::PairAt(long index) const
{
    return std::atomic_ref<std::complex<float>>(mPairs[static_cast<std::size_t>(index / 2)]);
}

void AudioDevicePhysicalStream::CopyOut(const float* from, float* to, std::ptrdiff_t stride, long count, bool mix) const
{
    const float low = mClipMin;
    const float high = mClipMax;
    if (mix) {
        for (long k = 0; k < count; ++k)
            to[k * stride] += Clamp(from[k], low, high);
    } else if (stride == 1) {
        ClampContiguous(from, to, count, low, high);
    } else {
        for (long k = 0; k < count; ++k)
            to[k * stride] = Clamp(from[k], low, high);
    }
}

// Moves the read position on to `end` unless the producer has already moved it there or beyond
// (or the ring was reset under the reader): the read position never moves back, so what was read
// is never offered again.
void AudioDevicePhysicalStream::CommitRead(std::uint32_t end)
{
    std::uint64_t word = mPositions.load(std::memory_order_relaxed);
    for (;;) {
        const Positions positions = Unpack(word);
        if (static_cast<std::int32_t>(end - positions.read) <= 0 ||
            static_cast<std::int32_t>(positions.write - end) < 0)
            return;
        if (mPositions.compare_exchange_weak(word, Pack({end, positions.write}), std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
            return;
    }
}

long AudioDevicePhysicalStream::GetReadRegions(StreamRegion* region, long frames)
{
    const Positions positions = Unpack(mPositions.load(std::memory_order_acquire));
    const long count = std::clamp<long>(frames, 0, ReadableIn(positions));
    Split(positions.read, count, region);
    return count;
}

void AudioDevicePhysicalStream::AdvanceRead(long frames)
{
    if (frames <= 0)
        return;
    std::uint64_t word = mPositions.load(std::memory_order_relaxed);
    for (;;) {
        const Positions positions = Unpack(word);
        const long count = std::min(frames, ReadableIn(positions));
        const std::uint32_t read = positions.read + static_cast<std::uint32_t>(count);
        if (mPositions.compare_exchange_weak(word, Pack({read, positions.write}), std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
            return;
    }
}

void AudioDevicePhysicalStream::Split(std::uint32_t position, long frames, StreamRegion* region) const
{
    *region = StreamRegion{};
    if (!mRing || frames <= 0)
        return;
    const long index = static_cast<long>(position & static_cast<std::uint32_t>(mMask));
    const long first = std::min<long>(frames, mCapacity - index);
    region->data1 = mRing + index;
    region->frames1 = first;
    if (frames > first) {
        region->data2 = mRing;
        region->frames2 = frames - first;
    }
}

// ---- Control ----------------------------------------------------------------------------------

void AudioDevicePhysicalStream::Reset()
{
    mPositions.store(0, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(mResamplerChangeLock);
    if (ResamplerSlot* const slot = mResamplerSlot.load(std::memory_order_acquire))
        slot->resampler->Reset();
}

void AudioDevicePhysicalStream::SetResampler(AudioDeviceResamplerPtr resampler)
{
    // The slot is made here, off the audio path.
    const double ratio = resampler ? resampler->GetRatio() : 0.0;
    ResamplerSlot* const incoming = resampler ? new ResamplerSlot(std::move(resampler)) : nullptr;
    const std::lock_guard<std::mutex> lock(mResamplerChangeLock);
    ResamplerSlot* const outgoing = mResamplerSlot.exchange(incoming, std::memory_order_seq_cst);
    mResamplerRatio.store(ratio, std::memory_order_release);
    if (outgoing == nullptr)
        return;
    // A Write that announced the outgoing slot before the swap is still using it; one that starts now
    // finds the incoming one. The wait is at most one Write.
    while (mSlotInUse.load(std::memory_order_seq_cst) == outgoing)
        std::this_thread::yield();
    delete outgoing;
}

AudioDeviceResamplerPtr AudioDevicePhysicalStream::GetResampler() const
{
    const std::lock_guard<std::mutex> lock(mResamplerChangeLock);
    const ResamplerSlot* const slot = mResamplerSlot.load(std::memory_order_acquire);
    return slot != nullptr ? slot->resampler : AudioDeviceResamplerPtr();
}

long AudioDevicePhysicalStream::GetLatency() const
{
    const std::lock_guard<std::mutex> lock(mResamplerChangeLock);
    const ResamplerSlot* const slot = mResamplerSlot.load(std::memory_order_acquire);
    return slot != nullptr ? slot->resampler->GetLatency() : 0;
}

// ---- Metering ---------------------------------------------------------------------------------

void AudioDevicePhysicalStream::SetMeterRate(float rate)
{
    mMeterRate = rate;
    std::int32_t window = kDefaultMeterWindow;
    if (rate > 0.0f) {
        // At least one frame, so that very low rates still complete windows.
        const double frames = static_cast<double>(rate) * kMeterWindowSeconds;
        window = std::max<std::int32_t>(
            1, static_cast<std::int32_t>(std::min(frames, double{std::numeric_limits<std::int32_t>::max()})));
    }
    mMeterWindow.store(window, std::memory_order_relaxed);
    mWindowCount.store(0, std::memory_order_relaxed);
}

void AudioDevicePhysicalStream::EnableMetering(bool on)
{
    mMeteringEnabled.store(on, std::memory_order_relaxed);
    mPeak.store(0.0f, std::memory_order_relaxed);
    mOvers.store(0, std::memory_order_relaxed);
}

bool AudioDevicePhysicalStream::IsMeteringEnabled() const
{
    return mMeteringEnabled.load(std::memory_order_relaxed);
}

bool AudioDevicePhysicalStream::GetMeter(float* peak, unsigned long* overs)
{
    std::uint32_t ready = 1;
    const bool completed = mMeterReady.compare_exchange_strong(ready, 0, std::memory_order_acq_rel);
    float peakSeen = 0.0f;
    std::uint32_t oversSeen = 0;
    if (completed) {
        peakSeen = mPeak.exchange(0.0f, std::memory_order_relaxed);
        oversSeen = mOvers.exchange(0, std::memory_order_relaxed);
    } else {
        peakSeen = mPeak.load(std::memory_order_relaxed);
        oversSeen = mOvers.load(std::memory_order_relaxed);
    }
    if (peak != nullptr)
        *peak = peakSeen;
    if (overs != nullptr)
        *overs = oversSeen;
    return completed;
}

void AudioDevicePhysicalStream::MeterWritten(std::uint32_t position, long count)
{
    const long index = static_cast<long>(position & static_cast<std::uint32_t>(mMask));
    const long first = std::min<long>(count, mCapacity - index);
    MeterPart(mRing + index, first);
    if (count > first)
        MeterPart(mRing, count - first);
}

// The samples are the producer's own, just stored.
void AudioDevicePhysicalStream::MeterPart(const float* samples, long count)
{
    const std::int32_t window = std::max<std::int32_t>(1, mMeterWindow.load(std::memory_order_relaxed));
    std::int32_t windowCount = mWindowCount.load(std::memory_order_relaxed);
    while (count > 0) {
        // A window shortened meanwhile completes with the next sample.
        const long chunk = std::min<long>(count, std::max(window - windowCount, 1));
        float minimum = 0.0f;
        float maximum = 0.0f;
        std::int32_t minimumIndex = 0;
        std::int32_t maximumIndex = 0;
        kernels::MinMaxIndexFloat32(samples, static_cast<std::int32_t>(chunk), &minimum, &minimumIndex, &maximum,
                                    &maximumIndex);
        const float peakBefore = mPeak.load(std::memory_order_relaxed);
        std::uint32_t chunkOvers = 0;
        if (maximum >= peakBefore)
            chunkOvers += static_cast<std::uint32_t>(CountOversAbove(samples, chunk, maximumIndex));
        if (-minimum >= peakBefore)
            chunkOvers += static_cast<std::uint32_t>(CountOversBelow(samples, chunk, minimumIndex));
        const std::uint32_t overs = mOvers.fetch_add(chunkOvers, std::memory_order_relaxed) + chunkOvers;
        RaisePeak(overs, maximum, minimum);

        windowCount += static_cast<std::int32_t>(chunk);
        if (windowCount >= window) {
            windowCount = 0;
            mMeterReady.exchange(1, std::memory_order_acq_rel);
        }
        samples += chunk;
        count -= chunk;
    }
    mWindowCount.store(windowCount, std::memory_order_relaxed);
}

// The peak becomes 5.0 once an over is counted, then rises to the chunk's extremes (a NaN never
// becomes the peak). A report that clears the peak meanwhile makes the step start again from 0.
void AudioDevicePhysicalStream::RaisePeak(std::uint32_t overs, float maximum, float minimum)
{
    float peak = mPeak.load(std::memory_order_relaxed);
    for (;;) {
        float raised = overs > 0 ? kPeakAfterOver : peak;
        if (maximum > raised)
            raised = maximum;
        if (-minimum > raised)
            raised = -minimum;
        if (raised == peak ||
            mPeak.compare_exchange_weak(peak, raised, std::memory_order_relaxed, std::memory_order_relaxed))
            return;
    }
}

// An over is a sample beyond the clip value, or a run of two at it; the chunk's last sample is seen
// only as the second of a run.
long AudioDevicePhysicalStream::CountOversAbove(const float* samples, long count, long from) const
{
    long overs = 0;
    for (long k = from; k < count - 1; ++k) {
        if (samples[k] > mClipMax || (samples[k] == mClipMax && samples[k + 1] == mClipMax))
            ++overs;
    }
    return overs;
}

long AudioDevicePhysicalStream::CountOversBelow(const float* samples, long count, long from) const
{
    long overs = 0;
    for (long k = from; k < count - 1; ++k) {
        if (samples[k] < mClipMin || (samples[k] == mClipMin && samples[k + 1] == mClipMin))
            ++overs;
    }
    return overs;
}

}  // namespace zelaudiodevice
