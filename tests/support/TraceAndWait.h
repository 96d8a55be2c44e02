#pragma once

// Small helpers that many tests share: waiting for a condition with a deadline, counting a line
// in a text, and capturing the library's trace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zelcore/Debug.h"

namespace zelaudiodevice::test {

// How long a test waits for a thread of the device or of the machine.
inline constexpr std::uint32_t kWaitMs = 5000;

/// Waits for `condition` with a deadline, looking every millisecond; answers it.
inline bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// How often `line` stands in `text`, not overlapping.
inline long CountOf(const std::string& text, const std::string& line)
{
    long count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

/// Turns the trace of `categories` ("name:level,...") on and collects standard error, where the
/// trace goes, until Stop or the end of its life.
class TraceCapture {
public:
    explicit TraceCapture(const char* categories)
    {
        zelcore::debug::SetTraceCategories(categories);
        testing::internal::CaptureStderr();
    }
    ~TraceCapture()
    {
        if (mRunning)
            Stop();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    /// The text collected; the trace is off again.
    std::string Stop()
    {
        mRunning = false;
        std::string text = testing::internal::GetCapturedStderr();
        zelcore::debug::SetTraceCategories("");
        return text;
    }

private:
    bool mRunning = true;
};

}  // namespace zelaudiodevice::test
