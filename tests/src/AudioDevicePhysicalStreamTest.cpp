#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDevicePhysicalStream.h"

namespace zelaudiodevice {
namespace {

using RingPtr = AudioDevicePhysicalStreamPtr;

constexpr bool kOverwrite = true;
constexpr bool kNoOverwrite = false;
// A depth of zero or less selects no integer range: the clamp test expects the bounds to be plus
// and minus the largest float, so infinities still come back finite.
constexpr long kUnclamped = 0;
// The limit is generous because it serves to end a hang, not to measure speed; loops that poll
// compare against it through PastDeadline.
constexpr auto kThreadTestDeadline = std::chrono::seconds(120);

// Initialize has to run before the ring can hold anything. The capacity is a request: the ring
// rounds it up to a power of two and accepts one frame less, so asking for 8 gives room for 7.
RingPtr MakeRing(bool overwrite, long capacity, long bitDepth = kUnclamped)
{
    RingPtr ring(new AudioDevicePhysicalStream());
    ring->Initialize(overwrite, capacity, bitDepth);
    return ring;
}

// Each value tells its place: Ramp(3, 10) is 10, 11, 12. A count of zero gives an empty vector; a
// negative one must not be passed, since it would become a huge size.
std::vector<float> Ramp(long count, float first = 0.0f)
{
    std::vector<float> values(static_cast<std::size_t>(count));
    for (long k = 0; k < count; ++k)
        values[static_cast<std::size_t>(k)] = first + static_cast<float>(k);
    return values;
}

// Answers the frames that the write dropped.
long WriteAll(AudioDevicePhysicalStream& ring, const std::vector<float>& values)
{
    // The source stride is 1 here; tests of other strides call Write themselves.
    return ring.Write(values.data(), 1, static_cast<long>(values.size()));
}

// Empties the ring: the buffer is sized by what is readable now, so with no writer running the
// result holds every frame, oldest first.
std::vector<float> ReadAll(AudioDevicePhysicalStream& ring)
{
    std::vector<float> values(static_cast<std::size_t>(ring.GetReadAvailable()));
    // The last two arguments choose replacing over mixing and consuming over peeking.
    const long read = ring.Read(values.data(), 1, static_cast<long>(values.size()), false, true);
    // Cutting the vector to the count Read answered makes a short read appear as a shorter result,
    // not as zeros that could pass for frames.
    values.resize(static_cast<std::size_t>(read));
    return values;
}

// Where the ring's memory starts: a fresh ring's write position is at index 0.
float* RingBase(AudioDevicePhysicalStream& ring)
{
    StreamRegion region;
    // The reset discards the ring's content, so a test has to take the base before it writes the
    // frames it wants to check.
    ring.Reset();
    ring.GetWriteRegions(&region, 1);
    return region.data1;
}

// ---- Test resamplers ---------------------------------------------------------------------------

// Passes every frame through and counts what it was given and how often it was reset.
class PassThroughResampler : public AudioDeviceResamplerBase {
public:
    // The equal rates declare a ratio of 1. The optional counter goes up here and down in the
    // destructor, so it tells how many of these resamplers still exist, whichever thread drops the
    // last reference.
    explicit PassThroughResampler(unsigned long maxInputFrames, std::atomic<int>* alive = nullptr)
        : AudioDeviceResamplerBase(maxInputFrames, 1.0f, 1.0f), mAlive(alive)
    {
        if (mAlive != nullptr)
            mAlive->fetch_add(1);
    }
    ~PassThroughResampler() override
    {
        if (mAlive != nullptr)
            mAlive->fetch_sub(1);
    }
    // Any value other than 0 would do: it lets a test tell the resampler's latency from that of a
    // ring without one.
    long GetLatency() override { return 3; }
    void Reset() override
    {
        // The base's mutex keeps Reset and Process apart when they come from different threads. It
        // is not recursive, so a caller must not already hold it.
        const std::lock_guard<boost::mutex> lock(GetMutex());
        ++resets;
    }
    void Prime() override {}
    long Process(const float* in, float* out, long inFrames) override
    {
        const std::lock_guard<boost::mutex> lock(GetMutex());
        // Recording the size of each call shows how the ring cut a long write into pieces.
        chunks.push_back(inFrames);
        std::copy(in, in + inFrames, out);
        seen.insert(seen.end(), in, in + inFrames);
        return inFrames;
    }

    std::vector<long> chunks;
    std::vector<float> seen;
    int resets = 0;

private:
    // Borrowed, and possibly null: the counter must outlive every resampler that was given it,
    // since the destructor still writes to it.
    std::atomic<int>* mAlive;
};

// Repeats every input frame `factor` times: more output than a small ring holds.
class RepeatingResampler : public AudioDeviceResamplerBase {
public:
    // The rates 1 and `factor` declare the growth that Process then delivers, so the output buffer
    // must have room for inFrames times the factor.
    RepeatingResampler(unsigned long maxInputFrames, long factor)
        : AudioDeviceResamplerBase(maxInputFrames, 1.0f, static_cast<float>(factor)), mFactor(factor)
    {
    }
    long GetLatency() override { return 0; }
    void Reset() override {}
    void Prime() override {}
    long Process(const float* in, float* out, long inFrames) override
    {
        // Integer division picks the source: with a factor of 4, outputs 0 to 3 take input 0 and
        // outputs 4 to 7 take input 1.
        for (long k = 0; k < inFrames * mFactor; ++k)
            out[k] = in[k / mFactor];
        return inFrames * mFactor;
    }

private:
    long mFactor;
};

// Takes input and gives one output frame per `every` input frames: a small write produces nothing.
class DecimatingResampler : public AudioDeviceResamplerBase {
public:
    DecimatingResampler(unsigned long maxInputFrames, long every)
        : AudioDeviceResamplerBase(maxInputFrames, static_cast<float>(every), 1.0f), mEvery(every)
    {
    }
    long GetLatency() override { return 0; }
    void Reset() override {}
    void Prime() override {}
    long Process(const float* in, float* out, long inFrames) override
    {
        long produced = 0;
        for (long k = 0; k < inFrames; ++k) {
            // The count runs on from call to call, so how the input is cut into writes does not
            // matter. With one in 4, a write of 3 frames yields nothing, and the first frame of
            // the next write is the fourth and comes out.
            ++consumed;
            if (consumed % mEvery == 0)
                out[produced++] = in[k];
        }
        return produced;
    }

