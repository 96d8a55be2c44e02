// The loopback driver driven through its slots, as a host drives it: created through COM (the
// simulated machine's class natively, the DLL's under Wine), looping outputs back to inputs.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "LoopbackTestHost.h"
#if !defined(_WIN32)
#include "zelwin32/sim/Control.h"
#endif

namespace zelasio::loopback::test {
namespace {

const std::string kName = kLoopbackName;

// Only the switch inside start() happens on its own with this clock; each further one takes a
// Step(), so a test can count exactly: start() and Step(4) give five switches.
Config SteppedConfig()
{
    Config config;
    config.steppedClock = true;
    return config;
}

// GoogleTest builds a new fixture for each test, so the switches and messages recorded by the host
// start out empty. A test that needs a non-default driver calls Configure() itself.
class LoopbackDriverTest : public testing::Test {
protected:
    void SetUp() override { UseDefaultDrivers(); }
    void TearDown() override
    {
        // Closing comes first, so the counter below covers the whole test including the release of
        // the driver, and a switch delivered after stop() would still show up.
        host.Close();
        EXPECT_EQ(GetStats(kName).switchesWhileStopped, 0u);
        // Under Wine the registry is the prefix's: leave no driver there for the other programs.
        RemoveAllDrivers();
    }

    TestHost host;
};

// One row of the loop test: the sample format, the channels the host opens, and the block length
// in samples per channel.
struct LoopCase {
    ASIOSampleType type;
    std::int32_t inputs;
    std::int32_t outputs;
    std::int32_t block;
};

// TEST_P needs both bases: the fixture brings the host and the set-up and clean-up, the interface
// brings GetParam().
class LoopbackLoopTest : public LoopbackDriverTest, public testing::WithParamInterface<LoopCase> {};

// Input c of switch n must equal output c of switch n - 1, byte for byte. The first switch has
// nothing before it and an input without an output of the same number has no source, so both must
// be silent.
TEST_P(LoopbackLoopTest, EachInputHearsItsOutputOfTheSwitchBefore)
{
    const LoopCase loop = GetParam();
    Config config = SteppedConfig();
    config.sampleType = loop.type;
    config.inputs = loop.inputs;
    config.outputs = loop.outputs;
    Configure(kName, config);
    IAsioDriver* driver = host.Open(loop.inputs, loop.outputs, loop.block);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(Step(kName, 4, kDeadlineMs));
    ASSERT_EQ(driver->stop(), ASE_OK);

    const std::vector<SeenSwitch> switches = host.Switches();
    ASSERT_EQ(switches.size(), 5u);  // the first inside start(), then the steps
    // The size of one buffer half of one channel: 32 samples of ASIOSTInt16LSB take 64 bytes, 1024
    // of ASIOSTFloat32LSB take 4096. Zero bytes mean silence in all the formats listed, floating
    // point included, so one vector serves every row.
    const auto halfBytes = static_cast<std::size_t>(loop.block * SampleBytes(loop.type));
    const std::vector<std::uint8_t> silence(halfBytes, 0);
    EXPECT_EQ(switches[0].thread, GetCurrentThreadId());
    for (std::size_t number = 0; number < switches.size(); ++number) {
        const SeenSwitch& seen = switches[number];
        // ASIO buffers come in two halves used in turn, so the five switches carry the indexes 0,
        // 1, 0, 1, 0.
        EXPECT_EQ(seen.index, static_cast<std::int32_t>(number % 2));
        if (number > 0) {
            // Later switches must come from the driver's clock thread; only the first one runs on
            // the thread that called start().
            EXPECT_NE(seen.thread, GetCurrentThreadId());
        }
        // Stops the test on a wrong count, because the loop below indexes by channel.
        ASSERT_EQ(seen.inputs.size(), static_cast<std::size_t>(loop.inputs));
        for (std::int32_t channel = 0; channel < loop.inputs; ++channel) {
            // With 3 inputs and 2 outputs, input 2 stays silent in every switch. The test on
            // number also keeps number - 1 from wrapping at switch 0, since the conditional below
            // evaluates that index only when this is true.
            const bool looped = number > 0 && channel < loop.outputs;
            const auto& heard = seen.inputs[static_cast<std::size_t>(channel)];
            EXPECT_EQ(heard, looped ? switches[number - 1].outputs[static_cast<std::size_t>(channel)] : silence)
                << "switch " << number << ", input " << channel;
        }
    }
    // No later switch hears the final outputs, so they are compared through LastOutput() instead.
    for (std::int32_t channel = 0; channel < loop.outputs; ++channel)
        EXPECT_EQ(LastOutput(kName, channel), switches.back().outputs[static_cast<std::size_t>(channel)]);
}

INSTANTIATE_TEST_SUITE_P(Types, LoopbackLoopTest,
                         testing::Values(LoopCase{ASIOSTInt16LSB, 2, 2, 32}, LoopCase{ASIOSTInt24LSB, 2, 2, 32},
                                         LoopCase{ASIOSTInt32LSB, 2, 2, 64}, LoopCase{ASIOSTFloat32LSB, 32, 32, 1024},
                                         LoopCase{ASIOSTFloat64LSB, 2, 2, 32}, LoopCase{ASIOSTInt16MSB, 2, 1, 32},
                                         LoopCase{ASIOSTInt32MSB24, 3, 2, 32}));

// Covers input 0 being fed from outside while input 1 keeps looping, then input 0 returning to the
// loop. Switch 0 runs inside start(), switch 1 hears the supplied bytes and switch 2 the loop
// again.
TEST_F(LoopbackDriverTest, SuppliedBytesReplaceTheLoopUntilTakenBack)
{
    Config config = SteppedConfig();
    config.sampleType = ASIOSTInt24LSB;
    Configure(kName, config);
    IAsioDriver* driver = host.Open(2, 2, 32);
    ASSERT_NE(driver, nullptr);
    SupplyInput(kName, 0, {1, 2, 3, 4});
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(Step(kName, 1, kDeadlineMs));
    // An empty list ends the supply, so the next switch hears output 0 of the switch before it.
    SupplyInput(kName, 0, {});
    ASSERT_TRUE(Step(kName, 1, kDeadlineMs));

    const std::vector<SeenSwitch> switches = host.Switches();
    ASSERT_EQ(switches.size(), 3u);
    // The four bytes repeat over the whole half without regard to sample borders: with 3-byte
    // samples the first is 1, 2, 3 and the second 4, 1, 2.
    for (std::size_t i = 0; i < switches[1].inputs[0].size(); ++i)
        ASSERT_EQ(switches[1].inputs[0][i], 1 + i % 4) << i;
    EXPECT_EQ(switches[1].inputs[1], switches[0].outputs[1]);
    EXPECT_EQ(switches[2].inputs[0], switches[1].outputs[0]);
}

TEST_F(LoopbackDriverTest, TimeInfoIsUsedOnlyWhenTheHostSaysYes)
{
    for (const std::int32_t answer : {1, 0}) {
        SCOPED_TRACE(answer);
        // SetUp() runs once for the whole test, so the second pass has to put the default drivers
        // back itself.
        UseDefaultDrivers();
        Configure(kName, SteppedConfig());
        // A host of its own per pass keeps the first pass's switches out of the second, which
        // again expects exactly three.
        TestHost local;
        // Must be set before Open(): the driver has already asked by the time Open() returns, as
        // the check of hostSupportsTimeInfo before start() shows.
        local.timeInfoAnswer = answer;
        IAsioDriver* driver = local.Open(2, 2, 64);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(GetStats(kName).hostSupportsTimeInfo, answer == 1);
        EXPECT_EQ(GetStats(kName).hostEngineVersion, 2);
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(Step(kName, 2, kDeadlineMs));
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(position.lo, 128u);  // the third switch began after two blocks
        const std::vector<SeenSwitch> switches = local.Switches();
        ASSERT_EQ(switches.size(), 3u);
        for (std::size_t number = 0; number < switches.size(); ++number) {
            const SeenSwitch& seen = switches[number];
            EXPECT_EQ(seen.timeInfo, answer == 1);
            if (!seen.timeInfo)
                continue;
            // Each switch carries the position at which its block begins: 0, 64 and 128 for blocks
            // of 64.
            EXPECT_EQ(seen.time.samplePosition.lo, 64u * number);
            EXPECT_EQ(seen.time.sampleRate, 48000.0);
            EXPECT_EQ(seen.time.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
            if (number > 0) {
                // The time arrives as two 32-bit halves. The high one is widened before the shift,
                // as shifting a 32-bit value by 32 is undefined; high 1 and low 5 make 4294967301.
                // Equal times are accepted because two steps may fall within one tick of the
                // clock.
                EXPECT_GE(seen.time.systemTime.lo + (std::uint64_t{seen.time.systemTime.hi} << 32),
                          switches[number - 1].time.systemTime.lo +
                              (std::uint64_t{switches[number - 1].time.systemTime.hi} << 32));
            }
        }
        ASSERT_EQ(driver->stop(), ASE_OK);
        local.Close();
    }
}

TEST_F(LoopbackDriverTest, WithoutTimeInfoTheDriverNeverAsksForIt)
{
    Config config = SteppedConfig();
    config.useTimeInfo = false;
    Configure(kName, config);
    ASSERT_NE(host.Open(2, 2, 32), nullptr);
    // Open() is enough here: a driver that uses time info puts its question before Open() returns,
    // so start() is not needed to catch it.
    for (const SeenMessage& message : host.Messages())
        EXPECT_NE(message.selector, kAsioSupportsTimeInfo);
    EXPECT_FALSE(GetStats(kName).hostSupportsTimeInfo);
}

TEST_F(LoopbackDriverTest, RealTimeClockSwitchesOnItsOwnThreadUntilStopped)
{
    // No Configure() call, so the default configuration applies and switches arrive without
    // Step().
    IAsioDriver* driver = host.Open(2, 2, 32);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitForSwitches(kName, 20, kDeadlineMs));
    ASSERT_EQ(driver->stop(), ASE_OK);
    // Counted once stop() has returned and compared again after Close(); a clock thread that
    // outlived stop() would make the two numbers differ.
    const std::size_t atStop = host.Switches().size();
    EXPECT_FALSE(GetStats(kName).running);
    EXPECT_FALSE(WaitForSwitches(kName, 1, 0));  // nothing runs to wait for
    host.Close();

    const std::vector<SeenSwitch> switches = host.Switches();
    EXPECT_EQ(switches.size(), atStop);
    EXPECT_EQ(GetStats(kName).switches, atStop);
    EXPECT_EQ(switches.front().thread, GetCurrentThreadId());
    EXPECT_NE(switches.back().thread, GetCurrentThreadId());
}

TEST_F(LoopbackDriverTest, AScheduledResetComesFromTheClockThreadAndSwitchingGoesOn)
{
    Configure(kName, SteppedConfig());
    IAsioDriver* driver = host.Open(2, 2, 256);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->start(), ASE_OK);
    // The next step sends the request twice, and the driver then answers with a rate of 96000 and
    // a preferred size of 512. The host here only records the message and does not reopen the
    // driver.
    ScheduleReset(kName, Reset{kAsioResetRequest, 96000.0, 512, 2});
    ASSERT_TRUE(Step(kName, 1, kDeadlineMs));

