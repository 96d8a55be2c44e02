/*
 * Records what the driver under test does through the ASIO callbacks. Open creates the driver over
 * COM, hands it the static callbacks and keeps the buffer pointers it returns; each callback then
 * finds the live host through gHost and appends what it saw under mLock. A switch also copies the
 * inputs and writes a computed pattern to the outputs, so a test can work out the expected
 * loopback bytes. The accessors return copies taken under the same lock, since callbacks may come
 * on a thread of the driver's.
 */
#include "LoopbackTestHost.h"

#include <atomic>
#include <cstring>

namespace zelasio::loopback::test {

namespace {

std::atomic<TestHost*> gHost{nullptr};

constexpr std::int32_t kHostEngineVersion = 2;

}  // namespace

// The remainder lies in 0..254, so adding 1 gives 1..255. Pattern(2, 1, 4) sums 74 + 11 + 12 = 97
// and yields 98; at number 7 the sum 259 wraps to 4 and yields 5.
std::uint8_t Pattern(std::size_t number, std::int32_t channel, std::size_t byte)
{
    return static_cast<std::uint8_t>(1 + (number * 37 + static_cast<std::size_t>(channel) * 11 + byte * 3) % 255);
}

TestHost::TestHost()
{
    mComInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    callbacks.bufferSwitch = &BufferSwitch;
    callbacks.sampleRateDidChange = &SampleRateDidChange;
    callbacks.asioMessage = &Message;
    callbacks.bufferSwitchTimeInfo = &BufferSwitchTimeInfo;
    gHost.store(this);
}

TestHost::~TestHost()
{
    // The order matters: callbacks that arrive during Release still need gHost, and Release must
    // come before COM is shut down on this thread.
    Close();
    gHost.store(nullptr);
    if (mComInitialized)
        CoUninitialize();
}

IAsioDriver* TestHost::Create(HRESULT* result)
{
    void* made = nullptr;
    const HRESULT created = CoCreateInstance(kLoopbackClsid, nullptr, CLSCTX_INPROC_SERVER, kLoopbackClsid, &made);
    if (result != nullptr)
        *result = created;
    driver = SUCCEEDED(created) ? static_cast<IAsioDriver*>(made) : nullptr;
    return driver;
}

IAsioDriver* TestHost::Open(std::int32_t inputs, std::int32_t outputs, std::int32_t block)
{
    if (Create() == nullptr) {
        ADD_FAILURE() << "the driver was not created";
        return nullptr;
    }
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    std::vector<ASIOBufferInfo> infos;
    for (std::int32_t channel = 0; channel < inputs; ++channel)
        infos.push_back({ASIOTrue, channel, {nullptr, nullptr}});
    for (std::int32_t channel = 0; channel < outputs; ++channel)
        infos.push_back({ASIOFalse, channel, {nullptr, nullptr}});
    EXPECT_EQ(driver->createBuffers(infos.data(), static_cast<std::int32_t>(infos.size()), block, &callbacks), ASE_OK);
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = outputs > 0 ? ASIOFalse : ASIOTrue;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
    // mLock is taken only after the driver calls, because a callback made from inside them locks
    // the same non-recursive mutex. Until mInfos is set, a switch is recorded without channel
    // data.
    std::lock_guard guard(mLock);
    mInfos = infos;
    // Channel 0's sample type stands for all channels: 256 frames of a 4-byte type make halves of
    // 1024 bytes.
    mHalfBytes = static_cast<std::size_t>(block) * static_cast<std::size_t>(SampleBytes(info.type));
    return driver;
}

void TestHost::Close()
{
    if (driver != nullptr)
        driver->Release();
    driver = nullptr;
}

std::vector<SeenSwitch> TestHost::Switches()
{
    std::lock_guard guard(mLock);
    return mSwitches;
}

std::vector<SeenMessage> TestHost::Messages()
{
    std::lock_guard guard(mLock);
    return mMessages;
}

std::vector<double> TestHost::RateChanges()
{
    std::lock_guard guard(mLock);
    return mRateChanges;
}

void TestHost::BufferSwitch(std::int32_t index, ASIOBool)
{
    gHost.load()->OnSwitch(index, nullptr);
}

ASIOTime* TestHost::BufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool)
{
    gHost.load()->OnSwitch(index, params);
    return params;
}

void TestHost::SampleRateDidChange(ASIOSampleRate rate)
{
    TestHost& host = *gHost.load();
    std::lock_guard guard(host.mLock);
    host.mRateChanges.push_back(rate);
}

std::int32_t TestHost::Message(std::int32_t selector, std::int32_t value, void*, double*)
{
    TestHost& host = *gHost.load();
    std::lock_guard guard(host.mLock);
    host.mMessages.push_back({selector, value, GetCurrentThreadId()});
    switch (selector) {
    case kAsioSelectorSupported:
        // Here value is the selector being asked about, not an argument to it.
        return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioLatenciesChanged ||
                       value == kAsioSupportsTimeInfo
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return kHostEngineVersion;
    case kAsioSupportsTimeInfo:
        return host.timeInfoAnswer;
    case kAsioResetRequest:
    case kAsioLatenciesChanged:
        return 1;
    default:
        return 0;
    }
}

void TestHost::OnSwitch(std::int32_t index, const ASIOTime* time)
{
    std::lock_guard guard(mLock);
    SeenSwitch seen;
    seen.index = index;
    seen.timeInfo = time != nullptr;
    if (time != nullptr)
        seen.time = time->timeInfo;
    seen.thread = GetCurrentThreadId();
    const std::int32_t half = index == 1 ? 1 : 0;
    for (const ASIOBufferInfo& info : mInfos) {
        auto* bytes = static_cast<std::uint8_t*>(info.buffers[half]);
        if (info.isInput != ASIOFalse) {
            seen.inputs.emplace_back(bytes, bytes + mHalfBytes);
            continue;
        }
        // This switch is not yet in mSwitches, so size() is its own index there: the first switch
        // writes Pattern(0, ...).
        for (std::size_t i = 0; i < mHalfBytes; ++i)
            bytes[i] = Pattern(mSwitches.size(), info.channelNum, i);
        seen.outputs.emplace_back(bytes, bytes + mHalfBytes);
    }
    mSwitches.push_back(std::move(seen));
}

}  // namespace zelasio::loopback::test
