// The ASIO host layer on the simulated machine: the driver list read from the registry, the loader
// that creates a driver through COM, and the ASIO calls, against a fake driver of the test's own
// that counts its references and calls and can misbehave.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/Win32TestSupport.h"
#include "zelasio/AsioHost.h"
#include "zelwin32/sim/Control.h"

namespace {

using zelwin32::test::FinishThread;
using zelwin32::test::StartThread;

// The three ids differ in the last digit of their first field. SetUp serves the first two; the
// third has no class behind it, so creating it fails.
constexpr CLSID kFirstClsid = {0x6A0C58E1, 0x31F2, 0x4D7B, {0x8E, 0x14, 0x2B, 0x90, 0x4C, 0x1D, 0x5F, 0xA7}};
constexpr CLSID kSecondClsid = {0x6A0C58E2, 0x31F2, 0x4D7B, {0x8E, 0x14, 0x2B, 0x90, 0x4C, 0x1D, 0x5F, 0xA7}};
constexpr CLSID kUnservedClsid = {0x6A0C58E3, 0x31F2, 0x4D7B, {0x8E, 0x14, 0x2B, 0x90, 0x4C, 0x1D, 0x5F, 0xA7}};
constexpr std::int32_t kFakeVersion = 7;

// The text form that the registry holds, with braces: 36 characters of digits and hyphens and two
// braces make 38, which fit the 40 bytes with their terminator.
std::string ClsidText(const CLSID& id)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

/// What the fake drivers of one class did, and how they behave.
struct FakeClass {
    // Behaviour.
    ASIOBool initAnswer = ASIOTrue;
    bool terminates = true;  // false: every name fills its whole field and has no terminator
    // Written back as the count whatever room the caller gave, so it can exceed the number of
    // records filled.
    std::int32_t clockSourcesReported = 2;
    // What happened.
    int created = 0;
    // Counted in the last Release, so comparing it with `created` shows whether a driver is still
    // alive.
    int destroyed = 0;
    int references = 0;  // held now, over all its drivers
    // Stays 0 in every test: TearDown fails if the loader asks a driver for another interface.
    int queries = 0;
    // The interface id that the creation call passed; the loader is expected to pass the driver's
    // class id here.
    IID interfaceAsked{};
    void* initWindow = nullptr;
    double lastValue = 0;  // the argument of the latest call that takes one
};

/// Each operation answers the number of its slot, so that a call that reaches the wrong one shows.
class FakeDriver final : public IAsioDriver {
public:
    // The new driver starts with the one reference its creator receives, counted in both places.
    // The FakeClass must outlive the driver, which writes to it up to its last Release.
    explicit FakeDriver(FakeClass& owner) : mOwner(owner)
    {
        ++mOwner.created;
        ++mOwner.references;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        // Refuses every interface, so a loader that depended on a query would get no driver.
        ++mOwner.queries;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ++mOwner.references;
        return ++mRefs;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        --mOwner.references;
        // The count is kept in a local because `delete this` ends the object before the return.
        const ULONG left = --mRefs;
        if (left == 0) {
            ++mOwner.destroyed;
            delete this;
        }
        return left;
    }