    std::vector<SeenMessage> resets;
    for (const SeenMessage& message : host.Messages())
        if (message.selector == kAsioResetRequest)
            resets.push_back(message);
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_NE(resets[0].thread, GetCurrentThreadId());
    ASIOSampleRate rate = 0.0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000.0);
    std::int32_t least = 0, most = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(driver->getBufferSize(&least, &most, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, 512);
    EXPECT_TRUE(Step(kName, 2, kDeadlineMs));  // it goes on switching until the host acts
    // One switch inside start(), one with the reset and two after it.
    EXPECT_EQ(host.Switches().size(), 4u);
}

// Covers notices sent while the host is still inside its own start() call, then a rate change
// announced from a later switch.
TEST_F(LoopbackDriverTest, RateChangesAndReportsInsideStartReachTheHost)
{
    Config config = SteppedConfig();
    config.resetReportsInStart = 3;
    Configure(kName, config);
    IAsioDriver* driver = host.Open(2, 2, 32);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->start(), ASE_OK);
    std::size_t inStart = 0;
    // The conditional takes the whole && expression, so a message adds 1 only if both tests hold.
    // Comparing the thread leaves out notices sent from the clock thread.
    for (const SeenMessage& message : host.Messages())
        inStart += message.selector == kAsioLatenciesChanged && message.thread == GetCurrentThreadId() ? 1 : 0;
    EXPECT_EQ(inStart, 3u);