    long consumed = 0;

private:
    long mEvery;
};

// ---- Capacity and fill ------------------------------------------------------------------------

TEST(PhysicalStream, CapacityIsTheNextPowerOfTwoWithOneSlotAlwaysFree)
{
    struct Case {
        long requested;
        long capacity;
        long writable;
    };
    // A request that is a power of two already stays as it is, while 1000 grows to 1024 and 24576
    // to 32768. Requests of 1, 0 and -7 all end at a capacity of 1, whose single slot is the one
    // kept free, so nothing fits. The requested number is still answered as it was given.
    const Case cases[] = {{1000, 1024, 1023}, {1024, 1024, 1023}, {24576, 32768, 32767},
                          {1, 1, 0},          {0, 1, 0},          {-7, 1, 0}};
    for (const Case& c : cases) {
        const RingPtr ring = MakeRing(kNoOverwrite, c.requested);
        EXPECT_EQ(ring->GetRequestedCapacity(), c.requested);
        EXPECT_EQ(ring->GetCapacity(), c.capacity) << "requested " << c.requested;
        EXPECT_EQ(ring->GetWriteAvailable(), c.writable) << "requested " << c.requested;
        EXPECT_EQ(ring->GetReadAvailable(), 0);
    }
}

TEST(PhysicalStream, AOneFrameRingNeverHoldsAFrameInEitherMode)
{
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        const RingPtr ring = MakeRing(overwrite, 1);
        // Dropping old frames cannot help an overwriting ring here, because with one slot there is
        // no room even when it is empty.
        WriteAll(*ring, Ramp(3, 1.0f));
        float out[3] = {7.0f, 7.0f, 7.0f};
        EXPECT_EQ(ring->Read(out, 1, 3, false, true), 0);
        EXPECT_EQ(ring->GetReadAvailable(), 0);
        EXPECT_EQ(ring->GetWriteAvailable(), 0);
        // The 7.0 put there before is gone: a read that finds nothing still fills its destination
        // with silence.
        EXPECT_EQ(out[0], 0.0f);
    }
}

TEST(PhysicalStream, AnUninitializedRingReadsSilenceAndIgnoresWrites)
{
    // Initialize is deliberately not called, so this ring has no capacity at all.
    const RingPtr ring(new AudioDevicePhysicalStream());
    WriteAll(*ring, Ramp(4, 1.0f));
    float out[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    EXPECT_EQ(ring->Read(out, 1, 4, false, true), 0);
    EXPECT_EQ(out[3], 0.0f);
    // The region starts with a real pointer and counts of 1, so the checks below prove that the
    // call cleared it and did not merely leave it alone.
    StreamRegion region{out, 1, out, 1};
    EXPECT_EQ(ring->GetReadRegions(&region, 4), 0);
    EXPECT_EQ(region.data1, nullptr);
    ring->GetWriteRegions(&region, 4);
    EXPECT_EQ(region.frames1, 0);
    EXPECT_EQ(ring->GetWriteAvailable(), 0);
}

// ---- Clamping -----------------------------------------------------------------------------------

TEST(PhysicalStream, ReadClampsToTheRangeOfTheBitDepthAndPassesNaN)
{
    constexpr float kLargest = std::numeric_limits<float>::max();
    struct Case {
        long bitDepth;
        float high;
        float low;
    };
    // The upper bound is the largest value a signed integer of that depth can express, 1 - 2^(1 -
    // bits): for 8 bits 1 - 1/128 = 0.9921875. For 32 bits the difference from 1 is too small for
    // a float, so the bound becomes 1.0 itself. The lower bound is exactly -1.
    const Case cases[] = {
        {8, 0.9921875f, -1.0f}, {16, 0.999969482421875f, -1.0f}, {24, 0.99999988079071044921875f, -1.0f},
        {32, 1.0f, -1.0f},      {0, kLargest, -kLargest},        {-3, kLargest, -kLargest}};
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Long enough for whole blocks of the contiguous copy and a remainder, with NaNs in both.
    const std::vector<float> in = {2.0f, -2.0f, 0.5f,  kNaN,  kInfinity, -kInfinity, 1.0f, -1.0f, 0.25f, kNaN,
                                   3.0f, -0.5f, 0.75f, 1e30f, -1e30f,    0.0f,       kNaN, 2.0f,  -2.0f};
    for (const Case& c : cases) {
        // A stride of 1 and a stride of 2 can take different paths through the copy, and both must
        // clamp alike.
        for (const long stride : {1L, 2L}) {
            const RingPtr ring = MakeRing(kNoOverwrite, 64, c.bitDepth);
            WriteAll(*ring, in);
            std::vector<float> out(in.size() * static_cast<std::size_t>(stride));
            ASSERT_EQ(ring->Read(out.data(), stride, static_cast<long>(in.size()), false, true),
                      static_cast<long>(in.size()));
            for (std::size_t k = 0; k < in.size(); ++k) {
                const float got = out[k * static_cast<std::size_t>(stride)];
                // A NaN equals nothing, itself included, so it needs its own check. It also fails
                // every comparison, which is why a clamp written with its operands the other way
                // round could turn it into a bound.
                if (std::isnan(in[k])) {
                    EXPECT_TRUE(std::isnan(got)) << "sample " << k;
                    continue;
                }
                const float expected = in[k] > c.high ? c.high : (in[k] < c.low ? c.low : in[k]);
                EXPECT_EQ(got, expected) << "bit depth " << c.bitDepth << ", stride " << stride << ", sample " << k;
            }
        }
    }
}

// ---- Read ---------------------------------------------------------------------------------------

TEST(PhysicalStream, ReadOfAnEmptyRingWritesZerosAtTheStrideOnly)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 1024);
    // The 9.0 marks floats that the read must not touch: 256 frames at stride 2 own the even
    // indexes, and the odd ones belong to another channel.
    std::vector<float> out(512, 9.0f);
    EXPECT_EQ(ring->Read(out.data(), 2, 256, false, true), 0);
    for (std::size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], k % 2 == 0 ? 0.0f : 9.0f) << "float " << k;
}

