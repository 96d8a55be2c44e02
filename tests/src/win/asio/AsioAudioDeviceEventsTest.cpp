// The ASIO device's side of a running stream: dropouts, suspension, the driver's messages and
// resets, and the settings that wait for the next open.

#include <cstring>
#include <string>
#include <vector>

#include "AsioDeviceTestSupport.h"

namespace zelaudiodevice::test {
namespace {

// Each test puts a device on the loopback driver, whose clock is stepped, so audio moves only when
// Step() makes the driver switch halves. After a step, the tests read what reached the driver with
// Played(), what the device asked of the manager in mRequests, and what it told its class in
// mChanges. Driver messages are sent by calling the device's static callbacks directly. Trace text
// is collected from the moment a TraceCapture is made until its Stop(), so each capture starts
// just before the action it is to witness.
std::vector<float> AsFloats(const std::vector<std::uint8_t>& bytes)
{
    // The division drops a trailing partial sample, and the copy below takes its length from the
    // result, so it never reads past the bytes. The outcome is meaningful only while the driver
    // runs 32 bit float little endian, as it does here by default: 1024 bytes give 256 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST_F(AsioDeviceTest, OutputRunningShortIsADropoutWhileAnEmptyRingIsNot)
{
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    // Without an input stream, output is the only direction that can run short, which fits the
    // trace text expected below.
    StreamHost host(*mDevice, 2, false);
    ASSERT_TRUE(host.Ready());
    const long block = mDevice->GetIOBlockSize();
    TraceCapture trace(kDeviceTrace);

    // Nothing has been written yet, so the ring is empty rather than short and the count must stay
    // at 0.
    ASSERT_TRUE(Step());
    EXPECT_EQ(mRequests.Count(AudioDevice::kDropout, AudioDevice::kDropoutShortRing), 0);

    // Half a block makes the ring short but not empty. With 256 frames, 0 to 127 play 0.25 and 128
    // to 255 must be filled with zeros.
    host.Play([](long, long) { return 0.25f; }, 0, block / 2);
    ASSERT_TRUE(Step());
    const std::string text = trace.Stop();
    EXPECT_EQ(mRequests.Count(AudioDevice::kDropout, AudioDevice::kDropoutShortRing), 1);
    EXPECT_NE(text.find("Dropout in zelaudiodevice Loopback on output stream(s)."), std::string::npos) << text;
    const std::vector<float> half = AsFloats(Played(0));
    ASSERT_EQ(half.size(), static_cast<std::size_t>(block));
    for (long i = 0; i < block; ++i)
        ASSERT_EQ(half[static_cast<std::size_t>(i)], i < block / 2 ? 0.25f : 0.0f) << i;

    // Stopped, a short ring is no dropout report.
    ASSERT_EQ(mDevice->Stop(), kNoError);
    EXPECT_FALSE(mDevice->IsRunning());
}

TEST_F(AsioDeviceTest, SuspendedDeviceLeavesTheDriverHalvesAsTheyWereAndSkipsTheService)
{
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);
    std::atomic<long> calls{0};
    mDevice->SetIOCallback([&calls](std::uint64_t, bool, bool) { ++calls; });
    StreamHost host(*mDevice, 2, false);
    const long block = mDevice->GetIOBlockSize();
    // Keeps what each driver half held before suspension, for comparison once the device stops
    // writing.
    std::vector<std::vector<std::uint8_t>> halves;
    for (long n = 0; n < 2; ++n) {
        // Both halves need contents that can be told apart: the first ramp starts at 0.125, the
        // second at 0.25, and each rises by a millionth per frame, so a shifted block would show
        // too.
        host.Play([n](long, long frame) { return static_cast<float>(n + 1) / 8.0f + static_cast<float>(frame) / 1e6f; },
                  0, block);
        ASSERT_TRUE(Step());
        halves.push_back(Played(0));
    }
    ASSERT_NE(halves[0], halves[1]);
    // Queued before the suspension on purpose: if the device still served its streams, -0.5 would
    // replace the old halves in the next two steps.
    host.Play([](long, long) { return -0.5f; }, 0, block);

    mDevice->SetIOSuspended(true);
    const long callsBefore = calls.load();
    ASSERT_TRUE(Step());
    // The driver alternates between two halves, so the third switch is back on the first and the
    // fourth on the second.
    EXPECT_EQ(Played(0), halves[0]);
    ASSERT_TRUE(Step());
    EXPECT_EQ(Played(0), halves[1]);
    EXPECT_EQ(calls.load(), callsBefore);

    mDevice->SetIOSuspended(false);
    ASSERT_TRUE(Step());
    // The block queued before the suspension is still in the ring and is the first thing played
    // afterwards.
    EXPECT_EQ(AsFloats(Played(0)).front(), -0.5f);
    EXPECT_GT(calls.load(), callsBefore);
}

// One question to the device and the reply expected while it is open.
struct MessageCase {
    std::int32_t selector;
    std::int32_t value;
    std::int32_t answer;
};

TEST_F(AsioDeviceTest, MessagesAreAnsweredByTheTableOnlyWhileADeviceIsOpen)
{
    // In the kAsioSelectorSupported rows the value is the selector being asked about; the other
    // rows send the selector itself. The two can differ: kAsioSupportsTimeCode is a known selector
    // (1), yet its own answer is 0. Reset and latency reports are only asked about here, because
    // sending them would suspend the device and break the check after the loop.
    const MessageCase cases[] = {
        {kAsioSelectorSupported, kAsioEngineVersion, 1},
        {kAsioSelectorSupported, kAsioResetRequest, 1},
        {kAsioSelectorSupported, kAsioBufferSizeChange, 0},
        {kAsioSelectorSupported, kAsioResyncRequest, 1},
        {kAsioSelectorSupported, kAsioLatenciesChanged, 1},
        {kAsioSelectorSupported, kAsioSupportsTimeInfo, 1},
        {kAsioSelectorSupported, kAsioSupportsTimeCode, 1},
        {kAsioSelectorSupported, kAsioMMCCommand, 0},
        {kAsioSelectorSupported, kAsioSupportsInputMonitor, 1},
        {kAsioSelectorSupported, kAsioSelectorSupported, 0},
        {kAsioEngineVersion, 0, 2},
        {kAsioBufferSizeChange, 512, 0},
        {kAsioResyncRequest, 0, 1},
        {kAsioSupportsTimeInfo, 0, 1},
        {kAsioSupportsTimeCode, 0, 0},
        {kAsioMMCCommand, 0, 0},
        {99, 0, 0},
    };
    mDevice = MakeDevice();
    ASSERT_TRUE(mDevice);
    // A device that is made but not open does not answer: the same question gives 2 once Open()
    // has succeeded.
    EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 0) << "before open";