    ASIOBool init(void* sysHandle) override
    {
        // Kept so that a test can compare it with the window it put into sysRef.
        mOwner.initWindow = sysHandle;
        return mOwner.initAnswer;
    }
    void getDriverName(char* name) override { WriteName(name, kAsioNameBytes, "Fake Driver"); }
    std::int32_t getDriverVersion() override { return kFakeVersion; }
    void getErrorMessage(char* text) override { WriteName(text, kAsioErrorMessageBytes, "No fake hardware"); }
    ASIOError start() override { return 7; }
    ASIOError stop() override { return 8; }
    ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override
    {
        *inputs = 3;
        *outputs = 5;
        return 9;
    }
    ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override
    {
        *input = *output = 64;
        return 10;
    }
    ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferred,
                            std::int32_t* granularity) override
    {
        *minSize = *maxSize = *preferred = 256;
        *granularity = 0;
        return 11;
    }
    // The calls that take a number pass it on through Took, so a test sees both which slot was
    // reached and with what argument.
    ASIOError canSampleRate(ASIOSampleRate rate) override { return Took(rate, 12); }
    ASIOError getSampleRate(ASIOSampleRate* rate) override
    {
        *rate = 48000;
        return 13;
    }
    ASIOError setSampleRate(ASIOSampleRate rate) override { return Took(rate, 14); }
    // With room for 3 and 5 reported, it writes records 0 to 2 and sets the count to 5. A host
    // that walks the returned count would leave the caller's array.
    ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) override
    {
        // Writes only within the room given, but may report more sources than that.
        for (std::int32_t i = 0; i < std::min(*numSources, mOwner.clockSourcesReported); ++i) {
            clocks[i].index = i;
            WriteName(clocks[i].name, kAsioNameBytes, "Internal");
        }
        *numSources = mOwner.clockSourcesReported;
        return 15;
    }
    ASIOError setClockSource(std::int32_t reference) override { return Took(reference, 16); }
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) override
    {
        *position = {0, 1024};
        *timeStamp = {0, 1};
        return 17;
    }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        info->type = ASIOSTInt32LSB;
        WriteName(info->name, kAsioNameBytes, "Channel");
        return 18;
    }
    ASIOError createBuffers(ASIOBufferInfo*, std::int32_t numChannels, std::int32_t bufferSize, ASIOCallbacks*) override
    {
        // Packs both numbers into one value: 2 channels of 512 frames give 20512, while swapped
        // arguments would give 5120002.
        return Took(numChannels * 10000 + bufferSize, 19);
    }
    ASIOError disposeBuffers() override { return 20; }
    ASIOError controlPanel() override { return 21; }
    ASIOError future(std::int32_t selector, void*) override { return Took(selector, 22); }
    ASIOError outputReady() override { return 23; }

private:
    // Private, so that Release is the one way to end a driver and none can be made on the stack.
    ~FakeDriver() = default;

    // Writes a name as a well-behaved driver does, or fills the whole field with X. In the first
    // case the bytes behind the terminator keep what the caller had there.
    void WriteName(char* field, std::size_t room, const char* text) const
    {
        if (mOwner.terminates)
            std::snprintf(field, room, "%s", text);
        else
            std::memset(field, 'X', room);
    }
    // Records the argument as a double, which holds a rate or a 32-bit integer exactly, and
    // answers the slot number.
    ASIOError Took(double value, ASIOError slot)
    {
        mOwner.lastValue = value;
        return slot;
    }

    FakeClass& mOwner;
    // Matches the reference counted in the constructor; one Release without an AddRef destroys the
    // driver.
    ULONG mRefs = 1;
};

/// The registry's driver list emptied (the machine's own driver is gone from it for this process),
/// two fake driver classes served, and everything put back at the end.
class AsioHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key must be gone before the test's own drivers are installed, as the tests count the
        // entries and compare their positions.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, zelasio::kAsioDriversKey);
        // The baseline for TearDown, which expects that the loaders and lists have closed every
        // registry key they opened.
        mOpenKeys = zelwin32::sim::CountOpen().registryKeys;
        Serve(kFirstClsid, mFirst);
        Serve(kSecondClsid, mSecond);
    }
    void TearDown() override
    {
        // The loaders are locals of the test bodies and are gone by now, so the ASIO calls must
        // not be left pointing at one.
        SetAsioDrivers(nullptr);
        zelwin32::sim::UnregisterComClassForTest(kFirstClsid);
        zelwin32::sim::UnregisterComClassForTest(kSecondClsid);
        // A planted failure that no call used up would otherwise hit a later test.
        zelwin32::sim::ClearFaults();
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, zelasio::kAsioDriversKey);
        EXPECT_EQ(zelwin32::sim::CountOpen().registryKeys, mOpenKeys);
        // Every reference must be back, whichever way the test ended its drivers: by removal, by
        // another load, by ASIOExit or by the loader's end.
        EXPECT_EQ(mFirst.references, 0);
        EXPECT_EQ(mSecond.references, 0);
        EXPECT_EQ(mFirst.queries + mSecond.queries, 0);
    }

    // Registers a factory that makes a new driver for each creation and hands its first reference
    // to the caller. It holds `fake` by reference, so the class must be unregistered before the
    // fixture goes, as TearDown does.
    static void Serve(const CLSID& clsid, FakeClass& fake)
    {
        zelwin32::sim::RegisterComClassForTest(clsid, [&fake](REFIID iid, void** object) {
            fake.interfaceAsked = iid;
            *object = static_cast<IAsioDriver*>(new FakeDriver(fake));
            return S_OK;
        });
    }

    /// A driver's key; `clsid` is written as text when given, and a value of another type may
    /// stand in its place.
    static void Install(const std::string& name, const std::optional<std::string>& clsid, DWORD clsidType = REG_SZ)
    {
        const std::string path = std::string(zelasio::kAsioDriversKey) + "\\" + name;
        HKEY key = nullptr;
        // An ASSERT here returns from Install alone; the test that called it goes on with a
        // recorded failure.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // Without a `clsid` the key exists but has no such value: the driver is still listed, but
        // has no class id.
        if (clsid.has_value())
            RegSetValueExA(key, "CLSID", 0, clsidType, reinterpret_cast<const BYTE*>(clsid->c_str()),
                           static_cast<DWORD>(clsid->size() + 1));
        const std::string description = name + " (fake)";
        RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                       static_cast<DWORD>(description.size() + 1));
        RegCloseKey(key);
    }

    // Turns a refused index into "(none)", so that a test can compare names without checking the
    // answer first.
    static std::string NameAt(const AsioDriverList& list, std::int32_t index)
    {
        char name[64];
        return list.GetDriverName(index, name, sizeof name) == 0 ? std::string(name) : std::string("(none)");
    }

    FakeClass mFirst;
    FakeClass mSecond;
    std::size_t mOpenKeys = 0;
};