TEST(PhysicalStream, ShortReadCopiesWhatIsThereAndZeroFillsTheRestAtTheStride)
{
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        const RingPtr ring = MakeRing(overwrite, 128);
        // The ramp starts at 1 so that no real frame can be mistaken for the zeros that fill the
        // missing 40.
        WriteAll(*ring, Ramp(60, 1.0f));
        std::vector<float> out(200, 9.0f);
        // The answer counts the frames copied from the ring, 60, and not the 100 that were asked
        // for and filled.
        EXPECT_EQ(ring->Read(out.data(), 2, 100, false, true), 60);
        for (long k = 0; k < 100; ++k) {
            ASSERT_EQ(out[static_cast<std::size_t>(2 * k)], k < 60 ? static_cast<float>(k + 1) : 0.0f) << k;
            ASSERT_EQ(out[static_cast<std::size_t>(2 * k + 1)], 9.0f) << k;
        }
        EXPECT_EQ(ring->GetReadAvailable(), 0);
    }
}

TEST(PhysicalStream, MixAddsTheClampedSamplesAndLeavesTheRestAlone)
{
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        const RingPtr ring = MakeRing(overwrite, 16, 32);
        WriteAll(*ring, {0.25f, 3.0f});
        // Ones in the destination separate the two outcomes: adding gives 1 + 0.25, and a frame
        // the ring could not supply must stay at 1, where a replacing read would have written 0.
        float out[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        EXPECT_EQ(ring->Read(out, 1, 4, true, true), 2);
        EXPECT_EQ(out[0], 1.25f);
        EXPECT_EQ(out[1], 2.0f);  // 3.0 clamped to 1.0, then added
        EXPECT_EQ(out[2], 1.0f);
        EXPECT_EQ(out[3], 1.0f);
    }
}

TEST(PhysicalStream, PeekLeavesTheFramesInTheRing)
{
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        const RingPtr ring = MakeRing(overwrite, 16);
        WriteAll(*ring, Ramp(5));
        float out[5];
        // With the last argument false the read position stays, so the ReadAll below has to find
        // the same five frames again.
        EXPECT_EQ(ring->Read(out, 1, 5, false, false), 5);
        EXPECT_EQ(ring->GetReadAvailable(), 5);
        EXPECT_EQ(ReadAll(*ring), Ramp(5));
    }
}

// ---- Write and wrap-around -------------------------------------------------------------------------

TEST(PhysicalStream, AWriteAcrossTheEndContinuesTheSourceAtItsStride)
{
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        const RingPtr ring = MakeRing(overwrite, 8);
        // Six frames in and out leave the ring empty with both positions at slot 6, two slots
        // before the end.
        WriteAll(*ring, Ramp(6));
        ReadAll(*ring);
        const std::vector<float> source = Ramp(20, 100.0f);
        // The five frames go to slots 6 and 7, then 0, 1 and 2. The source index must run on
        // across the split: the second part starts at source[8], which is 108, and not at the
        // beginning again.
        ring->Write(source.data(), 4, 5);

        StreamRegion region;
        // Asking for the regions does not consume, so the frames are still there for the ReadAll
        // below.
        ASSERT_EQ(ring->GetReadRegions(&region, 5), 5);
        EXPECT_EQ(region.frames1, 2);
        EXPECT_EQ(region.frames2, 3);
        EXPECT_EQ(ReadAll(*ring), (std::vector<float>{100.0f, 104.0f, 108.0f, 112.0f, 116.0f}));
    }
}

TEST(PhysicalStream, AWriteAtAnyOffsetKeepsTheFrameBeforeIt)
{
    // One frame stays readable just before where the write starts, so that a write which touches
    // its neighbour's slot shows.
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        for (long start = 0; start < 8; ++start) {
            // Six is the longest write that fits beside the marker frame, because a ring of 8
            // holds 7. Nothing may be dropped, in either mode.
            for (long length = 1; length <= 6; ++length) {
                const RingPtr ring = MakeRing(overwrite, 8);
                // Both positions move to the slot before `start`, counted around the ring: for
                // start 0 that is slot 7. The marker -5 goes there, and the write under test then
                // begins exactly at `start`.
                const long before = (start + 7) % 8;
                ring->AdvanceWrite(before);
                ring->AdvanceRead(before);
                WriteAll(*ring, {-5.0f});
                WriteAll(*ring, Ramp(length, 1.0f));
                // The ramp 0, 1, ... has its first element replaced by the marker, which leaves 1
                // to `length` behind it, as written.
                std::vector<float> expected = Ramp(length + 1, 0.0f);
                expected[0] = -5.0f;
                ASSERT_EQ(ReadAll(*ring), expected)
                    << "overwrite " << overwrite << ", start " << start << ", length " << length;
            }
        }
    }
}

TEST(PhysicalStream, AnOverwritingRingDropsAsManyOldestFramesAsTheWriteBrings)
{
    const RingPtr ring = MakeRing(kOverwrite, 16);
    float* const base = RingBase(*ring);
    EXPECT_EQ(WriteAll(*ring, Ramp(10)), 0);
    // Fifteen frames fit and ten are in. The next eight lack only three slots, yet the ring gives
    // up eight, leaving 2 old and 8 new frames, 8 to 17.
    ASSERT_EQ(ring->GetWriteAvailable(), 5);
    EXPECT_EQ(WriteAll(*ring, Ramp(8, 10.0f)), 8);  // the frames 0 to 7 are lost

    StreamRegion region;
    ring->GetReadRegions(&region, 1);
    EXPECT_EQ(region.data1 - base, 8);  // the read index moved by the 8 frames written
    EXPECT_EQ(ReadAll(*ring), Ramp(10, 8.0f));
}

TEST(PhysicalStream, AWriteLongerThanAnOverwritingRingLeavesItFullOfTheNewestFrames)
{
    const RingPtr ring = MakeRing(kOverwrite, 8);
    WriteAll(*ring, Ramp(3));
    EXPECT_EQ(WriteAll(*ring, Ramp(20, 100.0f)), 3 + 13);  // the ring's 3 and the write's oldest 13
    // Of the 20 new values 100 to 119 the ring can keep 7, so the first one left is 100 + 13.
    EXPECT_EQ(ReadAll(*ring), Ramp(7, 113.0f));
}

