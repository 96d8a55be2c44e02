#include "AllocationCount.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

namespace zelaudiodevice::stress {

namespace {

constexpr int kStackFrames = 24;

struct Watched {
    std::atomic<DWORD> thread{0};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> machineCount{0};
    // The first allocation: written by the allocating thread, published by `stackReady`.
    std::size_t firstSize = 0;
    std::array<void*, kStackFrames> stack{};
    int frames = 0;
    std::atomic<bool> stackReady{false};
};

std::atomic<bool> gOpen{false};
std::array<Watched, AllocationWindow::kMaxThreads> gWatched;

// Set while this thread is inside the counting, whose own calls (the thread id, the stack)
// may allocate.
thread_local bool tCounting = false;

// A library's file name, as the dynamic loader knows it; empty when the address lies in none.
const char* ModuleOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

// The C and C++ runtimes and the sanitizers: code that the allocating code calls on its way to
// the allocator.
bool IsRuntime(const char* module)
{
    for (const char* runtime : {"/libc.so", "/libstdc++.so", "/libgcc_s.so", "/libm.so", "/libasan.so", "/libtsan.so",
                                "/libubsan.so", "/ld-linux"})
        if (std::strstr(module, runtime) != nullptr)
            return true;
    return false;
}

// The simulated machine stands in for the operating system, whose calls do not allocate from the
// process's heap: what it allocates for its own bookkeeping is not the caller's. An allocation is
// the machine's when the nearest code above the allocator and the runtimes is the machine's. The
// stack begins with Count and the replacement or the sanitizer's hook that called it, after the
// sanitizer's own stack walk where it has one.
bool MadeByTheMachine(void* const* frames, int count)
{
    static const std::string machine = ModuleOf(reinterpret_cast<const void*>(&GetCurrentThreadId));
    constexpr int kCountAndItsCaller = 2;
    int frame = 0;
    while (frame < count && IsRuntime(ModuleOf(frames[frame])))
        ++frame;
    for (frame += kCountAndItsCaller; frame < count; ++frame) {
        const char* const module = ModuleOf(frames[frame]);
        if (!IsRuntime(module))
            return !machine.empty() && machine == module;
    }
    return false;
}

[[gnu::noinline]] void Count(std::size_t size)
{
    if (!gOpen.load(std::memory_order_acquire) || tCounting)
        return;
    tCounting = true;
    const DWORD self = GetCurrentThreadId();
    for (Watched& watched : gWatched) {
        if (watched.thread.load(std::memory_order_relaxed) != self)
            continue;
        std::array<void*, kStackFrames> stack{};
        const int frames = backtrace(stack.data(), kStackFrames);
        if (MadeByTheMachine(stack.data(), frames)) {
            watched.machineCount.fetch_add(1, std::memory_order_relaxed);
        } else if (watched.count.fetch_add(1, std::memory_order_relaxed) == 0) {
            watched.firstSize = size;
            watched.stack = stack;
            watched.frames = frames;
            watched.stackReady.store(true, std::memory_order_release);
        }
        break;
    }
    tCounting = false;
}

// The demangled function of one line of backtrace_symbols: "module(name+0x1f) [0x...]".
std::string Describe(const char* line)
{
    std::string text(line);
    const std::size_t open = text.find('(');
    const std::size_t plus = text.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? std::string(name.get()) : text;
}

}  // namespace

AllocationWindow::AllocationWindow(std::initializer_list<DWORD> threads)
{
    if (gOpen.load() || threads.size() > kMaxThreads)
        throw std::logic_error("AllocationWindow: one window at a time, of at most kMaxThreads threads");
    // The first stack walk and thread-id call of the process set themselves up, which allocates:
    // done here, outside the window.
    std::array<void*, kStackFrames> warm{};
    MadeByTheMachine(warm.data(), backtrace(warm.data(), kStackFrames));
    std::size_t slot = 0;
    for (const DWORD thread : threads) {
        Watched& watched = gWatched[slot++];
        watched.count.store(0, std::memory_order_relaxed);
        watched.machineCount.store(0, std::memory_order_relaxed);
        watched.stackReady.store(false, std::memory_order_relaxed);
        watched.frames = 0;
        watched.thread.store(thread, std::memory_order_relaxed);
    }
    for (; slot < kMaxThreads; ++slot)
        gWatched[slot].thread.store(0, std::memory_order_relaxed);
    gOpen.store(true, std::memory_order_release);
    mOpen = true;
}

AllocationWindow::~AllocationWindow()
{
    Close();
}

void AllocationWindow::Close()
{
    if (!mOpen)
        return;
    gOpen.store(false, std::memory_order_release);
    mOpen = false;
}

std::uint64_t AllocationWindow::Of(DWORD thread) const
{
    if (thread == 0)
        return 0;
    for (const Watched& watched : gWatched)
        if (watched.thread.load(std::memory_order_relaxed) == thread)
            return watched.count.load(std::memory_order_relaxed);
    return 0;
}

std::uint64_t AllocationWindow::OfTheMachine(DWORD thread) const
{
    if (thread == 0)
        return 0;
    for (const Watched& watched : gWatched)
        if (watched.thread.load(std::memory_order_relaxed) == thread)
            return watched.machineCount.load(std::memory_order_relaxed);
    return 0;
}

std::string AllocationWindow::FirstAllocation(DWORD thread) const
{
    for (const Watched& watched : gWatched) {
        if (thread == 0 || watched.thread.load(std::memory_order_relaxed) != thread)
            continue;
        if (!watched.stackReady.load(std::memory_order_acquire))
            return watched.count.load() == 0 ? std::string() : "(its call stack was still being recorded)";
        std::ostringstream out;
        out << "first allocation: " << watched.firstSize << " bytes, from\n";
        const std::unique_ptr<char*, void (*)(void*)> lines(
            backtrace_symbols(const_cast<void* const*>(watched.stack.data()), watched.frames), std::free);
        for (int frame = 0; lines && frame < watched.frames; ++frame)
            out << "  " << Describe(lines.get()[frame]) << '\n';
        return out.str();
    }
    return {};
}

}  // namespace zelaudiodevice::stress

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizer's allocator serves every form of new and of the C allocations; its hook sees
// each of them once.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

