// The judge's test assertion: the only part that needs GoogleTest, so that the command-line
// judge can be built without it.
#include <gtest/gtest.h>

#include "ToneJudge.h"

namespace zelaudiodevice::test {

ToneVerdict ExpectCleanTone(std::span<const float> samples, double rate, double frequency,
                            const ToneExpectation& expectation, std::source_location where)
{
    ToneVerdict verdict = JudgeTone(samples, rate, frequency, expectation);
    if (!verdict.Clean())
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "not a clean tone: " << verdict.Describe();
    return verdict;
}

}  // namespace zelaudiodevice::test