TEST_F(AsioHostTest, WithoutTheKeyNothingIsListedAndComIsLeftAlone)
{
    // Counted before the loader exists, so that an initialization in its constructor would show as
    // well.
    const std::size_t initializations = zelwin32::sim::CallCount("CoInitialize");
    AsioDrivers drivers;
    EXPECT_EQ(drivers.GetDriverCount(), 0);
    EXPECT_EQ(NameAt(drivers, 0), "(none)");
    EXPECT_FALSE(drivers.LoadDriver("Fake"));
    EXPECT_EQ(zelwin32::sim::CallCount("CoInitialize"), initializations);
}

TEST_F(AsioHostTest, EveryDriverKeyIsListedInRegistryOrderWithTheClassIdsThatParse)
{
    // Installed in another order than the one expected back. The expected order ignores case: by
    // plain character codes "first fake" would come last, behind the capitals.
    Install("Second Fake", ClsidText(kSecondClsid));
    Install("first fake", ClsidText(kFirstClsid));
    Install("No CLSID", std::nullopt);
    // The first driver's id without its braces, which is not accepted as a class id.
    Install("Malformed", "6A0C58E1-31F2-4D7B-8E14-2B904C1D5FA7");
    Install("Number", std::string("\x01\x02\x03\x04", 4), REG_DWORD);
    const AsioDriverList list;
    ASSERT_EQ(list.GetDriverCount(), 5);

    struct Case {
        const char* name;
        std::optional<CLSID> clsid;
    };
    // In list order, since the index of a case is also the driver index. An entry without a usable
    // id keeps its place and its name.
    const Case cases[] = {
        {"first fake", kFirstClsid}, {"Malformed", std::nullopt},   {"No CLSID", std::nullopt},
        {"Number", std::nullopt},    {"Second Fake", kSecondClsid},
    };
    for (std::int32_t index = 0; index < 5; ++index) {
        const Case& c = cases[index];
        EXPECT_EQ(NameAt(list, index), c.name);
        CLSID clsid{};
        // The answer is 0 with the id filled in, or -1 when the entry has no id that parses.
        EXPECT_EQ(list.GetDriverClsid(index, &clsid), c.clsid.has_value() ? 0 : -1) << c.name;
        if (c.clsid.has_value()) {
            EXPECT_TRUE(clsid == *c.clsid) << c.name;
        }
    }

    char name[8];
    // The filler makes a missing terminator visible: "fir" compares equal only if the fourth byte
    // was written as zero.
    std::memset(name, 'Q', sizeof name);
    EXPECT_EQ(list.GetDriverName(0, name, 4), 0);
    EXPECT_STREQ(name, "fir");
    // Even an empty name needs one byte for its terminator, so no room at all is refused.
    EXPECT_EQ(list.GetDriverName(0, name, 0), -1);
    EXPECT_EQ(list.GetDriverName(-1, name, sizeof name), -1);
    // With five drivers the last index is 4, so 5 is the first one out of range.
    EXPECT_EQ(list.GetDriverName(5, name, sizeof name), -1);
    CLSID clsid{};
    EXPECT_EQ(list.GetDriverClsid(5, &clsid), -1);
}

