// A block through the stacked device allocates nothing: this program counts what the stepping
// thread allocates while the blocks run.

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace {

// Set per thread, so allocations by other threads during the measured blocks are not counted.
thread_local bool tCounting = false;
std::atomic<long> sAllocations{0};

void* Allocate(std::size_t bytes)
{
    if (tCounting)
        sAllocations.fetch_add(1);
    // malloc may return null for zero bytes, but operator new must return a usable pointer, so at
    // least one byte is requested.
    if (void* const block = std::malloc(bytes != 0 ? bytes : 1))
        return block;
    throw std::bad_alloc();
}

}  // namespace

// Replaces the global operator for the whole program. Memory comes from malloc, so each delete
// form below, sized ones included, has to use free.
void* operator new(std::size_t bytes)
{
    return Allocate(bytes);
}
void* operator new[](std::size_t bytes)
{
    return Allocate(bytes);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace zelaudiodevice {
namespace {

using test::kScriptedClassID;
using test::PassThroughHost;
using test::ScriptedMachine;
using zelcore::utility::String;

// Buffers and other state set up during the first blocks may allocate; these blocks run before
// counting starts.
constexpr long kWarmUpBlocks = 8;
constexpr long kCountedBlocks = 64;

TEST(StackedAllocationTest, AFullDuplexBlockAllocatesNothing)
{
    struct Case {
        const char* name;
        String input;
        String output;
        bool inputIsMaster;
    };
    const Case cases[] = {
        {"output master", u"In", u"Out", false},
        {"input master", u"In", u"Out", true},
        {"one device for both directions", u"Both", u"Both", false},
    };
    ScriptedMachine machine;
    machine.AddDevice(u"In", 2, 0);
    machine.AddDevice(u"Out", 0, 2);
    machine.AddDevice(u"Both", 2, 2);
    Initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kNoError, SelectMultiDevice(kScriptedClassID, c.input, c.output, c.inputIsMaster, c.input, c.output,
                                              512, 48000.0f));
        machine.KeepPlayed(c.output, false);
        PassThroughHost host;
        ASSERT_TRUE(host.IsConnected());
        const auto blocks = [&](long count) {
            for (long block = 0; block < count; ++block) {
                machine.Step(c.input);
                // One step drives both directions when they share a device. A second step would
                // run an extra block and upset the call count.
                if (c.output != c.input)
                    machine.Step(c.output);
            }
        };
        blocks(kWarmUpBlocks);
        const long callsBefore = host.GetCalls();
        sAllocations.store(0);
        // Switched on only around the blocks, so the checks and messages of the test framework are
        // left out.
        tCounting = true;
        blocks(kCountedBlocks);
        tCounting = false;
        EXPECT_EQ(0, sAllocations.load());
        // Proves that the 64 blocks reached the host; a device that did nothing would allocate
        // nothing either.
        EXPECT_EQ(callsBefore + kCountedBlocks, host.GetCalls());
    }
    Shutdown();
}

}  // namespace
}  // namespace zelaudiodevice
