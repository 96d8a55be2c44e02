// zelaudiohost selftest [NAME...]: the library's self-test suite, or the named cases of it, on
// the default pair; the cases' text is printed as they finish.
#include <cstdio>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "Host.h"
#include "zelcore/Threads.h"

namespace zelaudiohost {

using namespace zelaudiodevice;

namespace {

constexpr std::uint32_t kLastReportsMs = 500;

// A UTF-16 stream buffer that prints what it holds as UTF-8 whenever it is flushed; the suite
// flushes after every line.
class PrintingBuffer : public std::basic_streambuf<char16_t> {
public:
    ~PrintingBuffer() override { Print(); }

protected:
    int_type overflow(int_type unit) override
    {
        if (!traits_type::eq_int_type(unit, traits_type::eof()))
            mPending.push_back(traits_type::to_char_type(unit));
        return traits_type::not_eof(unit);
    }
    int sync() override
    {
        Print();
        return 0;
    }

private:
    void Print()
    {
        // A surrogate pair is printed whole.
        const bool pairOpen =
            !mPending.empty() && mPending.back() >= kHighSurrogateFirst && mPending.back() <= kHighSurrogateLast;
        const std::size_t complete = mPending.size() - (pairOpen ? 1 : 0);
        PrintLines(Text(String(mPending, 0, complete)));
        mPending.erase(0, complete);
    }

    static constexpr char16_t kHighSurrogateFirst = 0xD800;
    static constexpr char16_t kHighSurrogateLast = 0xDBFF;
    String mPending;
};

using Names = std::vector<zelcore::utility::String>;

// A name that no case has, answered by its case's own name or by its path ("Suite.Case").
std::optional<std::string> UnknownName(const Names& known, const std::vector<std::string>& names)
{
    const String prefix = zelcore::utility::AsciiToUTF16(AudioDeviceTests::kSuiteName) + u".";
    for (const std::string& name : names) {
        const String wanted = zelcore::utility::UTF8to16(name);
        bool found = false;
        for (const String& caseName : known)
            found = found || wanted == caseName || wanted == prefix + caseName;
        if (!found)
            return name;
    }
    return std::nullopt;
}

int FailUnknown(const std::string& name, const Names& known)
{
    std::fprintf(stderr, "zelaudiohost: no test is named '%s'; the tests are:\n", name.c_str());
    for (const String& caseName : known)
        std::fprintf(stderr, "  %s\n", Text(caseName).c_str());
    return kExitFailure;
}

}  // namespace

int RunSelftest(const std::vector<std::string>& names)
{
    ComScope com;
    if (!com.Succeeded())
        return FailCom(com);
    LibraryScope library;
    MessagePrinter printer;

    const std::unique_ptr<zelunittesting::Test> suite(AudioDeviceTests::CreateTest());
    const Names known = zelunittesting::GetTestCaseNames(*suite);
    if (const std::optional<std::string> unknown = UnknownName(known, names))
        return FailUnknown(*unknown, known);

    // The cases that play play through the current device: let it be the default pair, as in a
    // host that has just started.
    if (const ErrorCode result = OpenDefaultDevices(); result != kNoError)
        Fail("the default devices did not open", result);

    Names wanted;
    for (const std::string& name : names)
        wanted.push_back(zelcore::utility::UTF8to16(name));
    zelunittesting::TestRunResult result;
    {
        PrintingBuffer buffer;
        zelunittesting::UTF16OStream out(&buffer);
        result = zelunittesting::RunTests(*suite, out, wanted);
    }

    // Dropouts are reported once their window has passed, and the suite held the main thread
    // meanwhile: hear what is still to come before the summary.
    zelcore::threads::RunEventLoopFor(kLastReportsMs);
    std::printf("dropouts: %ld\n", printer.DropoutReports());
    std::fflush(stdout);
    return result.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace zelaudiohost
