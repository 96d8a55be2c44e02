// Zeroing, copying and the dot product over double arrays, and the byte helpers behind them.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/OrderedDotProduct.h"
#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {

namespace {

// The byte helpers take signed 32-bit counts, so longer arrays go through them in pieces.
constexpr std::int32_t kMaxPieceDoubles = INT32_MAX / static_cast<std::int32_t>(sizeof(double));
constexpr std::int32_t kPieceBytesPerDouble = static_cast<std::int32_t>(sizeof(double));

}  // namespace

void ZeroBytes(void* data, std::int32_t byteCount)
{
    if (byteCount < 1)
        return;
    std::memset(data, 0, static_cast<std::size_t>(byteCount));
}

void CopyBytes(const void* source, void* destination, std::int32_t byteCount)
{
    if (byteCount < 1)
        return;
    // Where the contract allows an overlap (destination at or below the source), this gives what
    // a copy from the first byte to the last gives.
    std::memmove(destination, source, static_cast<std::size_t>(byteCount));
}

SampleOpStatus ZeroFloat64(double* data, std::int32_t length)
{
    if (data == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    for (std::int32_t start = 0; start < length;) {
        const std::int32_t count = std::min(kMaxPieceDoubles, length - start);
        ZeroBytes(data + start, count * kPieceBytesPerDouble);
        start += count;
    }
    return kSampleOpNoError;
}

SampleOpStatus CopyFloat64(const double* source, double* destination, std::int32_t length)
{
    if (source == nullptr || destination == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    // Pieces in ascending order keep the first-to-last semantics for a lower destination.
    for (std::int32_t start = 0; start < length;) {
        const std::int32_t count = std::min(kMaxPieceDoubles, length - start);
        CopyBytes(source + start, destination + start, count * kPieceBytesPerDouble);
        start += count;
    }
    return kSampleOpNoError;
}

SampleOpStatus DotProductFloat64(const double* a, const double* b, std::int32_t length, double* result)
{
    if (a == nullptr || b == nullptr || result == nullptr)
        return kSampleOpNullPointer;
    if (length < 1)
        return kSampleOpBadLength;
    *result = OrderedDotProduct(a, b, length);
    return kSampleOpNoError;
}

}  // namespace zelaudiodevice::kernels