    // With 0 in place of a selector and of a block size, this changes the rate alone, and the host
    // must hear of it exactly once.
    ScheduleReset(kName, Reset{0, 44100.0, 0, 1});
    ASSERT_TRUE(Step(kName, 1, kDeadlineMs));
    EXPECT_EQ(host.RateChanges(), std::vector<double>{44100.0});
    EXPECT_EQ(GetStats(kName).sampleRate, 44100.0);
}

// Each call is made twice on the same live driver, first told to fail and then told to work, so a
// failure must not leave the driver unable to carry on.
TEST_F(LoopbackDriverTest, FailingCallsAnswerTheirCodesAndRecoverWhenToldTo)
{
    struct FailingCall {
        Operation operation;
        std::function<ASIOError(IAsioDriver&)> call;
    };
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    double rate = 0.0;
    ASIOClockSource clocks[2]{};
    ASIOChannelInfo info{};
    // The order matters, because the second, successful call of each row takes effect. start()
    // leaves the driver running for the position and outputReady() rows until stop() ends it, and
    // disposeBuffers() comes last since it takes away the buffers and its name is looked for in
    // the error text.
    const std::vector<FailingCall> calls = {
        {kStart, [](IAsioDriver& x) { return x.start(); }},
        {kGetSamplePosition, [&](IAsioDriver& x) { return x.getSamplePosition(&position, &stamp); }},
        {kOutputReady, [](IAsioDriver& x) { return x.outputReady(); }},
        {kStop, [](IAsioDriver& x) { return x.stop(); }},
        {kGetChannels, [&](IAsioDriver& x) { return x.getChannels(&a, &b); }},
        {kGetLatencies, [&](IAsioDriver& x) { return x.getLatencies(&a, &b); }},
        {kGetBufferSize, [&](IAsioDriver& x) { return x.getBufferSize(&a, &b, &c, &d); }},
        {kCanSampleRate, [](IAsioDriver& x) { return x.canSampleRate(48000.0); }},
        {kGetSampleRate, [&](IAsioDriver& x) { return x.getSampleRate(&rate); }},
        {kSetSampleRate, [](IAsioDriver& x) { return x.setSampleRate(48000.0); }},
        {kGetClockSources,
         [&](IAsioDriver& x) {
             // Goes in as the room in clocks and comes back as a count. Earlier rows also write to
             // a, so it is set again before each call.
             a = 2;
             return x.getClockSources(clocks, &a);
         }},
        {kGetChannelInfo, [&](IAsioDriver& x) { return x.getChannelInfo(&info); }},
        {kControlPanel, [](IAsioDriver& x) { return x.controlPanel(); }},
        {kDisposeBuffers, [](IAsioDriver& x) { return x.disposeBuffers(); }},
    };
    Configure(kName, SteppedConfig());
    IAsioDriver* driver = host.Open(2, 2, 32);
    ASSERT_NE(driver, nullptr);
    for (const FailingCall& failing : calls) {
        SCOPED_TRACE(failing.operation);
        Config config = SteppedConfig();
        config.failing = failing.operation;
        // Changes the behaviour of a driver that is already open; the very next call must follow
        // it.
        Configure(kName, config);
        EXPECT_EQ(failing.call(*driver), ASE_HWMalfunction);
        Configure(kName, SteppedConfig());
        EXPECT_EQ(failing.call(*driver), ASE_OK);
    }
    char message[kAsioErrorMessageBytes];
    driver->getErrorMessage(message);
    // The text still names the last failure although the same call has succeeded since.
    EXPECT_NE(std::string(message).find("disposeBuffers"), std::string::npos);
    host.Close();

    Config config;
    // Operations are bit flags, so several can fail at once.
    config.failing = kInit | kCreateBuffers;
    Configure(kName, config);
    // Create() rather than Open(), because the test makes the init() and createBuffers() calls
    // itself to see each one fail.
    driver = host.Create();
    ASSERT_NE(driver, nullptr);
    // init() answers an ASIOBool, not an error code, so ASIOFalse is the failure here.
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    driver->getErrorMessage(message);
    EXPECT_NE(std::string(message).find("init"), std::string::npos);
    EXPECT_EQ(GetStats(kName).initialized, 0);
    // Taking kInit out lets the same instance initialise at the second try, which gets it as far
    // as the createBuffers() failure.
    config.failing = kCreateBuffers;
    Configure(kName, config);
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    ASIOBufferInfo buffers[1] = {{ASIOFalse, 0, {nullptr, nullptr}}};
    EXPECT_EQ(driver->createBuffers(buffers, 1, 32, &host.callbacks), ASE_HWMalfunction);
    EXPECT_FALSE(GetStats(kName).buffersCreated);
    host.Close();

    config.failing = kCreate;
    Configure(kName, config);
    // Starts as a success code, so the FAILED() check passes only if Create() really stored the
    // error.
    HRESULT created = S_OK;
    EXPECT_EQ(host.Create(&created), nullptr);
    EXPECT_TRUE(FAILED(created));
    EXPECT_EQ(GetStats(kName).liveDrivers, 0);
}

