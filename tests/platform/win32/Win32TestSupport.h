// What the Windows API tests share. It uses nothing but the Windows API, so that the same tests
// run on the simulated machine and under Wine.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "zelwin32/Win32.h"

namespace zelwin32::test {

/// Long enough for any wait that should succeed; a test that waits this long has failed.
constexpr DWORD kPatience = 10000;

/// Owns a kernel handle and closes it.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : mHandle(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : mHandle(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return mHandle; }
    explicit operator bool() const { return mHandle != nullptr && mHandle != INVALID_HANDLE_VALUE; }
    HANDLE Release() { return std::exchange(mHandle, nullptr); }
    void Reset(HANDLE handle = nullptr)
    {
        if (*this)
            CloseHandle(mHandle);
        mHandle = handle;
    }

private:
    HANDLE mHandle = nullptr;
};

inline Handle MakeEvent(bool manualReset, bool signalled = false)
{
    return Handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr));
}

inline Handle MakeMutex(bool owned = false)
{
    return Handle(CreateMutexW(nullptr, owned ? TRUE : FALSE, nullptr));
}

/// Runs `body` on a thread made with CreateThread; its result is the thread's exit code.
inline Handle StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* threadId = nullptr)
{
    auto owned = std::make_unique<std::function<DWORD()>>(std::move(body));
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            const std::unique_ptr<std::function<DWORD()>> run(static_cast<std::function<DWORD()>*>(parameter));
            return (*run)();
        },
        owned.get(), flags, threadId);
    if (thread != nullptr)
        owned.release();
    return Handle(thread);
}

/// Waits for a thread made by StartThread and gives its exit code; STILL_ACTIVE when it did
/// not end in time.
inline DWORD FinishThread(const Handle& thread)
{
    if (WaitForSingleObject(thread.Get(), kPatience) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD exitCode = 0;
    GetExitCodeThread(thread.Get(), &exitCode);
    return exitCode;
}

/// Takes every message waiting in the calling thread's queue (making the queue if needed).
inline void DrainQueue()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

/// A name no other test of this run uses, for classes and named objects.
inline std::u16string UniqueName(const char* stem)
{
    static std::atomic<int> counter{0};
    std::u16string name;
    for (const char* c = stem; *c != 0; ++c)
        name += static_cast<char16_t>(*c);
    const std::string suffix = "-" + std::to_string(GetTickCount64()) + "-" + std::to_string(GetCurrentThreadId()) +
                               "-" + std::to_string(++counter);
    for (char c : suffix)
        name += static_cast<char16_t>(c);
    return name;
}

}  // namespace zelwin32::test