TEST_F(AsioHostTest, ADriverLoadsByItsFullNameAndByTheCutFormOfALongName)
{
    // Forty bytes are too long for a 32-byte name field, which is where a cut form is needed.
    const std::string longName = "A Fake Driver With A Name Of Forty Bytes";
    ASSERT_EQ(longName.size(), 40u);
    Install(longName, ClsidText(kFirstClsid));
    Install("Short", ClsidText(kSecondClsid));
    AsioDrivers drivers;

    ASSERT_TRUE(drivers.LoadDriver(longName.c_str()));
    EXPECT_EQ(mFirst.created, 1);
    // The cut form is the first 28 characters and three dots: 31 characters, or 32 bytes with the
    // terminator. Loading the same driver again makes a new object, hence the second creation.
    ASSERT_TRUE(drivers.LoadDriver((longName.substr(0, 28) + "...").c_str()));
    EXPECT_EQ(mFirst.created, 2);
    // Being a prefix is not enough: the same length without the dots finds nothing. Nor do dots
    // behind a short name, which has no cut form.
    EXPECT_FALSE(drivers.LoadDriver(longName.substr(0, 31).c_str()));
    EXPECT_FALSE(drivers.LoadDriver("Short..."));
    EXPECT_TRUE(drivers.LoadDriver("Short"));
    EXPECT_EQ(mSecond.created, 1);
}

TEST_F(AsioHostTest, OneReferenceIsHeldAndReleasedOnceAndTheDriverIsNeverQueried)
{
    Install("First", ClsidText(kFirstClsid));
    Install("Second", ClsidText(kSecondClsid));
    {
        AsioDrivers drivers;
        ASSERT_TRUE(drivers.LoadDriver("First"));
        // ASIO drivers are created with their class id as the interface id too, so the object
        // needs no further query.
        EXPECT_TRUE(mFirst.interfaceAsked == kFirstClsid);
        EXPECT_EQ(mFirst.references, 1);
        EXPECT_NE(drivers.GetCurrentDriver(), nullptr);

        // Loading another driver releases the first before it creates the second.
        ASSERT_TRUE(drivers.LoadDriver("Second"));
        EXPECT_EQ(mFirst.destroyed, 1);
        EXPECT_EQ(mSecond.references, 1);

        drivers.RemoveCurrentDriver();
        // Removing twice must release once; a second Release would reach a deleted driver.
        drivers.RemoveCurrentDriver();
        EXPECT_EQ(mSecond.destroyed, 1);
        EXPECT_EQ(mSecond.references, 0);
        EXPECT_EQ(drivers.GetCurrentDriver(), nullptr);

        // Left loaded on purpose, so that the end of the scope has a driver to release.
        ASSERT_TRUE(drivers.LoadDriver("First"));
    }
    // The loader's end releases what it held.
    EXPECT_EQ(mFirst.created, 2);
    EXPECT_EQ(mFirst.destroyed, 2);
}