// Sets up answers that a host must survive: a count larger than the room given, a name without a
// terminator, a buffer index out of range and an unsupported outputReady().
TEST_F(LoopbackDriverTest, MisbehavesAsConfigured)
{
    Config config = SteppedConfig();
    config.clockSources = 3;
    config.reportedClockSources = 7;
    config.unterminatedNames = true;
    config.switchIndex = 5;
    config.outputReadySupported = false;
    Configure(kName, config);
    IAsioDriver* driver = host.Open(2, 2, 32);
    ASSERT_NE(driver, nullptr);

    ASIOClockSource clocks[3]{};
    // A marker just past the room offered below; it has to survive the call.
    clocks[2].index = -5;
    // Room for 2 of the 3 configured sources: two entries are written, yet the count comes back as
    // the configured 7.
    std::int32_t room = 2;
    ASSERT_EQ(driver->getClockSources(clocks, &room), ASE_OK);
    EXPECT_EQ(room, 7);
    EXPECT_EQ(clocks[1].index, 1);
    EXPECT_EQ(clocks[2].index, -5);  // only the room was written
    char name[kAsioNameBytes + 1];
    // A guard byte behind the name field. The driver fills all kAsioNameBytes without a terminator
    // and must not touch this one.
    name[kAsioNameBytes] = 'X';
    driver->getDriverName(name);
    // The length is passed because the name has no terminator; building the string from the
    // pointer alone would read past the field.
    EXPECT_EQ(std::string(name, kAsioNameBytes).find('\0'), std::string::npos);
    EXPECT_EQ(name[kAsioNameBytes], 'X');
    EXPECT_EQ(driver->outputReady(), ASE_NotPresent);
    // The call is counted even though it was refused.
    EXPECT_EQ(GetStats(kName).outputReadyCalls, 1u);

    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(Step(kName, 2, kDeadlineMs));
    // The configured index replaces the usual 0 and 1 on all three switches, the one inside
    // start() included.
    for (const SeenSwitch& seen : host.Switches())
        EXPECT_EQ(seen.index, 5);
}

