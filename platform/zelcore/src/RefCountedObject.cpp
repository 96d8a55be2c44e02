#include "zelcore/RefCountedObject.h"

namespace zelcore::utility {

RefCountedObject::~RefCountedObject() = default;

void RefCountedObject::Release() const noexcept
{
    // The release that drops the count to 0 must see every write made under the other
    // references before it destroys the object.
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if ((mFlags.load(std::memory_order_acquire) & kNeverDelete) != 0)
        return;
    // Marking the object first keeps a reference taken and dropped inside its destructor from
    // deleting it a second time.
    if ((mFlags.fetch_or(kBeingDestroyed, std::memory_order_acq_rel) & kBeingDestroyed) != 0)
        return;
    delete this;
}

bool RefCountedObject::TryAddRef() const noexcept
{
    if ((mFlags.load(std::memory_order_acquire) & kNeverDelete) != 0) {
        AddRef();
        return true;
    }
    std::int32_t count = mRefCount.load(std::memory_order_relaxed);
    while (count > 0)
        if (mRefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    return false;
}

bool RefCountedObject::ReleaseUnlessLast() const noexcept
{
    std::int32_t count = mRefCount.load(std::memory_order_relaxed);
    while (count > 1)
        if (mRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    return false;
}

void RefCountedObject::SetNeverDelete(bool neverDelete) noexcept
{
    if (neverDelete)
        mFlags.fetch_or(kNeverDelete, std::memory_order_acq_rel);
    else
        mFlags.fetch_and(~kNeverDelete, std::memory_order_acq_rel);
}

bool RefCountedObject::IsBeingDestroyed() const noexcept
{
    return (mFlags.load(std::memory_order_acquire) & kBeingDestroyed) != 0;
}

}  // namespace zelcore::utility
