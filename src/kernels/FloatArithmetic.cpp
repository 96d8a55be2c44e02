// In-place arithmetic with a constant and the extreme search of the meter.

#include <algorithm>
#include <cstdint>

#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {

namespace {

// The search keeps this many running extremes side by side, each over the elements whose index
// leaves its lane number as remainder; sixteen lanes are four vectors, which is where the vector
// code of the baseline processor runs fastest.
constexpr std::int32_t kSearchLanes = 16;

/// The running extremes of every lane with the first index at which each was seen.
struct SearchLanes {
    float low[kSearchLanes];
    std::int32_t lowIndex[kSearchLanes];
    float high[kSearchLanes];
    std::int32_t highIndex[kSearchLanes];
};

/// A running extreme: the value and the first index at which it was seen.
struct Extreme {
    float value;
    std::int32_t index;
};

/// Whether `candidate` replaces `best` when the lanes' results are merged: a strictly better
/// value, or an equal one seen earlier. Comparisons with a NaN are false.
bool LowerFirst(const Extreme& candidate, const Extreme& best)
{
    return candidate.value < best.value || (candidate.value == best.value && candidate.index < best.index);
}

bool HigherFirst(const Extreme& candidate, const Extreme& best)
{
    return candidate.value > best.value || (candidate.value == best.value && candidate.index < best.index);
}

}  // namespace

SampleOpStatus ZeroFloat32(float* data, std::int32_t length)
{
    if (data == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // In pieces whose byte count fits the signed 32-bit count of ZeroBytes.
    constexpr std::int32_t kMaxPiece = INT32_MAX / static_cast<std::int32_t>(sizeof(float));
    for (std::int32_t start = 0; start < length;) {
        const std::int32_t count = std::min(kMaxPiece, length - start);
        ZeroBytes(data + start, count * static_cast<std::int32_t>(sizeof(float)));
        start += count;
    }
    return kSampleOpNoError;
}

SampleOpStatus MulConstFloat32InPlace(float value, float* data, std::int32_t length)
{
    if (data == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    if (value == 1.0f)
        return kSampleOpNoError;
    // Zero clears every element to +0.0, even those that the product would leave -0.0 or NaN.
    if (value == 0.0f)
        return ZeroFloat32(data, length);
    for (std::int32_t i = 0; i < length; ++i)
        data[i] = data[i] * value;
    return kSampleOpNoError;
}

SampleOpStatus SubConstFloat32InPlace(float value, float* data, std::int32_t length)
{
    if (data == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // Zero of either sign leaves the array as it is: subtracting -0.0 would turn -0.0 into +0.0.
    if (value == 0.0f)
        return kSampleOpNoError;
    for (std::int32_t i = 0; i < length; ++i)
        data[i] = data[i] - value;
    return kSampleOpNoError;
}

SampleOpStatus AddConstFloat32InPlace(float value, float* data, std::int32_t length)
{
    if (data == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // As for the subtraction: adding +0.0 would turn -0.0 into +0.0.
    if (value == 0.0f)
        return kSampleOpNoError;
    for (std::int32_t i = 0; i < length; ++i)
        data[i] = data[i] + value;
    return kSampleOpNoError;
}

SampleOpStatus MinMaxIndexFloat32(const float* source, std::int32_t length, float* minimum, std::int32_t* minimumIndex,
                                  float* maximum, std::int32_t* maximumIndex)
{
    if (source == nullptr || minimum == nullptr || minimumIndex == nullptr || maximum == nullptr ||
        maximumIndex == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;

    // Every lane starts from element 0, as the sequential search does: a NaN there then stays the
    // result of every lane, and otherwise each lane ends on the first occurrence of its extreme.
    SearchLanes lanes;
    for (std::int32_t lane = 0; lane < kSearchLanes; ++lane) {
        lanes.low[lane] = source[0];
        lanes.lowIndex[lane] = 0;
        lanes.high[lane] = source[0];
        lanes.highIndex[lane] = 0;
    }
    const std::int32_t blockEnd = length - length % kSearchLanes;
    for (std::int32_t start = 0; start < blockEnd; start += kSearchLanes) {
        // Each block's lanes go to a fresh copy that then replaces the old one, so that every
        // store is unconditional: the form in which the compiler keeps the selects in vectors.
        SearchLanes next;
        for (std::int32_t lane = 0; lane < kSearchLanes; ++lane) {
            const float x = source[start + lane];
            const bool lower = x < lanes.low[lane];
            const bool higher = x > lanes.high[lane];
            next.low[lane] = lower ? x : lanes.low[lane];
            next.lowIndex[lane] = lower ? start + lane : lanes.lowIndex[lane];
            next.high[lane] = higher ? x : lanes.high[lane];
            next.highIndex[lane] = higher ? start + lane : lanes.highIndex[lane];
        }
        for (std::int32_t lane = 0; lane < kSearchLanes; ++lane) {
            lanes.low[lane] = next.low[lane];
            lanes.lowIndex[lane] = next.lowIndex[lane];
            lanes.high[lane] = next.high[lane];
            lanes.highIndex[lane] = next.highIndex[lane];
        }
    }

    // Merged, the lanes give the extreme value at its first index; the rest follows in order.
    Extreme low{lanes.low[0], lanes.lowIndex[0]};
    Extreme high{lanes.high[0], lanes.highIndex[0]};
    for (std::int32_t lane = 1; lane < kSearchLanes; ++lane) {
        const Extreme laneLow{lanes.low[lane], lanes.lowIndex[lane]};
        const Extreme laneHigh{lanes.high[lane], lanes.highIndex[lane]};
        if (LowerFirst(laneLow, low))
            low = laneLow;
        if (HigherFirst(laneHigh, high))
            high = laneHigh;
    }
    for (std::int32_t i = blockEnd; i < length; ++i) {
        if (source[i] < low.value)
            low = {source[i], i};
        if (source[i] > high.value)
            high = {source[i], i};
    }

    *minimum = low.value;
    *minimumIndex = low.index;
    *maximum = high.value;
    *maximumIndex = high.index;
    return kSampleOpNoError;
}

}  // namespace zelaudiodevice::kernels