    ASSERT_EQ(mDevice->Open(), kNoError);
    TraceCapture trace(kDeviceTrace);
    for (const MessageCase& c : cases)
        EXPECT_EQ(AsioAudioDevice::AsioMessage(c.selector, c.value, nullptr, nullptr), c.answer)
            << c.selector << "/" << c.value;
    EXPECT_NE(trace.Stop().find("AsioMessage - selector = 99"), std::string::npos);
    EXPECT_FALSE(mDevice->IsIOSuspended());

    ASSERT_EQ(mDevice->Close(), kNoError);
    for (const MessageCase& c : cases)
        EXPECT_EQ(AsioAudioDevice::AsioMessage(c.selector, c.value, nullptr, nullptr), 0) << "closed: " << c.selector;
    // An open device acknowledges this request with 1, so 0 shows that nobody took it.
    EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioResetRequest, 0, nullptr, nullptr), 0);
}

TEST_F(AsioDeviceTest, ResetReportsSuspendTellTheClassAndAskForAReloadExceptWhileThePanelIsOpen)
{
    mDevice = MakeRunningDevice();
    ASSERT_TRUE(mDevice);

    // While the panel is open a reset request is still acknowledged with 1, but neither it nor the
    // rate report suspends the device, asks for a reload or reaches the class.
    mDevice->SetControlPanelOpen(true);
    EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioResetRequest, 0, nullptr, nullptr), 1);
    AsioAudioDevice::AsioSampleRateDidChange(44100.0);
    EXPECT_FALSE(mDevice->IsIOSuspended());
    EXPECT_EQ(mRequests.Count(AudioDevice::kReloadRequest, 0), 0);
    EXPECT_EQ(mChanges->Count(), 0u);
    mDevice->SetControlPanelOpen(false);

    struct Report {
        const char* what;
        std::function<void()> send;
    };
    const Report reports[] = {
        {"reset request", [] { EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioResetRequest, 0, nullptr, nullptr), 1); }},
        {"latencies changed",
         [] { EXPECT_EQ(AsioAudioDevice::AsioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr), 1); }},
        {"rate changed", [] { AsioAudioDevice::AsioSampleRateDidChange(96000.0); }},
    };
    long expected = 0;
    for (const Report& report : reports) {
        // Each report leaves the device suspended, so the flag is cleared first; otherwise the
        // later check would pass on the previous report's work.
        mDevice->SetIOSuspended(false);
        TraceCapture trace(kDeviceTrace);
        report.send();
        ++expected;
        EXPECT_NE(trace.Stop().find("Received message from device to reload."), std::string::npos) << report.what;
        EXPECT_TRUE(mDevice->IsIOSuspended()) << report.what;
        EXPECT_EQ(mRequests.Count(AudioDevice::kReloadRequest, 0), expected) << report.what;
        // Counts run on through the loop (1, 2, 3), so each report must add exactly one change.
        // The assertion also protects back() from an empty list.
        ASSERT_EQ(mChanges->Count(), static_cast<std::size_t>(expected));
        // The rate report carries 96000, yet the class is told 48000 and 256, the values the
        // driver really runs at, not the argument.
        EXPECT_EQ(mChanges->changes.back(), std::make_pair(48000.0f, std::int32_t{256})) << report.what;
    }
}