TEST(PhysicalStream, AWriteThatDoesNotFitANonOverwritingRingKeepsWhatWasThereAndDropsTheRest)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 8);
    WriteAll(*ring, Ramp(3));
    // Seven fit and three are there, so 100 to 103 go in and the other six are answered as
    // dropped.
    EXPECT_EQ(WriteAll(*ring, Ramp(10, 100.0f)), 6);
    EXPECT_EQ(ring->GetWriteAvailable(), 0);
    EXPECT_EQ(ReadAll(*ring), (std::vector<float>{0.0f, 1.0f, 2.0f, 100.0f, 101.0f, 102.0f, 103.0f}));
    // Once drained, the ring accepts frames again: the refused write has left no trace in its
    // positions.
    EXPECT_EQ(WriteAll(*ring, Ramp(2, 50.0f)), 0);
    EXPECT_EQ(ReadAll(*ring), Ramp(2, 50.0f));
}

// ---- Regions and advancing -------------------------------------------------------------------------

TEST(PhysicalStream, RegionsSplitAtTheRingEndAndNeverPassIt)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 8);
    float* const base = RingBase(*ring);
    WriteAll(*ring, Ramp(6));
    // Consuming without copying leaves the ring empty with both positions at slot 6, so that the
    // next region has to split.
    ring->AdvanceRead(6);

    StreamRegion write;
    ring->GetWriteRegions(&write, 5);
    EXPECT_EQ(write.data1, base + 6);
    EXPECT_EQ(write.frames1, 2);
    EXPECT_EQ(write.data2, base);
    EXPECT_EQ(write.frames2, 3);
    for (int k = 0; k < 2; ++k)
        write.data1[k] = static_cast<float>(10 + k);
    for (int k = 0; k < 3; ++k)
        write.data2[k] = static_cast<float>(12 + k);
    // Filling the regions does not make frames readable; advancing the write position does. The
    // advance has to follow the copy, or a reader could take slots that are not yet written.
    ring->AdvanceWrite(5);

    StreamRegion read;
    // Read regions are limited by what is readable, so asking for 100 describes just the five
    // frames.
    EXPECT_EQ(ring->GetReadRegions(&read, 100), 5);
    EXPECT_EQ(read.data1, base + 6);
    EXPECT_EQ(read.frames1 + read.frames2, 5);
    EXPECT_EQ(ReadAll(*ring), Ramp(5, 10.0f));

    // Asking for more than the ring holds describes the ring once, without passing its end.
    ring->GetWriteRegions(&write, 1000);
    // Write regions are limited by the capacity of 8 and not by the 7 frames that can be accepted,
    // so they are no measure of free room. A caller has to ask GetWriteAvailable for that.
    EXPECT_EQ(write.frames1 + write.frames2, 8);
    ASSERT_EQ(ring->GetReadRegions(&read, 3), 0);
    EXPECT_EQ(read.data1, nullptr);
    EXPECT_EQ(read.frames1, 0);
}

TEST(PhysicalStream, AdvancingNeverCorruptsTheCount)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 8);
    WriteAll(*ring, Ramp(3));
    // Consuming 5 of 3 stops at the write position. Passing it would make the ring look nearly
    // full of frames nobody wrote.
    ring->AdvanceRead(5);
    EXPECT_EQ(ring->GetReadAvailable(), 0);
    EXPECT_EQ(ring->GetWriteAvailable(), 7);
    // Advancing by 20 stops at 7, the most this ring can hold.
    ring->AdvanceWrite(20);
    EXPECT_EQ(ring->GetReadAvailable(), 7);
    // Negative steps are ignored in both directions, so a position cannot be moved back.
    ring->AdvanceRead(-4);
    ring->AdvanceWrite(-4);
    EXPECT_EQ(ring->GetReadAvailable(), 7);

    const RingPtr overwriting = MakeRing(kOverwrite, 8);
    overwriting->AdvanceWrite(20);
    EXPECT_EQ(overwriting->GetReadAvailable(), 7);
}

TEST(PhysicalStream, ResetEmptiesTheRingAndTheResamplerButKeepsTheMeter)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 16, 32);
    // The test keeps a reference of its own beside the ring's, so it can look at the counters
    // afterwards.
    boost::intrusive_ptr<PassThroughResampler> resampler(new PassThroughResampler(8));
    ring->SetResampler(resampler);
    ring->SetMeterRate(100.0f);  // a window of 1 frame
    ring->EnableMetering(true);
    WriteAll(*ring, {0.5f, 0.25f, 0.75f});
    StreamRegion before;
    // Three frames have been written, so this points to slot 3; the comparison below relies on
    // that.
    ring->GetWriteRegions(&before, 1);

    ring->Reset();
    EXPECT_EQ(ring->GetReadAvailable(), 0);
    // Exactly one also shows that neither installing the resampler nor writing through it had
    // reset it.
    EXPECT_EQ(resampler->resets, 1);
    StreamRegion after;
    ring->GetWriteRegions(&after, 1);
    EXPECT_EQ(after.data1, before.data1 - 3);  // back at index 0
    float peak = 0.0f;
    // The completed window and its peak outlive the reset, so a display polling the meter does not
    // lose the last level.
    EXPECT_TRUE(ring->GetMeter(&peak, nullptr));
    EXPECT_EQ(peak, 0.75f);
}

// ---- Resampling -----------------------------------------------------------------------------------

TEST(PhysicalStream, WriteFeedsTheResamplerInChunksOfItsLargestInputFromTheSourceStride)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 64);
    boost::intrusive_ptr<PassThroughResampler> resampler(new PassThroughResampler(4));
    ring->SetResampler(resampler);
    EXPECT_EQ(ring->GetResampler(), resampler);
    EXPECT_EQ(ring->GetLatency(), 3);

    const std::vector<float> source = Ramp(30);
    // Ten frames at a limit of 4 are handed over as 4, 4 and 2. At stride 3 they are the source
    // values 0, 3, up to 27, gathered so that the resampler sees them side by side.
    ring->Write(source.data(), 3, 10);
    EXPECT_EQ(resampler->chunks, (std::vector<long>{4, 4, 2}));
    const std::vector<float> expected = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27};
    EXPECT_EQ(resampler->seen, expected);
    EXPECT_EQ(ReadAll(*ring), expected);

    ring->SetResampler(nullptr);
    EXPECT_EQ(ring->GetLatency(), 0);
    EXPECT_FALSE(ring->GetResampler());
}

