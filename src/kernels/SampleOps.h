#pragma once

// The sample-operation library: format conversions between float and integer samples, in-place
// arithmetic with a constant, the extreme search of the meter, and 32-byte-aligned double buffers
// with zeroing, copying and a dot product. Internal to the library.
//
// Every operation is reentrant and may run on any thread, at the same time as any other: it
// touches only its arguments (and, for the aligned pair, the heap through the hooks). Apart from
// the aligned allocation nothing here allocates, locks or calls the system, so the audio threads
// call these on every block. Results are defined element by element and are identical on every
// processor and build; vector code produces exactly those results.
//
// Each operation that returns a status checks its arguments first, in this order: any required
// pointer null gives kSampleOpNullPointer, then an element count below 1 gives
// kSampleOpBadLength. A call that fails has read and written nothing. No other value of any
// argument is an error, and nothing throws.

#include <cstddef>
#include <cstdint>

namespace zelaudiodevice::kernels {

using SampleOpStatus = std::int32_t;

inline constexpr SampleOpStatus kSampleOpNoError = 0;
inline constexpr SampleOpStatus kSampleOpNullPointer = -8;
inline constexpr SampleOpStatus kSampleOpBadLength = -6;

/// Rounding modes of the float-to-integer conversions. Every value other than these first two
/// selects kRoundNearestAway.
inline constexpr std::int32_t kRoundTowardZero = 0;
inline constexpr std::int32_t kRoundNearestEven = 1;
inline constexpr std::int32_t kRoundNearestAway = 2;

// ---- Integer to float ------------------------------------------------------------------------
// The destination must not overlap the source, except for ConvertInt32ToFloat32Scaled, which may
// convert in place (destination equal to source).

/// destination[i] = the byte's value, 0.0 to 255.0 (no offset, no scale).
SampleOpStatus ConvertUInt8ToFloat32(const std::uint8_t* source, float* destination, std::int32_t length);

/// destination[i] = source[i] * 2^-scale, the scale clamped to -112 .. 126 (every result exact).
SampleOpStatus ConvertInt16ToFloat32Scaled(const std::int16_t* source, float* destination, std::int32_t length,
                                           std::int32_t scale);

/// destination[i] = the value of packed sample i (3 bytes, least significant first), no scale.
SampleOpStatus ConvertInt24ToFloat32(const std::uint8_t* source, float* destination, std::int32_t length);

/// destination[i] = source[i] rounded to float (nearest, ties to even), times 2^-scale, the scale
/// clamped to -96 .. 126.
SampleOpStatus ConvertInt32ToFloat32Scaled(const std::int32_t* source, float* destination, std::int32_t length,
                                           std::int32_t scale);

// ---- Float to integer ------------------------------------------------------------------------
// The value source[i] * 2^-scale is rounded by the mode and saturated to the target's range. A NaN
// gives 0, except under kRoundNearestAway for the 32-bit target, where it gives -2147483648. These
// may convert in place (destination equal to source).

/// To 0 .. 255. Under kRoundNearestAway at scale 0 the half is added in single precision.
SampleOpStatus ConvertFloat32ToUInt8Sat(const float* source, std::uint8_t* destination, std::int32_t length,
                                        std::int32_t roundingMode, std::int32_t scale);

/// To -32768 .. 32767. Under kRoundNearestAway at scale 0 the half is added in single precision.
SampleOpStatus ConvertFloat32ToInt16Sat(const float* source, std::int16_t* destination, std::int32_t length,
                                        std::int32_t roundingMode, std::int32_t scale);

/// To -8388608 .. 8388607, nearest with ties to even, stored as 3 bytes, least significant first.
/// The scale is clamped to -127 .. 127 and applied in single precision; 127 makes every sample 0.
SampleOpStatus ConvertFloat32ToInt24Sat(const float* source, std::uint8_t* destination, std::int32_t length,
                                        std::int32_t scale);

/// To -2147483648 .. 2147483647.
SampleOpStatus ConvertFloat32ToInt32Sat(const float* source, std::int32_t* destination, std::int32_t length,
                                        std::int32_t roundingMode, std::int32_t scale);

// ---- In-place arithmetic on floats -------------------------------------------------------------

/// data[i] = data[i] * value. A value of 1 leaves the array untouched; a value of zero (either
/// sign) sets every element to +0.0, NaNs and infinities included.
SampleOpStatus MulConstFloat32InPlace(float value, float* data, std::int32_t length);

/// data[i] = data[i] - value. A value of zero (either sign) leaves the array untouched.
SampleOpStatus SubConstFloat32InPlace(float value, float* data, std::int32_t length);

/// data[i] = data[i] + value. A value of zero (either sign) leaves the array untouched.
SampleOpStatus AddConstFloat32InPlace(float value, float* data, std::int32_t length);

/// The smallest and largest element with the first index of each. Comparisons are strict and
/// false for a NaN, so a NaN is never chosen unless it is element 0, which then stays both results.
SampleOpStatus MinMaxIndexFloat32(const float* source, std::int32_t length, float* minimum, std::int32_t* minimumIndex,
                                  float* maximum, std::int32_t* maximumIndex);

// ---- Aligned double arrays ---------------------------------------------------------------------

/// A 32-byte-aligned block with room for `length` doubles, contents undefined; null for a length
/// below 1, above 268435455, or when the heap is exhausted. Not for the per-sample path.
double* AllocFloat64(std::int32_t length);

/// Releases a block from AllocFloat64; null does nothing.
void FreeAligned(double* block);

/// Every element becomes +0.0.
SampleOpStatus ZeroFloat64(double* data, std::int32_t length);

/// destination[i] = source[i], first element to last: the ranges may be separate, or the
/// destination may start at or below the source.
SampleOpStatus CopyFloat64(const double* source, double* destination, std::int32_t length);

/// result = the sum of a[i] * b[i] in a fixed order of additions that depends on the alignment of
/// b: with b 8 bytes aligned and enough elements, blocks of eight products go into four partial
/// sums. The order is part of the result, so every build gives the same bits.
SampleOpStatus DotProductFloat64(const double* a, const double* b, std::int32_t length, double* result);

// ---- Shared by the operations above ------------------------------------------------------------

/// The allocator behind the aligned blocks: allocate (bytes), allocate zeroed (count, element
/// size), reallocate (block, bytes), release (block). The aligned pair calls only allocate and
/// release.
struct SampleOpsAllocHooks {
    void* (*allocate)(std::size_t bytes);
    void* (*allocateZeroed)(std::size_t count, std::size_t elementSize);
    void* (*reallocate)(void* block, std::size_t bytes);
    void (*release)(void* block);
};

/// Starts as the C runtime's malloc, calloc, realloc and free. Set before any block is allocated
/// and never changed while one is live or an allocation may run.
extern SampleOpsAllocHooks gSampleOpsAllocHooks;

/// A block whose address is a multiple of 32, with `bytes` usable bytes; null for a count below 1
/// or when the allocate hook answers null. The raw block is held in the pointer-sized word just
/// below the returned address.
void* AllocAligned(std::int32_t bytes);

/// Hands the raw block of an AllocAligned block back to the release hook; null does nothing.
void FreeAlignedBlock(void* block);

/// Every element becomes +0.0.
SampleOpStatus ZeroFloat32(float* data, std::int32_t length);

/// Every byte becomes 0; nothing for a count below 1.
void ZeroBytes(void* data, std::int32_t byteCount);

/// Copies the bytes from first to last; nothing for a count below 1. The destination may start at
/// or below the source inside its range.
void CopyBytes(const void* source, void* destination, std::int32_t byteCount);

}  // namespace zelaudiodevice::kernels
