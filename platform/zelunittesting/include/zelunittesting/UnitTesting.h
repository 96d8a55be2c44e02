#pragma once

// A small unit-test library for tests that run inside a host, on the host's real machine.
//
// A test is a tree: a TestSuite holds tests (suites or cases) and owns them; a test case runs one
// function and writes what it finds as UTF-16 text to its context's TraceOut stream. A host makes
// the tree (a library hands it one, for example zelaudiodevice::AudioDeviceTests::CreateTest),
// lists its cases with GetTestCaseNames and runs all of them or the named ones with RunTests:
//
//     std::unique_ptr<zelunittesting::Test> suite(AudioDeviceTests::CreateTest());
//     zelunittesting::UTF16StringStream text;
//     const zelunittesting::TestRunResult result = zelunittesting::RunTests(*suite, text);
//     std::cout << zelcore::utility::UTF16to8(text.str());
//
// UTF-16 streams: the standard library has no character classification or number formatting for
// char16_t streams, so std::endl, a number or an 8-bit string written with << fails on them (the
// stream goes bad, or std::bad_cast is thrown). Write UTF-16 text (u"..." or
// zelcore::utility::String), numbers as zelcore::utility::NumberToString, and end lines with
// UTF16EndLine.
//
// Threads: nothing here starts a thread. A test runs on the thread that calls RunTests (or Run),
// and a tree belongs to one thread at a time.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "zelcore/String.h"
#include "zelunittesting/Export.h"

namespace zelunittesting {

/// The UTF-16 text streams of the tests.
using UTF16OStream = std::basic_ostream<char16_t>;
using UTF16StringStream = std::basic_stringstream<char16_t, std::char_traits<char16_t>,
                                                  zelcore::utility::SmallBlockAllocator::STLAllocator<char16_t>>;

/// The end of a line of test text: writes "\r\n" and flushes. Use it as `out << UTF16EndLine`.
ZELUNITTESTING_API UTF16OStream& UTF16EndLine(UTF16OStream& out);

class TestSuite;
class TestCaseBase;

/// Walks a tree of tests (Test::Accept).
class ZELUNITTESTING_API TestVisitor {
public:
    virtual ~TestVisitor();
    virtual void VisitSuite(TestSuite& suite) = 0;
    virtual void VisitCase(TestCaseBase& testCase) = 0;
};

/// A suite or a case, with its name. Deleting a suite deletes what it holds.
class ZELUNITTESTING_API Test {
public:
    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;
    virtual ~Test();

    const zelcore::utility::String& GetName() const { return mName; }
    /// Calls the visitor's function for this kind of test (a suite does not visit what it holds).
    virtual void Accept(TestVisitor& visitor) = 0;

protected:
    explicit Test(zelcore::utility::String name);

private:
    zelcore::utility::String mName;
};

/// A named group of tests, kept in the order added.
class ZELUNITTESTING_API TestSuite : public Test {
public:
    /// `name` is 8-bit text, widened unit by unit.
    explicit TestSuite(const char* name);
    ~TestSuite() override;

    /// Takes ownership of `test` (a null pointer is ignored).
    void AddTest(Test* test);
    /// The tests held, in the order added; they stay owned by the suite.
    const std::vector<Test*>& GetTests() const { return mTests; }
    void Accept(TestVisitor& visitor) override;

private:
    std::vector<Test*> mTests;
};

/// Where a running test case writes.
class ZELUNITTESTING_API TestContext {
public:
    TestContext(UTF16OStream& traceOut, const zelcore::utility::String& testName);

    /// The stream that takes the case's text. Valid while the case runs.
    UTF16OStream& TraceOut() const { return mTraceOut; }
    /// The case's path: the names of the suites above it and its own, joined by ".".
    const zelcore::utility::String& GetTestName() const { return mTestName; }

private:
    UTF16OStream& mTraceOut;
    zelcore::utility::String mTestName;
};

/// A test case: one function run with a context. An exception that leaves Run is the case's
/// failure; RunTests reports it and goes on with the next case.
class ZELUNITTESTING_API TestCaseBase : public Test {
public:
    explicit TestCaseBase(const zelcore::utility::String& name);
    ~TestCaseBase() override;

    void Accept(TestVisitor& visitor) override;
    virtual void Run(const TestContext& context) = 0;
};

/// A case that calls a member function of `T` on a fresh, default-constructed `T` each run.
template <class T>
class TestCase : public TestCaseBase {
public:
    using Method = void (T::*)(const TestContext&);

    /// `name` is 8-bit text, widened unit by unit.
    TestCase(const char* name, Method method) : TestCaseBase(zelcore::utility::AsciiToUTF16(name)), mMethod(method) {}

    void Run(const TestContext& context) override
    {
        T fixture;
        (fixture.*mMethod)(context);
    }

private:
    Method mMethod;
};

/// The names of every case under `test` (the test itself when it is a case), depth first in the
/// order added.
ZELUNITTESTING_API std::vector<zelcore::utility::String> GetTestCaseNames(Test& test);

/// What RunTests did.
struct TestRunResult {
    long run = 0;                                        // cases that ran
    long failed = 0;                                     // cases that ended by an exception
    std::vector<zelcore::utility::String> unknownNames;  // names that no case has; nothing ran then
};

/// Runs the cases under `test` on the calling thread, depth first in the order added: every case
/// when `names` is empty, else each case whose name, or whose path ("Suite.Case"), is in `names`,
/// once and in the tree's order. When a name matches no case nothing runs and the result lists
/// the unknown names (see GetTestCaseNames for the known ones).
///
/// Writes to `out`, line by line: "Running " + path before each case, then what the case writes;
/// after a case that threw, "Failed " + path + ": " + the exception's text; at the end
/// "Tests run: " + run + ", failed: " + failed. Flushes after each case. An exception that leaves a
/// case is caught here; nothing else is.
ZELUNITTESTING_API TestRunResult RunTests(Test& test, UTF16OStream& out,
                                          const std::vector<zelcore::utility::String>& names = {});

}  // namespace zelunittesting