TEST(PhysicalStream, AResamplerThatProducesNothingStillConsumesTheWrite)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 64);
    boost::intrusive_ptr<DecimatingResampler> resampler(new DecimatingResampler(16, 4));
    ring->SetResampler(resampler);
    WriteAll(*ring, Ramp(3));
    EXPECT_EQ(resampler->consumed, 3);
    EXPECT_EQ(ring->GetReadAvailable(), 0);
    WriteAll(*ring, Ramp(5, 3.0f));
    // The second write brings 3 to 7. Its first value is the fourth input overall and its last the
    // eighth, so these two come out.
    EXPECT_EQ(ReadAll(*ring), (std::vector<float>{3.0f, 7.0f}));
}

TEST(PhysicalStream, MoreResampledOutputThanTheRingHoldsStaysInsideIt)
{
    // Eight frames repeated four times are 32 frames for a ring that holds 15.
    const RingPtr steady = MakeRing(kNoOverwrite, 16);
    // The test keeps no reference of its own, so the resampler lives as long as something else,
    // such as the ring, holds it.
    steady->SetResampler(new RepeatingResampler(8, 4));
    WriteAll(*steady, Ramp(8));
    // A ring that does not overwrite keeps the beginning: four each of 0, 1 and 2, then three of
    // 3, 15 in all.
    const std::vector<float> head = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3};
    EXPECT_EQ(ReadAll(*steady), head);

    const RingPtr overwriting = MakeRing(kOverwrite, 16);
    overwriting->SetResampler(new RepeatingResampler(8, 4));
    WriteAll(*overwriting, Ramp(8));
    // An overwriting ring keeps the end: the last 15 of the 32 outputs, so the first 4 is already
    // gone.
    const std::vector<float> tail = {4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
    EXPECT_EQ(ReadAll(*overwriting), tail);
}

// ---- Metering ------------------------------------------------------------------------------------

// Writes frames of silence until the meter reports a completed window; answers how many it took.
long FramesToCompleteAWindow(AudioDevicePhysicalStream& ring, long limit)
{
    const float silence = 0.0f;
    for (long frames = 1; frames <= limit; ++frames) {
        ring.Write(&silence, 1, 1);
        // Consuming each frame at once keeps a ring of 64 from filling up during windows of up to
        // 1440 frames.
        ring.AdvanceRead(1);
        // The true answer also starts the next window, so calling this function again measures a
        // whole one. Null pointers are accepted for results that are not wanted.
        if (ring.GetMeter(nullptr, nullptr))
            return frames;
    }
    return -1;
}

TEST(PhysicalStream, TheMeterWindowIsFifteenMillisecondsAndAtLeastOneFrame)
{
    struct Case {
        float rate;
        long window;
    };
    // The length is cut to whole frames: 44100 * 0.015 = 661.5 gives 661. At 50 it would be 0.75,
    // which is raised to 1. A rate of zero or below selects 512 frames, as does a ring that was
    // never told a rate.
    const Case cases[] = {{44100.0f, 661}, {48000.0f, 720}, {96000.0f, 1440}, {0.0f, 512},
                          {-5.0f, 512},    {50.0f, 1},      {1.0f, 1}};
    for (const Case& c : cases) {
        const RingPtr ring = MakeRing(kNoOverwrite, 64);
        ring->EnableMetering(true);
        ring->SetMeterRate(c.rate);
        EXPECT_EQ(FramesToCompleteAWindow(*ring, 2000), c.window) << "rate " << c.rate;
        EXPECT_EQ(FramesToCompleteAWindow(*ring, 2000), c.window) << "rate " << c.rate << ", second window";
    }
    const RingPtr fresh = MakeRing(kNoOverwrite, 64);
    fresh->EnableMetering(true);
    EXPECT_EQ(FramesToCompleteAWindow(*fresh, 2000), 512);
}

TEST(PhysicalStream, GetMeterAnswersTrueOncePerCompletedWindow)
{
    const RingPtr ring = MakeRing(kOverwrite, 64, 32);
    ring->SetMeterRate(300.0f);  // a window of 4 frames
    ring->EnableMetering(true);
    WriteAll(*ring, {0.5f, -0.75f, 0.25f});

    float peak = -1.0f;
    unsigned long overs = 99;
    // Before the window is complete the answer is false, yet both outputs are filled with the
    // running values. The peak is a magnitude, so -0.75 reads as 0.75.
    EXPECT_FALSE(ring->GetMeter(&peak, &overs));
    EXPECT_EQ(peak, 0.75f);
    EXPECT_EQ(overs, 0u);
    EXPECT_FALSE(ring->GetMeter(&peak, &overs));
    EXPECT_EQ(peak, 0.75f);  // nothing was cleared

    WriteAll(*ring, {0.125f});
    // The fourth frame completes the window. Answering true clears the peak and the overs, which
    // is why the next call finds zero.
    EXPECT_TRUE(ring->GetMeter(&peak, &overs));
    EXPECT_EQ(peak, 0.75f);
    EXPECT_FALSE(ring->GetMeter(&peak, &overs));
    EXPECT_EQ(peak, 0.0f);  // cleared by the report before

    // A rate of zero selects the 512-frame window, so the single frame below cannot complete one.
    ring->SetMeterRate(0.0f);
    WriteAll(*ring, {0.5f});
    ring->EnableMetering(false);
    WriteAll(*ring, {0.9f});
    EXPECT_FALSE(ring->IsMeteringEnabled());
    EXPECT_FALSE(ring->GetMeter(&peak, &overs));
    // Neither the 0.5 metered before metering was switched off nor the 0.9 written after it shows
    // up.
    EXPECT_EQ(peak, 0.0f);
}

