// The ASIO class's driver list, loading and probing, and the control panel, on the simulated
// machine's loopback drivers.

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "AsioClassTestSupport.h"
#include "MultiAudioDevice.h"

namespace zelaudiodevice::test {
namespace {

using AsioDriverListTest = AsioClassTest;

// The tests register drivers, bring the class up with Start, then query it or create a device,
// while the loopback's statistics show what was done to the drivers. A listed driver carries fixed
// placeholders until Create loads and probes it, so ExpectPlaceholder describes the state before a
// probe and also proves that a failed probe wrote nothing. LowerCase changes A to Z alone, which
// keeps a UID's digits and punctuation for the lookups in other letter case. The later tests
// select devices through the manager, where only one driver may be loaded at a time.
String LowerCase(String text)
{
    for (char16_t& unit : text) {
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return text;
}

// Two channels each way make an unprobed driver pass the filters for having inputs and for having
// outputs, and fail both of the "only" filters.
void ExpectPlaceholder(const DeviceInfo& info)
{
    EXPECT_EQ(info.mNumInputs, 2);
    EXPECT_EQ(info.mNumOutputs, 2);
    EXPECT_EQ(info.mNominalSampleRate, 44100.0f);
    EXPECT_EQ(info.mIOBlockSizes, std::vector<long>{1024});
    EXPECT_EQ(info.mSampleRates, std::vector<float>{44100.0f});
    EXPECT_TRUE(info.mClockSourceIndices.empty());
    EXPECT_TRUE(info.mClockSourceNames.empty());
}

TEST_F(AsioDriverListTest, ListsEveryDriverWithPlaceholdersUntilAProbeFillsInTheDriversValues)
{
    InstallLoopback();
    loopback::Config config;
    // Each value differs from its placeholder, so a field that the probe forgot to fill in would
    // show.
    config.inputs = 4;
    config.outputs = 6;
    config.sampleRate = 88200.0;
    config.preferredBlockSize = 128;
    config.clockSources = 3;
    InstallSecond(config);
    Start();

    EXPECT_EQ(mClass->GetClassName(), u"ASIO");
    EXPECT_FALSE(mClass->IsDefaultClass());
    EXPECT_TRUE(mClass->HasControlPanel());
    const DeviceInfoMap devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_EQ(devices.count(kLoopbackUID), 1u);
    ASSERT_EQ(devices.count(kSecondUID), 1u);
    EXPECT_EQ(devices.at(kLoopbackUID).mName, kLoopbackWideName);
    EXPECT_EQ(devices.at(kSecondUID).mName, u"Second Loopback");
    for (const auto& [uid, info] : devices)
        ExpectPlaceholder(info);
    EXPECT_TRUE(Devices(kInputOnly).empty()) << "an unprobed driver shows outputs too";
    EXPECT_TRUE(Devices(kOutputOnly).empty());
    EXPECT_EQ(Devices(kHasInput).size(), 2u);
    EXPECT_EQ(Devices(kHasOutput).size(), 2u);
    EXPECT_TRUE(mClass->HasInputs());
    EXPECT_TRUE(mClass->HasOutputs());
    EXPECT_EQ(loopback::GetStats(kSecondName).liveDrivers, 0) << "listing loads no driver";
    EXPECT_EQ(loopback::GetStats(loopback::kLoopbackName).liveDrivers, 0);

    // The format asked for is not the driver's: the device takes the driver's own.
    const AudioDevicePtr device = Create(LowerCase(kSecondUID), 256, 96000.0f);
    ASSERT_TRUE(device) << "found in other letter case";
    EXPECT_EQ(device->GetIOBlockSize(), 128);
    EXPECT_EQ(device->GetSampleRate(), 88200.0f);
    // Read while the device is still held. Once it is released its driver goes too, and this count
    // with it.
    EXPECT_EQ(loopback::GetStats(kSecondName).initialized, 1);

    DeviceInfo probed;
    ASSERT_TRUE(mClass->GetDeviceInfo(kSecondUID, probed));
    EXPECT_EQ(probed.mNumInputs, 4);
    EXPECT_EQ(probed.mNumOutputs, 6);
    EXPECT_EQ(probed.mNominalSampleRate, 88200.0f);
    EXPECT_EQ(probed.mIOBlockSizes, std::vector<long>{128});
    EXPECT_EQ(probed.mSampleRates, std::vector<float>{88200.0f});
    EXPECT_EQ(probed.mClockSourceIndices, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(probed.mClockSourceNames, (std::vector<String>{u"Internal", u"External 1", u"External 2"}));
    // The value is copied into a variable because the check takes its arguments by reference, and
    // a reference cannot bind to a field of a packed record. The copy is also needed because the
    // table is a temporary that ends with this statement.
    void* const window = mClass->GetDriverTableCopy().begin()->second.mDriverInfo.sysRef;  // a packed record
    EXPECT_EQ(window, GetDesktopWindow());
    DeviceInfo other;
    ASSERT_TRUE(mClass->GetDeviceInfo(kLoopbackUID, other));
    // Probing one driver must leave the entry of the other as it was.
    ExpectPlaceholder(other);
}

TEST_F(AsioDriverListTest, LooksUpUIDsWithoutLetterCaseOnlyWhereItShould)
{
    InstallLoopback();
    Start();
    const String lower = LowerCase(kLoopbackUID);
    // If the UID had no capital letters, the checks below would compare it with itself and prove
    // nothing.
    ASSERT_NE(lower, kLoopbackUID);

    DeviceInfo info;
    EXPECT_TRUE(mClass->GetDeviceInfo(lower, info));
    float rate = -1.0f;
    // GetDeviceInfo finds the UID in any letter case, but the two rate queries match it exactly.
    // On a miss this one leaves the caller's value alone, and the other answers with the base
    // class's standard rates.
    EXPECT_EQ(mClass->GetDeviceSampleRate(lower, rate), kDeviceFeatureNotSupported);
    EXPECT_EQ(rate, -1.0f) << "untouched";
    EXPECT_EQ(mClass->GetSupportedSampleRates(lower), mClass->AudioDeviceClass::GetSupportedSampleRates(lower))
        << "the standard rates";
    EXPECT_EQ(mClass->GetDeviceSampleRate(kLoopbackUID, rate), kNoError);
    EXPECT_EQ(rate, 44100.0f);
    EXPECT_EQ(mClass->GetSupportedSampleRates(kLoopbackUID), std::vector<float>{44100.0f});

    EXPECT_EQ(mClass->GetDefaultDeviceUID(true), kLoopbackUID);
    EXPECT_EQ(mClass->GetDefaultDeviceUID(false), kLoopbackUID);
    EXPECT_EQ(mClass->GetDefaultDeviceName(true), kLoopbackWideName);

    // A driver reset reports new values; the table keeps them.
    mClass->UpdateDeviceInfo(lower, 96000.0f, 64);
    ASSERT_TRUE(mClass->GetDeviceInfo(kLoopbackUID, info));
    EXPECT_EQ(info.mNominalSampleRate, 96000.0f);
    EXPECT_EQ(info.mIOBlockSizes, std::vector<long>{64});
    EXPECT_EQ(info.mSampleRates, std::vector<float>{96000.0f});

    // What no device could open at is not taken.
    const std::pair<float, std::int32_t> unusable[] = {{std::numeric_limits<float>::quiet_NaN(), 128},
                                                       {std::numeric_limits<float>::infinity(), 128},
                                                       {0.0f, 128},
                                                       {48000.0f, 0},
                                                       {48000.0f, -64}};
    // Each pair has one bad half and one usable half, and neither may be stored: 48000 Hz with 0
    // frames must leave the rate at 96000. NaN needs a check of its own kind, because it compares
    // false with everything and would slip past a test for rates of zero or less.
    for (const auto& [badRate, badSize] : unusable) {
        SCOPED_TRACE(testing::Message() << badRate << " Hz, " << badSize << " frames");
        mClass->UpdateDeviceInfo(kLoopbackUID, badRate, badSize);
        ASSERT_TRUE(mClass->GetDeviceInfo(kLoopbackUID, info));
        EXPECT_EQ(info.mNominalSampleRate, 96000.0f);
        EXPECT_EQ(info.mIOBlockSizes, std::vector<long>{64});
        EXPECT_EQ(info.mSampleRates, std::vector<float>{96000.0f});
    }
}

TEST_F(AsioDriverListTest, ADriverWhoseClassIdCannotBeReadIsListedUnderItsName)
{
    // The registry entry is written by hand, so that its CLSID value can hold text that is no
    // class id.
    const std::string key = std::string(zelasio::kAsioDriversKey) + "\\No Class Id";
    HKEY driver = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &driver, nullptr),
              ERROR_SUCCESS);
    const char clsid[] = "not a class id";
    // The size includes the terminating zero, which belongs to the data of a REG_SZ value.
    EXPECT_EQ(RegSetValueExA(driver, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof clsid),
              ERROR_SUCCESS);
    RegCloseKey(driver);
    Start();

    const DeviceInfoMap devices = Devices();
    // With no readable class id the name serves as the UID, so the driver still has a key in the
    // map.
    ASSERT_EQ(devices.count(u"No Class Id"), 1u);
    EXPECT_EQ(devices.at(u"No Class Id").mName, u"No Class Id");
    ExpectPlaceholder(devices.at(u"No Class Id"));
    EXPECT_FALSE(Create(u"no class id")) << "nothing to create it from";
}

TEST_F(AsioDriverListTest, WithoutDriversEveryReaderAnswersNothing)
{
    Start();
    EXPECT_TRUE(Devices().empty());
    EXPECT_TRUE(mClass->GetDefaultDeviceName(false).empty());
    EXPECT_TRUE(mClass->GetDefaultDeviceUID(true).empty());
    DeviceInfo info;
    // A marker: a failed lookup must leave the caller's record alone, not clear it.
    info.mName = u"kept";
    EXPECT_FALSE(mClass->GetDeviceInfo(kLoopbackUID, info));
    EXPECT_EQ(info.mName, u"kept");
    float rate = 0.0f;
    EXPECT_EQ(mClass->GetDeviceSampleRate(kLoopbackUID, rate), kDeviceFeatureNotSupported);
    EXPECT_EQ(mClass->GetSupportedSampleRates(kLoopbackUID),
              mClass->AudioDeviceClass::GetSupportedSampleRates(String()));
    EXPECT_FALSE(Create(kLoopbackUID));
    EXPECT_FALSE(mClass->HasInputs());
    EXPECT_FALSE(mClass->HasOutputs());
}

TEST_F(AsioDriverListTest, ADriverWithANameOf32CharactersOrMoreLoads)
{
    const std::string longName = "A Loopback Driver With A Long Name, 47 Characters";
    // ASIO's own field for a driver name has 32 bytes with the terminator, so a name of this
    // length no longer fits there. The listed name must still be complete.
    ASSERT_GE(longName.size(), 32u);
    ASSERT_TRUE(loopback::Install(longName, kSecondClsid));
    Start();
    DeviceInfo info;
    ASSERT_TRUE(mClass->GetDeviceInfo(kSecondUID, info));
    EXPECT_EQ(info.mName, zelcore::utility::AsciiToUTF16(longName));
    // The returned pointer is a temporary, so the device is released at the end of this statement
    // and the next line can expect its driver to be gone.
    EXPECT_TRUE(Create(kSecondUID));
    EXPECT_EQ(loopback::GetStats(longName).liveDrivers, 0) << "the device took its driver with it";
}

// A driver that fails or answers what no driver may is passed over: no device, the entry as it
// was, and nothing left behind once the class is gone.
TEST_F(AsioDriverListTest, ADriverThatFailsAtLoadInitOrProbeGivesNoDevice)
{
    // Each row changes one setting of a fresh default configuration, so a failure points at that
    // setting. A plain function pointer is enough because the lambdas capture nothing.
    struct Case {
        const char* what;
        void (*configure)(loopback::Config&);
    };
    const Case cases[] = {
        {"create", [](loopback::Config& c) { c.failing = loopback::kCreate; }},
        {"init", [](loopback::Config& c) { c.failing = loopback::kInit; }},
        {"sample rate", [](loopback::Config& c) { c.failing = loopback::kGetSampleRate; }},
        {"buffer size", [](loopback::Config& c) { c.failing = loopback::kGetBufferSize; }},
        {"channels", [](loopback::Config& c) { c.failing = loopback::kGetChannels; }},
        {"block size 0", [](loopback::Config& c) { c.preferredBlockSize = 0; }},
        {"negative block size", [](loopback::Config& c) { c.preferredBlockSize = -256; }},
        {"rate 0", [](loopback::Config& c) { c.sampleRate = 0.0; }},
        {"negative rate", [](loopback::Config& c) { c.sampleRate = -48000.0; }},
        {"NaN rate", [](loopback::Config& c) { c.sampleRate = std::numeric_limits<double>::quiet_NaN(); }},
    };
    // The rows differ in how far loading gets. The first two fail before the driver is ready, the
    // others once it is initialized, either at a question or because of an unusable answer. The
    // entry must keep its placeholders in all of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loopback::Config config;
        c.configure(config);
        InstallLoopback(config);
        Start();
        EXPECT_FALSE(Create(kLoopbackUID));
        DeviceInfo info;
        ASSERT_TRUE(mClass->GetDeviceInfo(kLoopbackUID, info));
        ExpectPlaceholder(info);
        // The statistics are read after the class has shut down, since a driver that failed may
        // stay loaded until then.
        Shutdown();
        mStarted = false;
        const loopback::Stats stats = loopback::GetStats(loopback::kLoopbackName);
        EXPECT_EQ(stats.liveDrivers, 0);
        // In the probe rows the driver did get through its init, so 0 here means that it was also
        // closed again and not just dropped.
        EXPECT_EQ(stats.initialized, 0);
        loopback::RemoveAllDrivers();
    }
}

TEST_F(AsioDriverListTest, WhatADriverCountsBeyondItsRoomOrBelowZeroIsNotUsed)
{
    loopback::Config config;
    config.inputs = -3;
    config.clockSources = 40;
    // The driver claims 40 clock sources, but the record has room for 10. Using the claimed number
    // would read past the array.
    config.reportedClockSources = 40;
    config.unterminatedNames = true;
    InstallLoopback(config);
    Start();
    ASSERT_TRUE(Create(kLoopbackUID));
    DeviceInfo info;
    ASSERT_TRUE(mClass->GetDeviceInfo(kLoopbackUID, info));
    EXPECT_EQ(info.mNumInputs, 0) << "a negative count is no channel";
    EXPECT_EQ(info.mNumOutputs, 2);
    EXPECT_EQ(info.mClockSourceIndices.size(), 10u) << "only what fitted the room";
    ASSERT_EQ(info.mClockSourceNames.size(), 10u);
    // A name without its terminator has to end at the 32 characters of its field, or it would run
    // on into the next record.
    for (const String& name : info.mClockSourceNames)
        EXPECT_LE(name.size(), 32u);
}

// ---- One driver at a time ------------------------------------------------------------------------

using AsioDriverLoadingTest = AsioClassTest;

TEST_F(AsioDriverLoadingTest, AStackedRequestForTwoDriversFailsAndLeavesNoDriverRunning)
{
    InstallLoopback();
    InstallSecond();
    Start();
    // The first UID is the input and the second the output. Two different drivers would both have
    // to be loaded, so the request fails as a whole instead of opening one side.
    EXPECT_EQ(SelectMultiDevice(AsioAudioDeviceClass::kClassID, kSecondUID, kLoopbackUID, false, u"Second Loopback",
                                kLoopbackWideName),
              kDeviceFailedToOpen);
    // The null device stands in after the failure, and the loop below looks at both drivers
    // because the one that loaded first has to be released as well.
    EXPECT_TRUE(IsNullAudioDevice(false));
    for (const char* name : {loopback::kLoopbackName, kSecondName}) {
        const loopback::Stats stats = loopback::GetStats(name);
        EXPECT_FALSE(stats.running) << name;
        EXPECT_EQ(stats.liveDrivers, 0) << name;
    }

    // One driver for both directions, or for one alone, works.
    ASSERT_EQ(SelectMultiDevice(AsioAudioDeviceClass::kClassID, kSecondUID, kSecondUID, false, u"Second Loopback",
                                u"Second Loopback"),
              kNoError);
    EXPECT_TRUE(loopback::GetStats(kSecondName).running);
    // An empty input UID asks for output alone. The request also changes drivers, so the one in
    // use has to be let go before the other can load.
    ASSERT_EQ(
        SelectMultiDevice(AsioAudioDeviceClass::kClassID, String(), kLoopbackUID, false, String(), kLoopbackWideName),
        kNoError);
    EXPECT_TRUE(loopback::GetStats(loopback::kLoopbackName).running);
    EXPECT_EQ(loopback::GetStats(kSecondName).liveDrivers, 0) << "the driver before was released";
    EXPECT_EQ(loopback::GetStats(kSecondName).switchesWhileStopped, 0u);
}

TEST_F(AsioDriverLoadingTest, TheControlPanelLeavesTheDriverStopped)
{
    InstallLoopback();
    Start();
    ASSERT_EQ(SelectDevice(AsioAudioDeviceClass::kClassID, kLoopbackUID, false), kNoError);
    // GetCurrentAsioDevice looks inside a stacked device only. That is why the same driver is
    // selected again below for both directions, before the panel is opened.
    EXPECT_FALSE(GetCurrentAsioDevice()) << "a plain ASIO device is not a stacked device's";

    ASSERT_EQ(SelectMultiDevice(AsioAudioDeviceClass::kClassID, kLoopbackUID, kLoopbackUID, false, kLoopbackWideName,
                                kLoopbackWideName),
              kNoError);
    // Holding the device here keeps it alive through ShowControlPanel, so that its state can still
    // be asked for afterwards.
    const boost::intrusive_ptr<AsioAudioDevice> device = GetCurrentAsioDevice();
    ASSERT_TRUE(device);
    ASSERT_TRUE(loopback::GetStats(loopback::kLoopbackName).running);

    mClass->ShowControlPanel();
    // Taken after the call has returned: the panel was opened once and is closed again, but the
    // driver was not started anew. Whoever needs sound after the panel has to start the device.
    const loopback::Stats stats = loopback::GetStats(loopback::kLoopbackName);
    EXPECT_EQ(stats.controlPanelCalls, 1u);
    EXPECT_FALSE(stats.running);
    EXPECT_FALSE(device->IsControlPanelOpen());
    EXPECT_FALSE(device->IsRunning());
}

TEST_F(AsioDriverLoadingTest, NoCurrentAsioDeviceWhenTheStackedDeviceIsOfAnotherClass)
{
    InstallLoopback();
    Start();
    DeviceInfoMap wave;
    // The check also guards the next line, since begin() of an empty map must not be dereferenced.
    ASSERT_GT(GetDeviceInfoMap(kMMEDeviceClassIdentifier, wave, kHasOutput), 0);
    const String output = wave.begin()->first;
    ASSERT_EQ(
        SelectMultiDevice(kMMEDeviceClassIdentifier, String(), output, false, String(), wave.begin()->second.mName),
        kNoError);
    EXPECT_FALSE(GetCurrentAsioDevice());
    mClass->ShowControlPanel();  // no driver loaded: nothing to stop or open
    EXPECT_EQ(loopback::GetStats(loopback::kLoopbackName).controlPanelCalls, 0u);
}

}  // namespace
}  // namespace zelaudiodevice::test
