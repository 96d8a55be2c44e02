// The reference-counted base and the clock.
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gmock/gmock.h>

#include "zelcore/HighPrecisionTime.h"
#include "zelcore/RefCountedObject.h"

namespace {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::RefCountedObject;

// Reports its own end through things that outlive it: a counter owned by the test and two static
// flags. The object itself can't be asked any more once the last reference is gone.
class Tracked : public RefCountedObject {
public:
    explicit Tracked(std::atomic<int>& deletions) : mDeletions(deletions) {}

protected:
    // Protected, so that code outside the class cannot delete the object directly or place it on
    // the stack; it has to go through the reference count.
    ~Tracked() override
    {
        mSawBeingDestroyed = IsBeingDestroyed();
        mTookReferenceWhileDying = TryAddRef();
        // A reference taken and dropped while the object dies must not delete it again.
        const boost::intrusive_ptr<Tracked> during(this);
        ++mDeletions;
    }

public:
    // Each destruction overwrites both flags, so they tell about the object that died last.
    static inline bool mSawBeingDestroyed = false;
    static inline bool mTookReferenceWhileDying = false;

private:
    std::atomic<int>& mDeletions;
};

TEST(RefCountedObject, TheLastReleaseDeletesOnce)
{
    std::atomic<int> deletions{0};
    {
        boost::intrusive_ptr<Tracked> first(new Tracked(deletions));
        // The intrusive pointer adds the first reference itself; a new object starts at zero.
        EXPECT_EQ(first->GetRefCount(), 1);
        boost::intrusive_ptr<Tracked> second = first;
        EXPECT_EQ(first->GetRefCount(), 2);
        EXPECT_FALSE(first->IsBeingDestroyed());
        second.reset();
        EXPECT_EQ(deletions.load(), 0);
    }
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_TRUE(Tracked::mSawBeingDestroyed);
}

TEST(RefCountedObject, TryAddRefTakesAReferenceOnlyWhileAnotherIsHeld)
{
    std::atomic<int> deletions{0};
    boost::intrusive_ptr<Tracked> first(new Tracked(deletions));
    // This reference belongs to no smart pointer, so it needs the Release by hand below. Without
    // that, the reset would leave the count at one and the object alive.
    ASSERT_TRUE(first->TryAddRef());
    EXPECT_EQ(first->GetRefCount(), 2);
    first->Release();
    first.reset();
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_FALSE(Tracked::mTookReferenceWhileDying) << "the last reference was gone";
}

TEST(RefCountedObject, ReleaseUnlessLastNeverDropsTheLastReference)
{
    std::atomic<int> deletions{0};
    boost::intrusive_ptr<Tracked> first(new Tracked(deletions));
    Tracked* const object = first.get();
    // Taken by hand, to be given up by ReleaseUnlessLast: from two it goes to one and answers
    // true, from one it stays and answers false.
    object->AddRef();
    EXPECT_TRUE(object->ReleaseUnlessLast()) << "two references: one may go";
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_FALSE(object->ReleaseUnlessLast()) << "the last one stays";
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(deletions.load(), 0);
    first.reset();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(RefCountedObject, NeverDeleteKeepsTheObject)
{
    std::atomic<int> deletions{0};
    auto* object = new Tracked(deletions);
    object->SetNeverDelete(true);
    // The temporary pointer takes the count from zero to one and back. With the flag set the
    // object survives that, so the raw pointer stays usable.
    boost::intrusive_ptr<Tracked>(object).reset();
    EXPECT_EQ(deletions.load(), 0);
    EXPECT_EQ(object->GetRefCount(), 0);
    // Clearing the flag deletes nothing by itself; the next drop to zero does.
    object->SetNeverDelete(false);
    boost::intrusive_ptr<Tracked>(object).reset();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(RefCountedObject, ReferencesMayBeTakenOnManyThreads)
{
    std::atomic<int> deletions{0};
    {
        const boost::intrusive_ptr<Tracked> shared(new Tracked(deletions));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Captured by value, so each thread holds a reference of its own besides the copies it
            // makes in the loop. After the joins only the outer one is left.
            threads.emplace_back([shared] {
                for (int i = 0; i < 10000; ++i)
                    boost::intrusive_ptr<Tracked> copy = shared;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(shared->GetRefCount(), 1);
    }
    EXPECT_EQ(deletions.load(), 1);
}

TEST(HighPrecisionTime, TicksMoveForwardAndConvertExactly)
{
    const std::uint64_t frequency = HighPrecisionTime::GetFrequency();
    ASSERT_GT(frequency, 0u);
    std::uint64_t previous = HighPrecisionTime::GetTickCount();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = HighPrecisionTime::GetTickCount();
        // Equal values are allowed, since two readings may fall within one tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_EQ(HighPrecisionTime::ConvertToNanos(0), 0u);
    EXPECT_EQ(HighPrecisionTime::ConvertToNanos(frequency), 1'000'000'000u);
    EXPECT_EQ(HighPrecisionTime::ConvertToNanos(frequency * 3), 3'000'000'000u);
    // One tick short of a second must not be rounded up to the full second.
    EXPECT_LT(HighPrecisionTime::ConvertToNanos(frequency - 1), 1'000'000'000u);
}

TEST(HighPrecisionTime, LargeTickCountsDoNotOverflow)
{
    const std::uint64_t frequency = HighPrecisionTime::GetFrequency();
    constexpr std::uint64_t kSeconds = 3'000'000'000;  // about 95 years
    // Guards the product in the test itself. At a frequency of 1,000,000,000 it is 3e18, which
    // fits in 64 bits, whereas multiplying those ticks by a billion before dividing would not.
    ASSERT_LE(frequency, std::numeric_limits<std::uint64_t>::max() / kSeconds);
    EXPECT_EQ(HighPrecisionTime::ConvertToNanos(frequency * kSeconds), kSeconds * 1'000'000'000u);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // At a low frequency the exact result for the largest count may not fit in 64 bits, so only
    // the order of the two results is checked.
    EXPECT_GE(HighPrecisionTime::ConvertToNanos(kMax), HighPrecisionTime::ConvertToNanos(kMax / 2));
}

}  // namespace