TEST(PhysicalStream, OversAreSamplesBeyondTheClipOrRunsAtIt)
{
    struct Case {
        std::vector<float> samples;
        unsigned long overs;
        float peak;
    };
    // In these cases a sample counts if another follows it in the write and it lies beyond the
    // clip, or lies at the clip with the next one there too. So {1, 1, 1, 0} gives 2, and the last
    // sample of {0.2, 0.3, 1.5} gives none and shows as a plain peak of 1.5. As soon as there is
    // an over, the peak is reported as 5.0.
    const Case cases[] = {
        {{0.2f, 1.0f, 1.0f, 0.3f}, 1, 5.0f}, {{0.2f, 1.0f, 0.3f}, 0, 1.0f},           {{0.2f, 1.5f, 0.3f}, 1, 5.0f},
        {{0.2f, 0.3f, 1.5f}, 0, 1.5f},       {{-0.2f, -1.0f, -1.0f, -0.3f}, 1, 5.0f}, {{0.2f, -1.5f, 0.3f}, 1, 5.0f},
        {{1.0f, 1.0f, 1.0f, 0.0f}, 2, 5.0f}, {{0.5f, 2.0f, 2.0f, 2.0f}, 2, 5.0f},
    };
    for (const Case& c : cases) {
        const RingPtr ring = MakeRing(kNoOverwrite, 64, 32);  // clip at 1.0 and -1.0
        ring->EnableMetering(true);
        WriteAll(*ring, c.samples);
        float peak = -1.0f;
        unsigned long overs = 99;
        // The answer is ignored: four samples do not complete the default window, but the running
        // values are filled in all the same.
        ring->GetMeter(&peak, &overs);
        EXPECT_EQ(overs, c.overs) << ::testing::PrintToString(c.samples);
        EXPECT_EQ(peak, c.peak) << ::testing::PrintToString(c.samples);
    }
}

TEST(PhysicalStream, MeteringFollowsTheWrittenSamplesAcrossTheRingEnd)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 8, 32);
    WriteAll(*ring, Ramp(6));
    ReadAll(*ring);
    // Metering starts after the ramp, whose values reach 5 and would otherwise count as overs
    // themselves.
    ring->EnableMetering(true);
    // The write begins at slot 6, so 0.1 and 0.2 end the ring and 1.0, 1.0 and 0.3 start it again.
    WriteAll(*ring, {0.1f, 0.2f, 1.0f, 1.0f, 0.3f});  // the run at 1.0 lies in the second part
    float peak = 0.0f;
    unsigned long overs = 0;
    ring->GetMeter(&peak, &overs);
    EXPECT_EQ(overs, 1u);
    EXPECT_EQ(peak, 5.0f);
}

// ---- Threads ------------------------------------------------------------------------------------

// Counting values stay exact in a float up to 2^24. An overwriting ring's reader is lapped only now
// and then in the middle of a copy, so its sequence is longer.
constexpr long kSequenceLength = 1L << 19;
// 2^22 stays below 2^24, so neighbouring values remain distinct floats.
constexpr long kLappedSequenceLength = 1L << 22;

// Block sizes that vary, so that reads and writes meet the ring end at every offset.
class BlockSizes {
public:
    // Sizes run from 1 to `largest`, never 0. The engine is not synchronized, so each thread makes
    // its own, and the fixed seed repeats the same sizes in every run.
    BlockSizes(unsigned seed, long largest) : mEngine(seed), mDistribution(1, largest) {}
    long Next() { return mDistribution(mEngine); }

private:
    std::minstd_rand mEngine;
    std::uniform_int_distribution<long> mDistribution;
};

bool PastDeadline(std::chrono::steady_clock::time_point start)
{
    // The steady clock does not jump when the system time is set.
    return std::chrono::steady_clock::now() - start > kThreadTestDeadline;
}

// The producer writes 0, 1, 2, ... as fast as the ring takes it; `swapper`, when given, runs on a
// third thread meanwhile, and the producer begins once the swapper has set its second argument, so
// that a busy machine cannot run the whole sequence before the third thread is scheduled. The
// consumer reads at `readStride`, mixing into silence when `mix` is set. Answers what the consumer
// received.
using Swapper = std::function<void(const std::atomic<bool>& producerDone, std::atomic<bool>& swapping)>;
// The calling thread is the consumer, so a failed expectation about the result is raised where the
// test runs. With `waitForRoom` the producer must not lose a frame; without it an overwriting ring
// is free to lap the reader.
std::vector<float> RunCountingSequence(AudioDevicePhysicalStream& ring, bool waitForRoom, long length,
                                       const Swapper& swapper = {}, long readStride = 1, bool mix = false)
{
    std::atomic<bool> producerDone{false};
    // An empty function counts as false, so without a swapper the flag starts true and the
    // producer does not wait.
    std::atomic<bool> swapping{!swapper};
    std::atomic<bool> timedOut{false};
    const auto start = std::chrono::steady_clock::now();

    std::thread producer([&] {
        BlockSizes sizes(7, 96);
        std::vector<float> block(96);
        long next = 0;
        while (!swapping.load()) {
            if (PastDeadline(start)) {
                timedOut = true;
                // This skips the writing loop but still reaches the line that sets producerDone,
                // on which the consumer and the swapper depend to finish.
                next = length;
                break;
            }
            std::this_thread::yield();
        }
        while (next < length) {
            if (PastDeadline(start)) {
                timedOut = true;
                break;
            }
            // The minimum trims the last block, so the sequence ends exactly at length - 1.
            const long wanted = std::min(sizes.Next(), length - next);
            // This thread is the ring's one writer, so between the check and the write the room
            // can only grow, and the write drops nothing.
            if (waitForRoom && ring.GetWriteAvailable() < wanted) {
                std::this_thread::yield();
                continue;
            }
            for (long k = 0; k < wanted; ++k)
                block[static_cast<std::size_t>(k)] = static_cast<float>(next + k);
            ring.Write(block.data(), 1, wanted);
            next += wanted;
        }
        producerDone = true;
    });
    std::thread third;
    if (swapper)
        third = std::thread([&] { swapper(producerDone, swapping); });

    std::vector<float> received;
    received.reserve(static_cast<std::size_t>(length));
    BlockSizes sizes(11, 128);
    // The consumer asks for up to 128 frames, each taking `readStride` floats.
    std::vector<float> block(static_cast<std::size_t>(128 * readStride));
    for (;;) {
        // The flag has to be read before the ring. If it was already set, every write came
        // earlier, and an empty ring really is the end. Reading it afterwards could miss a last
        // block written between the emptiness check and the flag.
        const bool finished = producerDone.load();
        // A mixing read adds to what is there, so without the zeros each block would still contain
        // the one before.
        std::fill(block.begin(), block.end(), 0.0f);
        const long got = ring.Read(block.data(), readStride, sizes.Next(), mix, true);
        for (long k = 0; k < got; ++k)
            received.push_back(block[static_cast<std::size_t>(k * readStride)]);
        if (finished && ring.GetReadAvailable() == 0)
            break;
        if (PastDeadline(start)) {
            timedOut = true;
            break;
        }
        if (got == 0)
            std::this_thread::yield();
    }
    // The producer goes first: it sets the flag that a swapper may be looping on, so the second
    // join can return. The producer itself ends by the same deadline.
    producer.join();
    if (third.joinable())
        third.join();
    EXPECT_FALSE(timedOut.load()) << "the threads did not finish in time";
    return received;
}

