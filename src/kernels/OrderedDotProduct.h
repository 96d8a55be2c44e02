#pragma once

// The dot product in its fixed order of additions. It lives in a header, with internal linkage,
// so that the benchmark can compile the very same source a second time without vector code.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelaudiodevice::kernels {
namespace {

// Elements per block and per half-block of the four partial sums A0, A1, B0, B1.
constexpr std::int32_t kDotBlock = 8;
constexpr std::int32_t kDotPartialSums = 4;

/// a[i] * b[i], rounded to double. The elements are read as bytes, because b (and a) need not be
/// aligned to their type: an unaligned b only selects the serial order.
inline double ProductAt(const unsigned char* a, const unsigned char* b, std::int32_t i)
{
    const std::size_t offset = static_cast<std::size_t>(i) * sizeof(double);
    double x = 0.0;
    double y = 0.0;
    std::memcpy(&x, a + offset, sizeof x);
    std::memcpy(&y, b + offset, sizeof y);
    return x * y;
}

/// The order: with b not 8-byte aligned, or too few elements for one block after the head, one
/// serial sum from +0.0. Otherwise h = 1 when b is 8 past a multiple of 16 (else 0), product 0
/// goes into A0 when h = 1, each block of eight from h on adds products j .. j + 7 into A0, A1,
/// B0, B1, A0, A1, B0, B1, the sums are joined as (A0 + B0) + (A1 + B1), and the products after
/// the last whole block follow serially.
inline double OrderedDotProduct(const double* aElements, const double* bElements, std::int32_t length)
{
    const auto* a = reinterpret_cast<const unsigned char*>(aElements);
    const auto* b = reinterpret_cast<const unsigned char*>(bElements);
    const auto bAddress = reinterpret_cast<std::uintptr_t>(b);
    const std::int32_t head = bAddress % (2 * sizeof(double)) == 0 ? 0 : 1;

    if (bAddress % sizeof(double) != 0 || length < head + kDotBlock) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < length; ++i)
            sum = sum + ProductAt(a, b, i);
        return sum;
    }

    const std::int32_t blockEnd = length - (length - head) % kDotBlock;
    // partial[0 .. 3] are A0, A1, B0, B1. A block of eight adds to each twice in the same order as
    // two half-blocks of four do, so the loop walks half-blocks: that is the form whose two pairs of
    // sums fit two-lane vectors.
    double partial[kDotPartialSums] = {0.0, 0.0, 0.0, 0.0};
    if (head == 1)
        partial[0] = partial[0] + ProductAt(a, b, 0);
    for (std::int32_t start = head; start < blockEnd; start += kDotPartialSums)
        for (std::int32_t k = 0; k < kDotPartialSums; ++k)
            partial[k] = partial[k] + ProductAt(a, b, start + k);

    double sum = (partial[0] + partial[2]) + (partial[1] + partial[3]);
    for (std::int32_t i = blockEnd; i < length; ++i)
        sum = sum + ProductAt(a, b, i);
    return sum;
}

}  // namespace
}  // namespace zelaudiodevice::kernels