void OnSanitizerAllocation(const volatile void*, std::size_t size)
{
    zelaudiodevice::stress::Count(size);
}

void OnSanitizerFree(const volatile void*) {}

// The sanitizer takes hooks only in pairs.
const bool gHookInstalled = __sanitizer_install_malloc_and_free_hooks(&OnSanitizerAllocation, &OnSanitizerFree) != 0;

}  // namespace

#else

// The C library's own allocator, which these replacements count and then call. What they give is
// freed by the C library's free and by the standard operator delete, which calls it. They are
// exported, so that the libraries of the process call them too.
#define ZEL_REPLACEMENT [[gnu::visibility("default")]]
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* pointer, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
}

namespace {

using zelaudiodevice::stress::Count;

// Inlined, so that the replacement that calls Count is always the frame right above it.
[[gnu::always_inline]] inline void* AllocateOrNull(std::size_t size, std::size_t alignment)
{
    if (size == 0)
        size = 1;
    void* pointer = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size) : __libc_malloc(size);
    while (pointer == nullptr) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            return nullptr;
        handler();
        pointer = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size) : __libc_malloc(size);
    }
    Count(size);
    return pointer;
}

[[gnu::always_inline]] inline void* Allocate(std::size_t size, std::size_t alignment)
{
    if (void* pointer = AllocateOrNull(size, alignment))
        return pointer;
    throw std::bad_alloc();
}

[[gnu::always_inline]] inline void* AllocateNoThrow(std::size_t size, std::size_t alignment) noexcept
{
    try {
        return AllocateOrNull(size, alignment);
    } catch (...) {
        return nullptr;  // a new handler that threw
    }
}

}  // namespace

ZEL_REPLACEMENT void* operator new(std::size_t size)
{
    return Allocate(size, alignof(std::max_align_t));
}
ZEL_REPLACEMENT void* operator new[](std::size_t size)
{
    return Allocate(size, alignof(std::max_align_t));
}
ZEL_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size, alignof(std::max_align_t));
}
ZEL_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size, alignof(std::max_align_t));
}
ZEL_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment)
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
ZEL_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
ZEL_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size, static_cast<std::size_t>(alignment));
}
ZEL_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size, static_cast<std::size_t>(alignment));
}

extern "C" {

ZEL_REPLACEMENT void* malloc(std::size_t size) noexcept
{
    void* pointer = __libc_malloc(size);
    Count(size);
    return pointer;
}

ZEL_REPLACEMENT void* calloc(std::size_t count, std::size_t size) noexcept
{
    void* pointer = __libc_calloc(count, size);
    Count(count * size);
    return pointer;
}

ZEL_REPLACEMENT void* realloc(void* previous, std::size_t size) noexcept
{
    void* pointer = __libc_realloc(previous, size);
    Count(size);
    return pointer;
}

ZEL_REPLACEMENT void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    void* pointer = __libc_memalign(alignment, size);
    Count(size);
    return pointer;
}

ZEL_REPLACEMENT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    void* pointer = __libc_memalign(alignment, size);
    Count(size);
    return pointer;
}

ZEL_REPLACEMENT int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    Count(size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}

}  // extern "C"

#endif
