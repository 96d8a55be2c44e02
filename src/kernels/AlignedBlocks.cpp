// The aligned blocks and the allocator hooks behind them.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernels/SampleOps.h"

namespace zelaudiodevice::kernels {

namespace {

constexpr std::uintptr_t kBlockAlignment = 32;
// Room for the alignment and for the word below the block that remembers the raw address.
constexpr std::size_t kRawBlockExtra = 40;
static_assert(kRawBlockExtra >= kBlockAlignment + sizeof(void*));

// With 8-byte doubles this is 268435455, whose byte count 2147483640 still fits the signed 32-bit
// argument of AllocAligned.
constexpr std::int32_t kMaxFloat64Length = INT32_MAX / static_cast<std::int32_t>(sizeof(double));

void* CrtAllocate(std::size_t bytes)
{
    return std::malloc(bytes);
}

void* CrtAllocateZeroed(std::size_t count, std::size_t elementSize)
{
    return std::calloc(count, elementSize);
}

void* CrtReallocate(void* block, std::size_t bytes)
{
    return std::realloc(block, bytes);
}

void CrtRelease(void* block)
{
    std::free(block);
}

}  // namespace

SampleOpsAllocHooks gSampleOpsAllocHooks = {CrtAllocate, CrtAllocateZeroed, CrtReallocate, CrtRelease};

void* AllocAligned(std::int32_t bytes)
{
    // A negative count must stop here, because the cast to size_t below would turn it into a huge
    // one.
    if (bytes < 1)
        return nullptr;
    auto* raw =
        static_cast<unsigned char*>(gSampleOpsAllocHooks.allocate(static_cast<std::size_t>(bytes) + kRawBlockExtra));
    if (raw == nullptr)
        return nullptr;
    const auto rawAddress = reinterpret_cast<std::uintptr_t>(raw);
    // The block starts 8 to 39 bytes above raw, so a 64-bit pointer always fits below it and the
    // requested bytes still fit behind. For raw 4104: 4104 + 39 = 4143, rounded down to 4128, an
    // offset of 24.
    const std::uintptr_t alignedAddress = (rawAddress + kRawBlockExtra - 1) & ~(kBlockAlignment - 1);
    unsigned char* block = raw + (alignedAddress - rawAddress);
    std::memcpy(block - sizeof raw, &raw, sizeof raw);
    return block;
}

void FreeAlignedBlock(void* block)
{
    if (block == nullptr)
        return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof raw, sizeof raw);
    // The hook gets the address that the allocate hook returned, not the aligned one. Blocks still
    // held when the hooks are exchanged reach the new release hook, so it must accept them.
    gSampleOpsAllocHooks.release(raw);
}

double* AllocFloat64(std::int32_t length)
{
    if (length < 1 || length > kMaxFloat64Length)
        return nullptr;
    return static_cast<double*>(AllocAligned(length * static_cast<std::int32_t>(sizeof(double))));
}

void FreeAligned(double* block)
{
    FreeAlignedBlock(block);
}

}  // namespace zelaudiodevice::kernels
