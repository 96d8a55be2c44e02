/*
 * Checks which trace categories are on, that traced lines stay whole, and what a failed contract
 * reports. The category list comes from the environment at first, and SetTraceCategories then
 * replaces it as a whole. Since later tests overwrite that first state, its answers are collected
 * during static initialization and only compared later. The fixture ends its tests with an empty
 * list, which turns tracing off.
 */
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "Environment.h"
#include "zelcore/Debug.h"

namespace {

using namespace zelcore::debug;

// The trace settings as the environment makes them, asked before any test changes them: this
// runs while the program starts, before main.
struct FirstAnswers {
    bool namedCategory;
    bool namedCategoryAboveItsLevel;
    bool otherCategory;
};

FirstAnswers AskBeforeAnyChange()
{
    // Has to come before the first question about a category, or the answers would not reflect
    // this value.
    zelcoretest::SetEnvironmentVariable("ZEL_TRACE", "zelcore.test.env:3");
    // The named category is on at level 3 and off at 4. The other one stays off although its last
    // argument is true, because the list has no "*".
    return {TraceEnabled("zelcore.test.env", 3, true), TraceEnabled("zelcore.test.env", 4, true),
            TraceEnabled("zelcore.test.other", 0, true)};
}

const FirstAnswers kFirstAnswers = AskBeforeAnyChange();

class TraceTest : public ::testing::Test {
protected:
    void TearDown() override { SetTraceCategories(""); }
};

TEST_F(TraceTest, EnvironmentChoosesTheFirstCategories)
{
    EXPECT_TRUE(kFirstAnswers.namedCategory);
    EXPECT_FALSE(kFirstAnswers.namedCategoryAboveItsLevel);
    EXPECT_FALSE(kFirstAnswers.otherCategory);
}

TEST_F(TraceTest, CategoriesAreOnUpToTheirLevel)
{
    // Blanks around a name are dropped, so " mme " counts as "mme". The last entry has a level but
    // no name, and does not turn on the empty category.
    SetTraceCategories("audio:2, mme ,asio:x,:4");
    EXPECT_TRUE(TraceEnabled("audio", 2, true));
    EXPECT_TRUE(TraceEnabled("audio", 0, false));
    EXPECT_FALSE(TraceEnabled("audio", 3, true));
    EXPECT_TRUE(TraceEnabled("mme", 1000000, false));  // no level: every level
    EXPECT_FALSE(TraceEnabled("asio", 0, true));       // a level that is no number names nothing
    EXPECT_FALSE(TraceEnabled("other", 0, true));
    EXPECT_FALSE(TraceEnabled("", 0, true));

    // Replaces the list instead of adding to it: audio falls from level 2 to level 0.
    SetTraceCategories("*:1,audio:0");
    EXPECT_TRUE(TraceEnabled("other", 1, true));
    EXPECT_FALSE(TraceEnabled("other", 1, false));  // without the default only named ones count
    EXPECT_FALSE(TraceEnabled("other", 2, true));
    EXPECT_TRUE(TraceEnabled("audio", 0, true));
    EXPECT_FALSE(TraceEnabled("audio", 1, true));  // the named level wins over "*"

    SetTraceCategories("*");
    EXPECT_TRUE(TraceEnabled("anything", 99, true));

    SetTraceCategories("");
    EXPECT_FALSE(TraceEnabled("anything", 0, true));
    EXPECT_FALSE(TraceEnabled("audio", 0, true));
}

TEST_F(TraceTest, ChangeCountMovesOnEveryChange)
{
    const std::uint32_t before = TraceChangeCount();
    SetTraceCategories("audio:1");
    const std::uint32_t afterOn = TraceChangeCount();
    // Only a difference is checked, not the size of the step.
    EXPECT_NE(afterOn, before);
    EXPECT_EQ(TraceChangeCount(), afterOn);  // asking changes nothing
    SetTraceCategories("");
    EXPECT_NE(TraceChangeCount(), afterOn);
}

// Lines written by many threads at once come out whole.
TEST_F(TraceTest, LinesOfThreadsNeverInterleave)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // Long enough that a line written in several pieces would be likely to get mixed with another.
    const std::string payload(300, 'x');
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                Trace("line " + std::to_string(t) + " " + payload + " end\n");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream written(::testing::internal::GetCapturedStderr());

    std::vector<int> linesOfThread(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(written, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // a text-mode stream on Windows
        // The length is 7 + 300 + 4 = 311. A wrong one ends the test here, before the digit at
        // index 5 is read from a line that may be too short.
        ASSERT_EQ(line.size(), std::string("line 0 ").size() + payload.size() + 4) << line.substr(0, 40);
        // Reads a single digit, so the test works for up to ten threads.
        const int thread = line[5] - '0';
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        EXPECT_EQ(line, "line " + std::to_string(thread) + " " + payload + " end");
        ++linesOfThread[static_cast<std::size_t>(thread)];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    // The total of 800 alone would not show that one thread lost lines while another had too many.
    EXPECT_THAT(linesOfThread, ::testing::Each(kLines));
}

TEST(ContractDialog, AsksForABreakOnlyWithTheVariableAndADebugger)
{
    ASSERT_FALSE(IsDebuggerAttached()) << "run without a debugger";
    zelcoretest::SetEnvironmentVariable("ZEL_CONTRACT_BREAK", "1");
    ::testing::internal::CaptureStderr();
    // With no debugger attached the variable alone is not enough, so both calls answer false. Both
    // still report, and the line numbers 7 and 8 tell the two reports apart.
    const bool withVariable = BreakAfterContractDialog("a == b", "x.cpp", 7);
    // Removed at once, since the environment is shared with the tests that run later.
    zelcoretest::RemoveEnvironmentVariable("ZEL_CONTRACT_BREAK");
    const bool withoutVariable = BreakAfterContractDialog("a == b", "x.cpp", 8);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(withVariable);
    EXPECT_FALSE(withoutVariable);
    EXPECT_THAT(reported, ::testing::HasSubstr("Contract violation: a == b at x.cpp:7"));
    EXPECT_THAT(reported, ::testing::HasSubstr("Contract violation: a == b at x.cpp:8"));
}

}  // namespace
