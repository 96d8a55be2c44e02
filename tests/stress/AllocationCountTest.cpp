// The allocation counter of the audio-thread tests: it sees every form of allocation on a watched
// thread, once each, and nothing of other threads or outside its window.

#include <cstdlib>
#include <functional>
#include <new>
#include <semaphore>

#include <gtest/gtest.h>

#include "AllocationCount.h"

namespace zelaudiodevice::stress {
namespace {

// Where the allocations go, so that the compiler cannot leave a pair of new and delete out.
void* volatile gKept = nullptr;

struct alignas(64) Aligned {
    char bytes[64];
};

/// A thread of the machine's, as the library's audio threads are, that runs `body` once on
/// request, between a start and an end that allocate nothing.
class Worker {
public:
    explicit Worker(std::function<void()> body)
        : mBody(std::move(body)), mThread(CreateThread(nullptr, 0, &Worker::Procedure, this, 0, nullptr))
    {
        if (mThread != nullptr)
            mReady.acquire();
    }
    ~Worker()
    {
        if (mThread == nullptr)
            return;
        if (!mRan)
            RunBody();
        WaitForSingleObject(mThread, INFINITE);
        CloseHandle(mThread);
    }

    DWORD Id() const { return mId; }
    void RunBody()
    {
        mRan = true;
        mGo.release();
        mDone.acquire();
    }

private:
    static DWORD WINAPI Procedure(LPVOID self)
    {
        auto& worker = *static_cast<Worker*>(self);
        worker.mId = GetCurrentThreadId();
        worker.mReady.release();
        worker.mGo.acquire();
        worker.mBody();
        worker.mDone.release();
        return 0;
    }

    std::function<void()> mBody;
    DWORD mId = 0;
    bool mRan = false;
    std::binary_semaphore mReady{0};
    std::binary_semaphore mGo{0};
    std::binary_semaphore mDone{0};
    HANDLE mThread;
};

struct Form {
    const char* name;
    void (*allocate)();
    bool alignedC = false;  // aligned_alloc, posix_memalign
};

// The thread sanitizer runs its allocation hook for every form but the aligned C allocations.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCountsAlignedC = false;
#else
constexpr bool kCountsAlignedC = true;
#endif

const Form kForms[] = {
    {"new", [] { gKept = new int(1); }},
    {"new[]", [] { gKept = new int[4]; }},
    {"nothrow new", [] { gKept = new (std::nothrow) int(1); }},
    {"nothrow new[]", [] { gKept = new (std::nothrow) int[4]; }},
    {"aligned new", [] { gKept = new Aligned; }},
    {"aligned new[]", [] { gKept = new Aligned[2]; }},
    {"aligned nothrow new", [] { gKept = new (std::nothrow) Aligned; }},
    {"aligned nothrow new[]", [] { gKept = new (std::nothrow) Aligned[2]; }},
    {"operator new", [] { gKept = ::operator new(24); }},
    {"malloc", [] { gKept = std::malloc(24); }},
    {"calloc", [] { gKept = std::calloc(3, 8); }},
    {"realloc", [] { gKept = std::realloc(nullptr, 24); }},
    {"aligned_alloc", [] { gKept = std::aligned_alloc(64, 128); }, true},
    {"posix_memalign",
     [] {
         void* pointer = nullptr;
         if (posix_memalign(&pointer, 64, 128) == 0)
             gKept = pointer;
     },
     true},
};

// What each form left behind; every form's memory is freed by the matching call.
void FreeKept(const Form& form)
{
    void* const kept = gKept;
    const std::string name = form.name;
    if (name == "new" || name == "nothrow new")
        delete static_cast<int*>(kept);
    else if (name == "new[]" || name == "nothrow new[]")
        delete[] static_cast<int*>(kept);
    else if (name == "aligned new" || name == "aligned nothrow new")
        delete static_cast<Aligned*>(kept);
    else if (name == "aligned new[]" || name == "aligned nothrow new[]")
        delete[] static_cast<Aligned*>(kept);
    else if (name == "operator new")
        ::operator delete(kept);
    else
        std::free(kept);
    gKept = nullptr;
}

TEST(AllocationCountTest, CountsEveryFormOnceOnAWatchedThread)
{
    for (const Form& form : kForms) {
        if (form.alignedC && !kCountsAlignedC)
            continue;
        SCOPED_TRACE(form.name);
        Worker worker(form.allocate);
        ASSERT_NE(worker.Id(), 0u);
        AllocationWindow window({worker.Id()});
        worker.RunBody();
        window.Close();
        EXPECT_EQ(window.Of(worker.Id()), 1u);
        EXPECT_NE(window.FirstAllocation(worker.Id()), "");
        FreeKept(form);
    }
}

TEST(AllocationCountTest, CountsNothingOfOtherThreadsOrOutsideTheWindow)
{
    Worker watched([] {
        gKept = std::malloc(8);
        std::free(gKept);
    });
    Worker other([] {
        gKept = std::malloc(8);
        std::free(gKept);
    });
    AllocationWindow window({watched.Id()});
    other.RunBody();
    std::free(std::malloc(8));  // this thread is not watched either
    window.Close();
    watched.RunBody();
    EXPECT_EQ(window.Of(watched.Id()), 0u);
    EXPECT_EQ(window.Of(other.Id()), 0u);
    EXPECT_EQ(window.FirstAllocation(watched.Id()), "");
}

}  // namespace
}  // namespace zelaudiodevice::stress
