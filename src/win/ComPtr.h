#pragma once

#include <utility>

namespace zelaudiodevice {

/// Owns one reference to a COM interface and releases it when it goes. `Receive` hands out the
/// address that a creating call fills in, so an early return never leaks a reference:
///
///     ComPtr<IPropertyStore> store;
///     if (FAILED(device->OpenPropertyStore(STGM_READ, store.Receive())))
///         return false;
///
/// Copying adds a reference; moving passes the one held. Not thread-safe by itself: one owner
/// thread at a time, like any value.
template <class Interface>
class ComPtr {
public:
    ComPtr() noexcept = default;

    /// Takes over a reference the caller already holds (no AddRef).
    explicit ComPtr(Interface* adopted) noexcept : mPtr(adopted) {}

    ComPtr(const ComPtr& other) noexcept : mPtr(other.mPtr)
    {
        if (mPtr != nullptr)
            mPtr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(mPtr, other.mPtr);
        return *this;
    }

    ~ComPtr() { Reset(); }

    /// Releases the reference held, if any.
    void Reset() noexcept
    {
        if (Interface* old = std::exchange(mPtr, nullptr))
            old->Release();
    }

    /// Releases what is held and answers the slot that a creating call writes its new reference into.
    [[nodiscard]] Interface** Receive() noexcept
    {
        Reset();
        return &mPtr;
    }

    /// As Receive, for calls that take the out-pointer untyped (CoCreateInstance, QueryInterface).
    [[nodiscard]] void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

    [[nodiscard]] Interface* Get() const noexcept { return mPtr; }
    Interface* operator->() const noexcept { return mPtr; }
    explicit operator bool() const noexcept { return mPtr != nullptr; }

private:
    Interface* mPtr = nullptr;
};

}  // namespace zelaudiodevice