TEST(PhysicalStreamThreads, ANonOverwritingRingLosesAndRepeatsNothing)
{
    const RingPtr ring = MakeRing(kNoOverwrite, 256);
    // Waiting for room rules out drops, so both the count and every single value must match.
    const std::vector<float> received = RunCountingSequence(*ring, true, kSequenceLength);
    ASSERT_EQ(static_cast<long>(received.size()), kSequenceLength);
    for (long k = 0; k < kSequenceLength; ++k)
        ASSERT_EQ(received[static_cast<std::size_t>(k)], static_cast<float>(k)) << "frame " << k;
}

// What a lapped reader received: whole values, strictly increasing, with gaps where it was lapped,
// up to the sequence's last value.
void ExpectAnIncreasingSubsequence(const std::vector<float>& received)
{
    // The check for the last value needs at least one element, and this assertion leaves the
    // function before that.
    ASSERT_FALSE(received.empty());
    long gaps = 0;
    float previous = -1.0f;
    for (std::size_t k = 0; k < received.size(); ++k) {
        const float value = received[k];
        // Every value written is a whole number, so a fraction can only be a damaged one.
        ASSERT_EQ(value, std::floor(value)) << "torn value at " << k;
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, static_cast<float>(kLappedSequenceLength));
        ASSERT_GT(value, previous) << "repeated or reordered at " << k;
        // Since `previous` starts at -1, a sequence that does not begin at 0 counts as a gap too.
        if (value != previous + 1.0f)
            ++gaps;
        previous = value;
    }
    // The ring is far smaller than the sequence and the producer never waits: it laps the reader.
    EXPECT_GT(gaps, 0);
    // Overwriting drops the oldest frames, so the newest survives until the consumer drains the
    // ring after the producer has finished.
    EXPECT_EQ(received.back(), static_cast<float>(kLappedSequenceLength - 1));
}

TEST(PhysicalStreamThreads, AnOverwritingRingDeliversAnIncreasingSubsequenceOfWholeValues)
{
    struct Reader {
        long stride;
        bool mix;
    };
    // A plain read, which copies straight into the destination, and the staged ones.
    for (const Reader reader : {Reader{1, false}, Reader{2, false}, Reader{1, true}}) {
        // The assertions sit in a shared helper, so the trace is what names the reader that
        // failed.
        SCOPED_TRACE(testing::Message() << "stride " << reader.stride << ", mix " << reader.mix);
        // The ring holds 63 frames while the producer writes up to 96 at once, so even a single
        // write can overrun it.
        const RingPtr ring = MakeRing(kOverwrite, 64);
        ExpectAnIncreasingSubsequence(
            RunCountingSequence(*ring, false, kLappedSequenceLength, {}, reader.stride, reader.mix));
    }
}

TEST(PhysicalStreamThreads, SwappingTheResamplerUnderARunningWriteIsSafe)
{
    for (const bool overwrite : {kNoOverwrite, kOverwrite}) {
        // Declared before the ring, so it still exists whenever the ring lets a resampler go.
        std::atomic<int> alive{0};
        const RingPtr ring = MakeRing(overwrite, 256);
        ring->SetResampler(new PassThroughResampler(32, &alive));
        // A plain number is enough: the swapper's thread alone changes it, and it is read after
        // that thread has been joined.
        long swaps = 0;
        // A host thread asks how much fits meanwhile, as any host thread may.
        std::atomic<bool> querying{true};
        // Holds an offending answer, or 0 for none. Zero cannot be an offender itself, as the
        // valid range here is 0 to 255.
        std::atomic<long> queryOutOfRange{0};
        std::thread query([&] {
            while (querying.load()) {
                const long writable = ring->GetWriteAvailableBeforeConversion();
                if (writable < 0 || writable > ring->GetCapacity() - 1)
                    queryOutOfRange = writable;
            }
        });
        const Swapper swapper = [&](const std::atomic<bool>& producerDone, std::atomic<bool>& swapping) {
            while (!producerDone.load()) {
                // Every fifth swap removes the resampler altogether, so writes also cross between
                // converting and writing directly.
                ring->SetResampler(swaps % 5 == 4 ? nullptr : new PassThroughResampler(32, &alive));
                ring->GetLatency();
                ++swaps;
                // Set after a swap has been made, so the producer starts with swapping already
                // under way.
                swapping = true;
                std::this_thread::yield();
            }
        };
        const std::vector<float> received = RunCountingSequence(*ring, !overwrite, kSequenceLength, swapper);
        querying = false;
        query.join();
        EXPECT_GT(swaps, 0);
        EXPECT_EQ(queryOutOfRange.load(), 0);
        float previous = -1.0f;
        for (const float value : received) {
            ASSERT_GT(value, previous);
            ASSERT_EQ(value, std::floor(value));
            previous = value;
        }
        if (!overwrite) {
            // A pass-through resampler changes nothing, whichever one a Write found.
            ASSERT_EQ(static_cast<long>(received.size()), kSequenceLength);
            EXPECT_EQ(received.back(), static_cast<float>(kSequenceLength - 1));
        }
        // The last resampler is still installed at this point; taking it out must bring the count
        // to zero.
        ring->SetResampler(nullptr);
        EXPECT_EQ(alive.load(), 0) << "every replaced resampler was released";
    }
}