TEST_F(AsioHostTest, ADriverThatCannotBeCreatedLeavesNoneCurrent)
{
    Install("First", ClsidText(kFirstClsid));
    Install("Unserved", ClsidText(kUnservedClsid));
    Install("No CLSID", std::nullopt);
    AsioDrivers drivers;
    // Makes the next creation fail. It runs after the case's first load, so it hits the load under
    // test and not the one that sets it up.
    const std::function<void()> planted = [] { zelwin32::sim::FailCall("CoCreateInstance", 1, E_OUTOFMEMORY); };
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    // In turn: a class id that nobody serves, an entry without an id, a name not in the list, a
    // creation that runs out of memory, and a null name.
    const Case cases[] = {
        {"Unserved", nullptr}, {"No CLSID", nullptr}, {"Unlisted", nullptr}, {"First", planted}, {nullptr, nullptr}};
    for (const Case& c : cases) {
        // Starts each case with a driver loaded, so the checks below show that a failed load also
        // drops the driver from before. It proves as well that the loader recovers from the
        // previous failure.
        ASSERT_TRUE(drivers.LoadDriver("First"));
        if (c.before)
            c.before();
        EXPECT_FALSE(drivers.LoadDriver(c.name)) << (c.name == nullptr ? "null" : c.name);
        EXPECT_EQ(drivers.GetCurrentDriver(), nullptr);
        // Zero is the load number for no driver.
        EXPECT_EQ(drivers.GetCurrentLoad(), 0u);
        EXPECT_EQ(mFirst.references, 0);
    }
}

TEST_F(AsioHostTest, EveryCallAnswersNotPresentWithoutADriverAndReachesItsOwnSlotWithOne)
{
    Install("First", ClsidText(kFirstClsid));
    // Targets for the calls below. They outlive the table, whose lambdas hold them by reference.
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    ASIOSampleRate rate = 0;
    ASIOClockSource clocks[2] = {};
    std::int32_t room = 2;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASIOChannelInfo channel{};
    ASIOBufferInfo buffers[2] = {};
    ASIOCallbacks callbacks{};
    ASIODriverInfo info{};
    struct Case {
        const char* name;
        std::function<ASIOError()> call;
        ASIOError slot;
        double value;  // the argument the driver should have seen; 0 for none
    };
    // The slot numbers are those the fake driver answers, so two calls wired to each other's slots
    // would fail. ASIOInit alone answers ASE_OK, as it turns the driver's yes into an error code.
    const Case cases[] = {
        {"ASIOStart", [] { return ASIOStart(); }, 7, 0},
        {"ASIOStop", [] { return ASIOStop(); }, 8, 0},
        {"ASIOGetChannels", [&] { return ASIOGetChannels(&a, &b); }, 9, 0},
        {"ASIOGetLatencies", [&] { return ASIOGetLatencies(&a, &b); }, 10, 0},
        {"ASIOGetBufferSize", [&] { return ASIOGetBufferSize(&a, &b, &c, &d); }, 11, 0},
        {"ASIOCanSampleRate", [] { return ASIOCanSampleRate(96000); }, 12, 96000},
        {"ASIOGetSampleRate", [&] { return ASIOGetSampleRate(&rate); }, 13, 0},
        {"ASIOSetSampleRate", [] { return ASIOSetSampleRate(88200); }, 14, 88200},
        {"ASIOGetClockSources", [&] { return ASIOGetClockSources(clocks, &room); }, 15, 0},
        {"ASIOSetClockSource", [] { return ASIOSetClockSource(3); }, 16, 3},
        {"ASIOGetSamplePosition", [&] { return ASIOGetSamplePosition(&position, &stamp); }, 17, 0},
        {"ASIOGetChannelInfo", [&] { return ASIOGetChannelInfo(&channel); }, 18, 0},
        {"ASIOCreateBuffers", [&] { return ASIOCreateBuffers(buffers, 2, 512, &callbacks); }, 19, 20512},
        {"ASIODisposeBuffers", [] { return ASIODisposeBuffers(); }, 20, 0},
        {"ASIOControlPanel", [] { return ASIOControlPanel(); }, 21, 0},
        {"ASIOFuture", [] { return ASIOFuture(kAsioSupportsTimeInfo, nullptr); }, 22, kAsioSupportsTimeInfo},
        {"ASIOOutputReady", [] { return ASIOOutputReady(); }, 23, 0},
        {"ASIOInit", [&] { return ASIOInit(&info); }, ASE_OK, 0},
    };

    AsioDrivers drivers;
    // The first round has no loader set, the second has one that holds no driver; both must give
    // the same answer without touching a null driver.
    for (const bool installed : {false, true}) {
        SetAsioDrivers(installed ? &drivers : nullptr);
        for (const Case& call : cases)
            EXPECT_EQ(call.call(), ASE_NotPresent) << call.name << (installed ? " with no driver" : " with no loader");
    }
    ASSERT_TRUE(drivers.LoadDriver("First"));
    for (const Case& call : cases) {
        // Cleared before each call, so that an argument left by the previous one cannot pass for
        // this one's.
        mFirst.lastValue = 0;
        EXPECT_EQ(call.call(), call.slot) << call.name;
        EXPECT_EQ(mFirst.lastValue, call.value) << call.name;
    }

    // ASIOExit drops the driver but not the loader: the destroyed count rises at once, and a later
    // call finds nothing to reach.
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(mFirst.destroyed, 1);
    EXPECT_EQ(ASIOStart(), ASE_NotPresent);
}

