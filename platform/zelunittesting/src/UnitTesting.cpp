/*
 * Flattens a tree of tests into a list of cases, then lists their names or runs the chosen ones.
 * Accept hands a node to the visitor, and the collector itself descends into suites, building the
 * dotted paths on the way. Listing and running share this walk, so both follow the same order. The
 * collected entries point into the tree without owning it, so the tree must outlive them.
 */
#include "zelunittesting/UnitTesting.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zelunittesting {

using zelcore::utility::AsciiToUTF16;
using zelcore::utility::NumberToString;
using zelcore::utility::String;

UTF16OStream& UTF16EndLine(UTF16OStream& out)
{
    out << AsciiToUTF16("\r\n");
    return out.flush();
}

TestVisitor::~TestVisitor() = default;

Test::Test(String name) : mName(std::move(name)) {}

Test::~Test() = default;

TestSuite::TestSuite(const char* name) : Test(AsciiToUTF16(name)) {}

TestSuite::~TestSuite()
{
    // Each test must come from new and be added to one suite only, once: a second entry would
    // delete it again.
    for (Test* test : mTests)
        delete test;
}

void TestSuite::AddTest(Test* test)
{
    if (test != nullptr)
        mTests.push_back(test);
}

void TestSuite::Accept(TestVisitor& visitor)
{
    visitor.VisitSuite(*this);
}

TestContext::TestContext(UTF16OStream& traceOut, const String& testName) : mTraceOut(traceOut), mTestName(testName) {}

TestCaseBase::TestCaseBase(const String& name) : Test(name) {}

TestCaseBase::~TestCaseBase() = default;

void TestCaseBase::Accept(TestVisitor& visitor)
{
    visitor.VisitCase(*this);
}

namespace {

/// Every case of a tree with its path, depth first in the order added.
class CaseCollector : public TestVisitor {
public:
    struct Entry {
        TestCaseBase* testCase;
        String path;
    };

    void VisitSuite(TestSuite& suite) override
    {
        // The path's length is kept so that this suite's name can be cut off after its children.
        // With suite A holding suite B, the path grows from "A" to "A.B" and returns to "A" for
        // the next sibling.
        const std::size_t outer = mPath.size();
        mPath += (outer == 0 ? String() : String(u".")) + suite.GetName();
        for (Test* test : suite.GetTests())
            test->Accept(*this);
        mPath.resize(outer);
    }

    void VisitCase(TestCaseBase& testCase) override
    {
        mEntries.push_back({&testCase, (mPath.empty() ? String() : mPath + u".") + testCase.GetName()});
    }

    const std::vector<Entry>& Entries() const { return mEntries; }

private:
    String mPath;
    std::vector<Entry> mEntries;
};

std::vector<CaseCollector::Entry> CollectCases(Test& test)
{
    CaseCollector collector;
    test.Accept(collector);
    return collector.Entries();
}

// A bare name can select several cases in different suites; the path tells them apart.
bool Named(const CaseCollector::Entry& entry, const String& name)
{
    return entry.testCase->GetName() == name || entry.path == name;
}

/// Runs one case; answers whether it ended normally.
bool RunCase(const CaseCollector::Entry& entry, UTF16OStream& out)
{
    out << u"Running " << entry.path << UTF16EndLine;
    String failure;
    try {
        // The context is a temporary that ends with this statement, so a case must not keep a
        // reference to it.
        entry.testCase->Run(TestContext(out, entry.path));
        out.flush();
        return true;
    } catch (const std::exception& error) {
        failure = zelcore::utility::UTF8to16(error.what());
    } catch (...) {
        failure = u"an exception of unknown type";
    }
    // A case may leave the stream bad (an unformattable write); its failure is still reported.
    out.clear();
    out << u"Failed " << entry.path << u": " << failure << UTF16EndLine;
    return false;
}

}  // namespace

std::vector<String> GetTestCaseNames(Test& test)
{
    std::vector<String> names;
    for (const CaseCollector::Entry& entry : CollectCases(test))
        names.push_back(entry.testCase->GetName());
    return names;
}

TestRunResult RunTests(Test& test, UTF16OStream& out, const std::vector<String>& names)
{
    const std::vector<CaseCollector::Entry> cases = CollectCases(test);
    TestRunResult result;
    // Every name is checked before the first case runs, so one unknown name among good ones stops
    // the whole run, with both counts at 0 and nothing written.
    for (const String& name : names) {
        if (std::none_of(cases.begin(), cases.end(), [&](const auto& entry) { return Named(entry, name); }))
            result.unknownNames.push_back(name);
    }
    if (!result.unknownNames.empty())
        return result;

    for (const CaseCollector::Entry& entry : cases) {
        // The loop goes over cases, not names, so a case asked for as both "Case" and "Suite.Case"
        // still runs once.
        if (!names.empty() &&
            std::none_of(names.begin(), names.end(), [&](const String& name) { return Named(entry, name); }))
            continue;
        ++result.run;
        if (!RunCase(entry, out))
            ++result.failed;
    }
    out << u"Tests run: " << NumberToString(result.run) << u", failed: " << NumberToString(result.failed)
        << UTF16EndLine;
    return result;
}

}  // namespace zelunittesting