TEST_F(LoopbackDriverTest, InstallWritesTheDriverKeyAndUninstallTakesTheDriverAway)
{
    HKEY key = nullptr;
    const std::string path = "SOFTWARE\\ASIO\\" + kName;
    // KEY_WOW64_64KEY picks the 64-bit view of the registry, so a 32-bit build would look in the
    // same place.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    char text[64] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "{6A1F3C52-9E47-4B8D-A2C1-5F0E7D3B9C84}");
    // The query takes the buffer size in and hands the value's length back, 39 bytes for the CLSID
    // with its terminator, so the full size is restored before the next one.
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Description", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(text), kName);
    RegCloseKey(key);

    // Keeps an instance alive, not yet initialised, across the uninstall, so that the init() below
    // shows it no longer depends on the registration.
    ASSERT_NE(host.Create(), nullptr);
    EXPECT_TRUE(Uninstall(kName));
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    EXPECT_EQ(host.driver->init(nullptr), ASIOTrue);  // a driver alive keeps working
    host.Close();
    HRESULT created = S_OK;
    EXPECT_EQ(host.Create(&created), nullptr);
    EXPECT_TRUE(FAILED(created));
}

#if !defined(_WIN32)
// Compares counts of open objects with those taken before the driver existed, so whatever the
// process already holds does not matter.
TEST_F(LoopbackDriverTest, ReleaseWhileRunningEndsTheClockThreadAndFreesEverything)
{
    const zelwin32::sim::OpenCounts before = zelwin32::sim::CountOpen();
    IAsioDriver* driver = host.Open(2, 2, 32);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitForSwitches(kName, 3, kDeadlineMs));
    // The real-time clock adds exactly one thread. Checking it here shows that the later
    // comparison has something to detect.
    EXPECT_EQ(zelwin32::sim::CountOpen().threads, before.threads + 1);
    host.Close();  // no stop: the one Release ends it all

    const Stats stats = GetStats(kName);
    EXPECT_EQ(stats.liveDrivers, 0);
    EXPECT_FALSE(stats.running);
    EXPECT_FALSE(stats.buffersCreated);
    const zelwin32::sim::OpenCounts after = zelwin32::sim::CountOpen();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.comObjects, before.comObjects);
    EXPECT_EQ(after.registryKeys, before.registryKeys);
}

// Looked at while the program starts, before any test installs or removes a driver.
const bool gDefaultDriverAtStart = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\zelaudiodevice Loopback", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}();

// Checks the answer saved at start-up rather than asking the registry now, since TearDown() of any
// driver test run earlier has removed the drivers.
TEST(LoopbackMachineTest, TheMachineStartsWithTheDefaultDriverInstalled)
{
    EXPECT_TRUE(gDefaultDriverAtStart);
}
#endif

}  // namespace
}  // namespace zelasio::loopback::test