TEST_F(AsioHostTest, InitFillsTheNameAndVersionOrTheDriversErrorMessage)
{
    Install("First", ClsidText(kFirstClsid));
    AsioDrivers drivers;
    SetAsioDrivers(&drivers);
    ASSERT_TRUE(drivers.LoadDriver("First"));

    ASIODriverInfo info{};
    // Set by the caller; the check below expects ASIOInit to leave it as it was.
    info.asioVersion = 2;
    info.sysRef = GetDesktopWindow();
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_EQ(mFirst.initWindow, GetDesktopWindow());
    EXPECT_STREQ(info.name, "Fake Driver");
    EXPECT_EQ(info.driverVersion, kFakeVersion);
    EXPECT_EQ(info.asioVersion, 2);
    EXPECT_STREQ(info.errorMessage, "");

    // Only exactly ASIOTrue is success.
    for (const ASIOBool answer : {ASIOBool{ASIOFalse}, ASIOBool{2}}) {
        // The loaded driver reads its class's settings at each call, so the answer can change
        // without another load. The value 2 is non-zero and still counts as a failure.
        mFirst.initAnswer = answer;
        // A fresh record for each answer, so that a name from the successful call cannot hide one
        // wrongly filled in.
        ASIODriverInfo failed{};
        EXPECT_EQ(ASIOInit(&failed), ASE_NotPresent) << answer;
        EXPECT_STREQ(failed.errorMessage, "No fake hardware") << answer;
        EXPECT_STREQ(failed.name, "") << answer;
    }
}

TEST_F(AsioHostTest, NamesWrittenWithoutATerminatorComeBackTerminated)
{
    Install("First", ClsidText(kFirstClsid));
    AsioDrivers drivers;
    SetAsioDrivers(&drivers);
    ASSERT_TRUE(drivers.LoadDriver("First"));
    // Works on the driver already loaded; from here on its names and messages fill their fields to
    // the last byte.
    mFirst.terminates = false;

    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    // The host gives up the field's last byte for the terminator, so one X fewer than the field's
    // size comes back.
    EXPECT_EQ(std::string(info.name), std::string(kAsioNameBytes - 1, 'X'));
    mFirst.initAnswer = ASIOFalse;
    ASSERT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_EQ(std::string(info.errorMessage), std::string(kAsioErrorMessageBytes - 1, 'X'));

    ASIOChannelInfo channel{};
    ASSERT_EQ(ASIOGetChannelInfo(&channel), 18);
    EXPECT_EQ(std::string(channel.name), std::string(kAsioNameBytes - 1, 'X'));

    // More sources reported than there was room for: the records within the room are ended.
    mFirst.clockSourcesReported = 5;
    ASIOClockSource clocks[3];
    // Without zeros in the array beforehand, each terminator found below must have been written by
    // the call.
    std::memset(clocks, 'Q', sizeof clocks);
    std::int32_t count = 3;
    ASSERT_EQ(ASIOGetClockSources(clocks, &count), 15);
    // The driver's count comes back unchanged, although just three records exist; the caller must
    // limit its own loop to its room.
    EXPECT_EQ(count, 5);
    for (const ASIOClockSource& clock : clocks)
        EXPECT_EQ(std::string(clock.name), std::string(kAsioNameBytes - 1, 'X'));

    // A name shorter than its field, written without a terminator, ends where it ends.
    mFirst.terminates = true;
    // Fills the field behind the short name with Q, so the result is "Channel" only if nothing
    // behind the name's end is taken in.
    std::memset(&channel, 'Q', sizeof channel);
    ASSERT_EQ(ASIOGetChannelInfo(&channel), 18);
    EXPECT_STREQ(channel.name, "Channel");
}