// Waits for `condition` until the thread tests' deadline; answers whether it came.
bool WaitUntil(const std::function<bool()>& condition)
{
    // The time starts anew with each call, so several waits in one test can add up to more than
    // one deadline.
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (PastDeadline(start))
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Passes its input through at a ratio of 1/2, and holds each Process until the test releases it, so
// that the test can act while a Write is inside the resampler. Notes whether it was destroyed while
// a Process was running.
class HoldingResampler : public AudioDeviceResamplerBase {
public:
    // The flags live outside the resampler because the test reads them after it has been
    // destroyed.
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        std::atomic<bool> processing{false};
        std::atomic<bool> destroyed{false};
        std::atomic<bool> destroyedWhileProcessing{false};
    };

    HoldingResampler(unsigned long maxInputFrames, Gate& gate)
        : AudioDeviceResamplerBase(maxInputFrames, 24000.0f, 48000.0f), mGate(gate)
    {
    }
    ~HoldingResampler() override
    {
        if (mGate.processing.load())
            mGate.destroyedWhileProcessing = true;
        // Set last, so whoever sees it can also rely on destroyedWhileProcessing.
        mGate.destroyed = true;
    }
    long GetLatency() override { return 0; }
    void Reset() override {}
    void Prime() override {}
    // Touches nothing of its own once it waits: the resampler must outlive the call, which is what
    // the test checks.
    long Process(const float* in, float* out, long inFrames) override
    {
        // Binds to the gate itself, so the lines after the wait no longer go through the member.
        Gate& gate = mGate;
        std::copy(in, in + inFrames, out);
        // Set before `entered`, so a test that has seen the entry knows a destruction from then on
        // would be noticed.
        gate.processing = true;
        gate.entered = true;
        WaitUntil([&] { return gate.released.load(); });
        gate.processing = false;
        // It answers as many frames as it took, although its rates promise twice as many. The
        // ratio matters just for the room query, and 32 frames in arrive as 32.
        return inFrames;
    }

private:
    Gate& mGate;
};

TEST(PhysicalStreamThreads, AQueryFromAnotherThreadLeavesTheProducersResamplerInUse)
{
    HoldingResampler::Gate gate;
    const RingPtr ring = MakeRing(kNoOverwrite, 256);
    ring->SetResampler(new HoldingResampler(32, gate));
    const long converting = ring->GetWriteAvailableBeforeConversion();
    // The empty ring has 255 free frames; at two outputs per input that makes 127, and one less is
    // expected.
    EXPECT_EQ(converting, 126) << "half of the free frames less the converter's slack";

    std::thread producer([&] {
        // Thirty-two is the resampler's largest input, so the write makes one Process call and is
        // held once.
        const std::vector<float> block = Ramp(32);
        ring->Write(block.data(), 1, 32);
    });
    const bool entered = WaitUntil([&] { return gate.entered.load(); });
    // From this thread, while the producer is inside the resampler: the answer still counts host frames.
    const long during = ring->GetWriteAvailableBeforeConversion();
    // This runs on its own thread: if the change waited for the write to end, the test's thread
    // could not go on to open the gate.
    std::thread changer([&] { ring->SetResampler(nullptr); });
    // The query sees the change at once, while the resampler in use stays until the Write is done.
    // A ring that let the query end the Write's claim frees it right after the change, so the wait
    // looks for that far more often than it asks (an asking thread would hold the change up).
    bool changed = false;
    long polls = 0;
    const bool settled = WaitUntil([&] {
        // A destroyed resampler already decides the test, so the wait ends at once.
        if (gate.destroyed.load())
            return true;
        if (++polls % 1024 != 0)
            return false;
        // Without a resampler both queries count ring frames and agree at 255; with it the first
        // would still say 126.
        changed = ring->GetWriteAvailableBeforeConversion() == ring->GetWriteAvailable();
        return changed;
    });
    // Taken before the gate opens, because afterwards the destruction is expected.
    const bool destroyedUnderTheWrite = gate.destroyed.load();
    // The gate has to open before the joins, or the producer would sit in Process until the
    // deadline. The expectations come after the joins, when no thread still uses the locals.
    gate.released = true;
    producer.join();
    changer.join();

    EXPECT_TRUE(entered);
    EXPECT_EQ(during, converting);
    EXPECT_TRUE(settled);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(destroyedUnderTheWrite);
    EXPECT_FALSE(gate.destroyedWhileProcessing.load());
    EXPECT_TRUE(gate.destroyed.load()) << "released once the Write was done";
    EXPECT_EQ(ReadAll(*ring), Ramp(32));
}

TEST(PhysicalStreamThreads, EveryOverReachesExactlyOneMeterReport)
{
    // Windows of 4 frames, each written in one call holding one sample far beyond the clip (so
    // that it counts however high the peak already is) away from the window's last sample.
    constexpr long kWindows = 200000;
    // Overwriting lets the producer run without a reader, since the meter is what the test is
    // after.
    const RingPtr ring = MakeRing(kOverwrite, 1024, 32);
    ring->SetMeterRate(300.0f);
    ring->EnableMetering(true);
    // The 8.0 is not last in its write, as a last sample would not be counted.
    const float window[4] = {0.0f, 8.0f, 0.0f, 0.0f};

    std::atomic<bool> producerDone{false};
    std::atomic<long> reports{0};
    std::thread producer([&] {
        for (long k = 0; k < kWindows; ++k) {
            // Halfway the producer waits for the first report, so that a busy machine cannot run
            // every window before the reader is scheduled.
            if (k == kWindows / 2)
                WaitUntil([&] { return reports.load() > 0; });
            ring->Write(window, 1, 4);
        }
        producerDone = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t reported = 0;
    for (;;) {
        // Read before the meter is asked, so one more report is collected after the producer was
        // seen to be done.
        const bool finished = producerDone.load();
        unsigned long overs = 0;
        // The overs are added just when a window is reported. A false answer fills in running
        // values without clearing them, and they would be counted again later.
        if (ring->GetMeter(nullptr, &overs)) {
            reported += overs;
            ++reports;
        }
        if (finished || PastDeadline(start))
            break;
    }
    producer.join();
    unsigned long rest = 0;
    // Windows completed after the loop's last report are still waiting here; with the producer
    // joined, nothing can be added any more.
    if (ring->GetMeter(nullptr, &rest))
        reported += rest;
    EXPECT_GT(reports.load(), 1) << "the reports never met the producer";
    EXPECT_EQ(reported, std::uint64_t{kWindows}) << "an over was lost or reported twice";
}

}  // namespace
}  // namespace zelaudiodevice
