#pragma once

#include <atomic>
#include <cstdint>

#include "zelcore/Export.h"

namespace zelcore::utility {

/// Base of every shared interface object: an atomic 32-bit count and two flags. Held through
/// boost::intrusive_ptr. The release that reaches 0 deletes the object through its virtual
/// destructor unless it is already being destroyed or was marked never to be deleted.
/// AddRef and Release may be called from any thread.
class ZELCORE_API RefCountedObject {
public:
    RefCountedObject() noexcept = default;
    RefCountedObject(const RefCountedObject&) noexcept {}
    RefCountedObject& operator=(const RefCountedObject&) noexcept { return *this; }

    void AddRef() const noexcept { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    /// Takes a reference only while another one is held (always for an object never deleted);
    /// false once the last was dropped, when the object may already be on its way out. For a
    /// thread that holds only a plain pointer.
    bool TryAddRef() const noexcept;
    void Release() const noexcept;
    /// Drops one reference unless it is the last one; answers whether it dropped it. Lets a
    /// thread that must not destroy the object hand its last reference to another thread.
    bool ReleaseUnlessLast() const noexcept;

    /// A momentary answer when other threads hold references.
    std::int32_t GetRefCount() const noexcept { return mRefCount.load(std::memory_order_acquire); }

    /// An object marked so is never deleted by a release (a static instance, say).
    void SetNeverDelete(bool neverDelete) noexcept;
    bool IsBeingDestroyed() const noexcept;

protected:
    virtual ~RefCountedObject();

private:
    static constexpr std::uint32_t kBeingDestroyed = 1;
    static constexpr std::uint32_t kNeverDelete = 2;

    mutable std::atomic<std::int32_t> mRefCount{0};
    mutable std::atomic<std::uint32_t> mFlags{0};
};

inline void intrusive_ptr_add_ref(const RefCountedObject* object) noexcept
{
    object->AddRef();
}
inline void intrusive_ptr_release(const RefCountedObject* object) noexcept
{
    object->Release();
}

}  // namespace zelcore::utility