TEST_F(AsioHostTest, ComIsInitializedOnTheLoadersThreadAndUninitializedInBalance)
{
    Install("First", ClsidText(kFirstClsid));
    struct Case {
        const char* thread;
        std::optional<DWORD> model;  // how the thread initialized COM itself before
        bool initializeFails;
        std::size_t uninitializations;  // by the loader
        bool loads;
    };
    // CoInitialize asks for a single-threaded apartment. On a fresh or a single-threaded thread it
    // succeeds and needs one CoUninitialize. On a multithreaded one it fails because the model
    // differs, yet COM is usable: the driver loads and nothing may be undone. Any other failure
    // stops the load.
    const Case cases[] = {
        {"without COM", std::nullopt, false, 1, true},
        {"single-threaded", COINIT_APARTMENTTHREADED, false, 1, true},
        {"multithreaded", COINIT_MULTITHREADED, false, 0, true},
        {"whose CoInitialize fails", std::nullopt, true, 0, false},
    };
    for (const Case& c : cases) {
        std::size_t uninitializations = 0;
        bool loaded = false;
        bool initializedAfter = false;
        // COM is initialized per thread, so each case gets a new thread on which nothing has been
        // set up.
        const zelwin32::test::Handle thread = StartThread([&]() -> DWORD {
            // E_FAIL stands for a thread that did not initialize COM, so the cleanup at the end
            // skips it.
            const HRESULT own = c.model.has_value() ? CoInitializeEx(nullptr, *c.model) : E_FAIL;
            if (c.initializeFails)
                zelwin32::sim::FailCall("CoInitialize", 1, E_OUTOFMEMORY);
            // Taken right before the loader exists and compared right after it is gone, so the
            // thread's own calls stay out of the count.
            const std::size_t before = zelwin32::sim::CallCount("CoUninitialize");
            {
                // The loader must end inside this scope, since its balancing call is expected by
                // its end.
                AsioDrivers drivers;
                loaded = drivers.LoadDriver("First");
            }
            uninitializations = zelwin32::sim::CallCount("CoUninitialize") - before;
            // A probe answers S_OK only on a thread where COM is not initialized now.
            const HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            initializedAfter = probe != S_OK;
            // S_FALSE counts as success too: the probe then added an initialization to an existing
            // one and has to take it back.
            if (SUCCEEDED(probe))
                CoUninitialize();
            if (SUCCEEDED(own))
                CoUninitialize();
            return 0;
        });
        // Waits for the thread before its results are read, since it writes them through
        // references to these locals.
        ASSERT_EQ(FinishThread(thread), 0u) << c.thread;
        EXPECT_EQ(uninitializations, c.uninitializations) << c.thread;
        EXPECT_EQ(loaded, c.loads) << c.thread;
        // COM must be as the thread had left it: still initialized if the thread did so itself,
        // and otherwise not.
        EXPECT_EQ(initializedAfter, c.model.has_value()) << c.thread;
    }
}

TEST_F(AsioHostTest, EachLoadHasItsOwnNumberAndNoneIsCurrentAfterRemoval)
{
    Install("First", ClsidText(kFirstClsid));
    Install("Second", ClsidText(kSecondClsid));
    std::vector<std::uint64_t> seen;
    {
        AsioDrivers drivers;
        EXPECT_EQ(drivers.GetCurrentLoad(), 0u);
        // The same name twice in a row must give two numbers, so that a reload can be told from
        // the driver that was there before.
        for (const char* name : {"First", "First", "Second"}) {
            ASSERT_TRUE(drivers.LoadDriver(name));
            seen.push_back(drivers.GetCurrentLoad());
        }
        drivers.RemoveCurrentDriver();
        EXPECT_EQ(drivers.GetCurrentLoad(), 0u);
    }
    // A new loader does not count again from the start.
    AsioDrivers later;
    // The first loader is gone by now; its numbers must not come up again in this one.
    ASSERT_TRUE(later.LoadDriver("First"));
    seen.push_back(later.GetCurrentLoad());
    // Compares each of the four numbers with those before it, six pairs in all, and rules out 0,
    // which means that no driver is loaded.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], 0u);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(seen[i], seen[j]) << i << " and " << j;
    }
}

}  // namespace