TEST_F(AsioDeviceTest, OpenTracesTheRateEveryChannelAndTheBlockSize)
{
    mDevice = MakeDevice();
    ASSERT_TRUE(mDevice);
    TraceCapture trace(kDeviceTrace);
    ASSERT_EQ(mDevice->Open(), kNoError);
    const std::string text = trace.Stop();
    // The leading "> " and the line end pin the whole line, so a block size of 2560 would not pass
    // for 256. Both line endings are counted and summed; a text matches only one of them, so a sum
    // of 1 means traced exactly once.
    for (const std::string line : {"Channel index 0 name is Loopback In 1", "Channel index 1 name is Loopback In 2",
                                   "Channel index 0 name is Loopback Out 1", "Channel index 1 name is Loopback Out 2",
                                   "ASIO device sample type is 32 bit float little endian",
                                   "Running IO Block Size =  256", "Running sample rate =  48000"})
        EXPECT_EQ(CountOf(text, "> " + line + "\n") + CountOf(text, "> " + line + "\r\n"), 1) << line << text;
}

TEST_F(AsioDeviceTest, RateIsCheckedWithTheDriverAndBlockSizeWaitsForTheNextOpen)
{
    mDevice = MakeDevice();
    ASSERT_TRUE(mDevice);
    // A marker entry: before Open() the call must leave the caller's list untouched.
    std::vector<String> names = {u"kept"};
    mDevice->GetChannelNames(true, names);
    EXPECT_EQ(names, std::vector<String>{u"kept"});

    // A refused rate changes nothing: the current rate, the supported list and the changed flag
    // all stay as they were.
    EXPECT_EQ(mDevice->SetSampleRate(12345.0f), kDeviceFailedToSetSampleRate);
    EXPECT_EQ(mDevice->GetSampleRate(), 48000.0f);
    EXPECT_EQ(mDevice->GetSupportedSampleRates(), std::vector<float>{48000.0f});
    EXPECT_FALSE(mDevice->HardwareSettingsChanged());
    // An accepted rate shows at once in the device's getters and marks the settings as changed,
    // while the driver itself still runs at 48000.
    EXPECT_EQ(mDevice->SetSampleRate(44100.0f), kNoError);
    EXPECT_EQ(mDevice->GetSampleRate(), 44100.0f);
    EXPECT_EQ(mDevice->GetSupportedSampleRates(), std::vector<float>{44100.0f});
    EXPECT_EQ(loopback::GetStats(kDriver).sampleRate, 48000.0) << "the driver keeps its rate";
    EXPECT_TRUE(mDevice->HardwareSettingsChanged());

    // The device's own record takes the new size immediately; the driver's buffers are checked
    // only after Open(), which creates them at 128.
    EXPECT_EQ(mDevice->SetIOBlockSize(128), kNoError);
    EXPECT_EQ(mDevice->GetDriverRecord().mDeviceInfo.mIOBlockSizes, std::vector<long>{128});
    EXPECT_EQ(mDevice->GetIOBlockSize(), 128);
    ASSERT_EQ(mDevice->Open(), kNoError);
    EXPECT_EQ(loopback::GetStats(kDriver).bufferSize, 128);
    mDevice->GetChannelNames(true, names);
    // Two names, not three: once open, the call replaces the list, and the marker entry is gone.
    EXPECT_EQ(names.size(), 2u);
    mDevice->GetChannelNames(false, names);
    EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace zelaudiodevice::test
