// A small host for the loopback driver's tests: it creates the installed driver through COM, hands
// it its callbacks and records every switch (what the inputs held, what it wrote to the outputs)
// and every message, with the thread each came on.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "zelwin32/Win32.h"
// The toolchain's IUnknown has a public non-virtual destructor; a driver ends by its Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "zelasio/AsioInterface.h"
#pragma GCC diagnostic pop
#include "zelasioloop/Loopback.h"

namespace zelasio::loopback::test {

inline constexpr DWORD kDeadlineMs = 10000;

/// What one buffer switch showed the host.
struct SeenSwitch {
    std::int32_t index = 0;
    bool timeInfo = false;  // came through bufferSwitchTimeInfo
    ASIOTimeInfo time{};
    DWORD thread = 0;
    std::vector<std::vector<std::uint8_t>> inputs;   // by input channel, as the half held them
    std::vector<std::vector<std::uint8_t>> outputs;  // by output channel, as the host wrote them
};

struct SeenMessage {
    std::int32_t selector = 0;
    std::int32_t value = 0;
    DWORD thread = 0;
};

/// The bytes the host writes to output `channel` in switch `number`: different in every switch,
/// channel and byte, never all zero.
std::uint8_t Pattern(std::size_t number, std::int32_t channel, std::size_t byte);

/// The host. One at a time: the driver's callbacks are plain functions, which find it through a
/// global pointer set while it lives.
class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    /// CoCreateInstance of the default driver; null (and `result` set) when refused.
    IAsioDriver* Create(HRESULT* result = nullptr);
    /// Creates, inits and makes buffers for every input and output at `block` frames.
    IAsioDriver* Open(std::int32_t inputs, std::int32_t outputs, std::int32_t block);
    /// Releases the driver opened, if any.
    void Close();

    std::vector<SeenSwitch> Switches();
    std::vector<SeenMessage> Messages();
    std::vector<double> RateChanges();

    std::int32_t timeInfoAnswer = 1;  // what the host answers to kAsioSupportsTimeInfo
    ASIOCallbacks callbacks{};
    IAsioDriver* driver = nullptr;

private:
    static void BufferSwitch(std::int32_t index, ASIOBool directProcess);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t Message(std::int32_t selector, std::int32_t value, void* message, double* opt);
    void OnSwitch(std::int32_t index, const ASIOTime* time);

    std::mutex mLock;
    std::vector<ASIOBufferInfo> mInfos;  // guarded by mLock, as the rest below
    std::size_t mHalfBytes = 0;
    std::vector<SeenSwitch> mSwitches;
    std::vector<SeenMessage> mMessages;
    std::vector<double> mRateChanges;
    bool mComInitialized = false;
};

}  // namespace zelasio::loopback::test
