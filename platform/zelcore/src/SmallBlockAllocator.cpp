#include <array>
#include <cstddef>
#include <mutex>
#include <new>

#include "zelcore/String.h"

namespace zelcore::utility {
namespace {

// Blocks up to kLargestPooledBlock bytes come from a free list of their size class; larger
// ones go straight to the heap. Class sizes are multiples of the default new alignment, so
// every pooled block is as aligned as one from operator new.
constexpr std::size_t kSmallestClass = 16;
constexpr std::size_t kClassCount = 5;  // 16, 32, 64, 128 and 256 bytes
constexpr std::size_t kLargestPooledBlock = kSmallestClass << (kClassCount - 1);
constexpr std::size_t kChunkBytes = 64 * 1024;

static_assert(kSmallestClass % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0);

// The address sanitizer sees the bounds of heap blocks only: under it every block is one, so
// that it also sees a string's end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolBlocks = false;
#else
constexpr bool kPoolBlocks = true;
#endif
#else
constexpr bool kPoolBlocks = true;
#endif

struct FreeBlock {
    FreeBlock* next;
};

// One size class: a free list refilled a chunk at a time. Chunks are kept for the life of
// the process, so a block freed late (by a static object of another module) is still valid.
class SizeClass {
public:
    void Init(std::size_t blockBytes) noexcept { mBlockBytes = blockBytes; }

    void* Take()
    {
        std::lock_guard lock(mMutex);
        if (mFree == nullptr)
            Refill();
        FreeBlock* block = mFree;
        mFree = block->next;
        return block;
    }

    void Give(void* block) noexcept
    {
        auto* freed = static_cast<FreeBlock*>(block);
        std::lock_guard lock(mMutex);
        freed->next = mFree;
        mFree = freed;
    }

private:
    // Carves a new chunk into blocks; the chunk's first block links the chunk list so that
    // the chunks stay reachable.
    void Refill()
    {
        auto* chunk = static_cast<std::byte*>(::operator new(kChunkBytes));
        auto* link = reinterpret_cast<FreeBlock*>(chunk);
        link->next = mChunks;
        mChunks = link;
        for (std::size_t offset = kChunkBytes - mBlockBytes; offset >= mBlockBytes; offset -= mBlockBytes) {
            auto* block = reinterpret_cast<FreeBlock*>(chunk + offset);
            block->next = mFree;
            mFree = block;
        }
    }

    std::mutex mMutex;
    std::size_t mBlockBytes = 0;
    FreeBlock* mFree = nullptr;    // guarded by mMutex
    FreeBlock* mChunks = nullptr;  // guarded by mMutex
};

class Pool {
public:
    Pool() noexcept
    {
        for (std::size_t index = 0; index < kClassCount; ++index)
            mClasses[index].Init(kSmallestClass << index);
    }

    SizeClass& ClassFor(std::size_t bytes) noexcept
    {
        std::size_t index = 0;
        while ((kSmallestClass << index) < bytes)
            ++index;
        return mClasses[index];
    }

private:
    std::array<SizeClass, kClassCount> mClasses;
};

// The pool is never destroyed: strings held by static objects of any module may be freed
// after this library's own statics are gone.
Pool& ThePool()
{
    alignas(Pool) static std::byte storage[sizeof(Pool)];
    static Pool* const pool = new (storage) Pool;
    return *pool;
}

}  // namespace

void* SmallBlockAllocator::Allocate(std::size_t bytes)
{
    if (!kPoolBlocks || bytes > kLargestPooledBlock)
        return ::operator new(bytes);
    return ThePool().ClassFor(bytes).Take();
}

void SmallBlockAllocator::Free(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    if (!kPoolBlocks || bytes > kLargestPooledBlock) {
        ::operator delete(block);
        return;
    }
    ThePool().ClassFor(bytes).Give(block);
}

}  // namespace zelcore::utility
