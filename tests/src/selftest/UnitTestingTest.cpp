// The unit-test library: the tree, the runner's selection and report, and text on UTF-16 streams.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelunittesting/UnitTesting.h"

namespace zelunittesting::test {
namespace {

using zelcore::utility::String;
using zelcore::utility::UTF16to8;

// The runner tests share one small tree of recording cases. SetUp points sCalls at the fixture's
// own vector and builds the tree, RunTests then calls the cases, and the tests compare what was
// recorded with the returned counts and the report text. The pointer is global because the fixture
// hands over only member function pointers, so a Recorder made during the run has no other way to
// reach the list. It is valid from SetUp to TearDown.
std::vector<std::string>* sCalls = nullptr;

/// A fixture class as a suite has one: each case runs on a fresh object.
class Recorder {
public:
    Recorder() { ++sConstructed; }

    void First(const TestContext& context)
    {
        sCalls->push_back("first " + UTF16to8(context.GetTestName()));
        context.TraceOut() << u"first writes" << UTF16EndLine;
        mTouched = true;
    }
    void Second(const TestContext&)
    {
        // A fresh object: what First set is not seen here.
        sCalls->push_back(mTouched ? "second on a used object" : "second");
    }
    void Throws(const TestContext&)
    {
        sCalls->push_back("throws");
        throw std::runtime_error("broken wire");
    }

    static int sConstructed;

private:
    bool mTouched = false;
};
int Recorder::sConstructed = 0;

class UnitTestingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sCalls = &mCalls;
        // The counter is static and outlives a test, so without this reset the check for exactly
        // three objects would depend on which tests ran before.
        Recorder::sConstructed = 0;
        auto* inner = new TestSuite("Inner");
        // Throws stands between First and Second, so the run also shows that an exception does not
        // stop the cases after it.
        inner->AddTest(new TestCase<Recorder>("Throws", &Recorder::Throws));
        inner->AddTest(new TestCase<Recorder>("Second", &Recorder::Second));
        mRoot.AddTest(new TestCase<Recorder>("First", &Recorder::First));
        mRoot.AddTest(inner);
        // A null child adds nothing: the tests still list and run three cases.
        mRoot.AddTest(nullptr);
    }
    void TearDown() override { sCalls = nullptr; }

    std::string Text() const { return UTF16to8(mText.str()); }

    TestSuite mRoot{"Root"};
    UTF16StringStream mText;
    std::vector<std::string> mCalls;
};

TEST_F(UnitTestingTest, ListsTheCasesDepthFirstInTheOrderAdded)
{
    const std::vector<String> names = GetTestCaseNames(mRoot);
    EXPECT_EQ(names, (std::vector<String>{u"First", u"Throws", u"Second"}));
}

TEST_F(UnitTestingTest, RunsEveryCaseOnAFreshObjectAndReportsAnExceptionAsAFailure)
{
    const TestRunResult result = RunTests(mRoot, mText);
    EXPECT_EQ(result.run, 3);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(result.unknownNames.empty());
    EXPECT_EQ(mCalls, (std::vector<std::string>{"first Root.First", "throws", "second"}));
    EXPECT_EQ(Recorder::sConstructed, 3);
    EXPECT_EQ(Text(), "Running Root.First\r\n"
                      "first writes\r\n"
                      "Running Root.Inner.Throws\r\n"
                      "Failed Root.Inner.Throws: broken wire\r\n"
                      "Running Root.Inner.Second\r\n"
                      "Tests run: 3, failed: 1\r\n");
}

TEST_F(UnitTestingTest, RunsTheNamedCasesInTheTreesOrderByNameOrPath)
{
    // First is asked for twice, by path and by bare name, yet runs once. Second is named first but
    // runs last, since the tree decides the order.
    const TestRunResult result = RunTests(mRoot, mText, {u"Second", u"Root.First", u"First"});
    EXPECT_EQ(result.run, 2);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(mCalls, (std::vector<std::string>{"first Root.First", "second"}));
}

TEST_F(UnitTestingTest, AnUnknownNameRunsNothingAndIsAnswered)
{
    // One unknown name is enough to keep First from running too. Inner exists, but as a suite, and
    // only cases can be named.
    const TestRunResult result = RunTests(mRoot, mText, {u"First", u"Third", u"Inner"});
    EXPECT_EQ(result.run, 0);
    EXPECT_EQ(result.unknownNames, (std::vector<String>{u"Third", u"Inner"}));
    EXPECT_TRUE(mCalls.empty());
    EXPECT_EQ(Text(), "");
}

TEST(UnitTestingStreamTest, AUTF16StreamTakesTextNumbersAsTextAndEndsLinesWithCRLF)
{
    UTF16StringStream text;
    text << u"Rate:" << zelcore::utility::NumberToString(44100.5) << u" \u00e9" << UTF16EndLine;
    EXPECT_TRUE(text.good());
    EXPECT_EQ(text.str(), u"Rate:44100.5 \u00e9\r\n");
}

}  // namespace
}  // namespace zelunittesting::test
