// zelasioloopback.dll as a COM server under Wine: what regsvr32 does (DllRegisterServer) puts it
// in the registry, and a plain program then creates it through CoCreateInstance and hears its loop.
#include <string>

#include <gtest/gtest.h>

#include "LoopbackTestHost.h"

namespace zelasio::loopback::test {
namespace {

using ServerEntry = HRESULT(STDAPICALLTYPE*)();

const std::wstring kClassKey = L"CLSID\\{6A1F3C52-9E47-4B8D-A2C1-5F0E7D3B9C84}";
const std::wstring kDriverKey = L"SOFTWARE\\ASIO\\zelaudiodevice Loopback";

HMODULE Server()
{
    return GetModuleHandleW(L"zelasioloopback.dll");
}

ServerEntry Entry(const char* name)
{
    return reinterpret_cast<ServerEntry>(reinterpret_cast<void (*)()>(GetProcAddress(Server(), name)));
}

/// A text value of a key; nullopt-like empty with `found` false when absent.
std::wstring Text(HKEY root, const std::wstring& key, const wchar_t* value, bool* found)
{
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    *found = RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS;
    return text;
}

TEST(LoopbackComServerTest, RegisteredDriverIsCreatedThroughComAndLoopsBack)
{
    ASSERT_NE(Server(), nullptr);
    const ServerEntry registerServer = Entry("DllRegisterServer");
    const ServerEntry unregisterServer = Entry("DllUnregisterServer");
    const ServerEntry canUnload = Entry("DllCanUnloadNow");
    ASSERT_TRUE(registerServer != nullptr && unregisterServer != nullptr && canUnload != nullptr);
    ASSERT_NE(GetProcAddress(Server(), "DllGetClassObject"), nullptr);

    ASSERT_EQ(unregisterServer(), S_OK);
    bool found = true;
    Text(HKEY_LOCAL_MACHINE, kDriverKey, L"CLSID", &found);
    EXPECT_FALSE(found);
    ASSERT_EQ(registerServer(), S_OK);

    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kDriverKey, L"CLSID", &found), L"{6A1F3C52-9E47-4B8D-A2C1-5F0E7D3B9C84}");
    EXPECT_TRUE(found);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kDriverKey, L"Description", &found), L"zelaudiodevice Loopback");
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(Server(), path, MAX_PATH), 0u);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", nullptr, &found), path);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", L"ThreadingModel", &found), L"Apartment");

    Config config;
    config.steppedClock = true;
    Configure(kLoopbackName, config);
    {
        TestHost host;
        IAsioDriver* driver = host.Open(2, 2, 64);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(canUnload(), S_FALSE);
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(Step(kLoopbackName, 2, kDeadlineMs));
        ASSERT_EQ(driver->stop(), ASE_OK);
        const std::vector<SeenSwitch> switches = host.Switches();
        ASSERT_EQ(switches.size(), 3u);
        EXPECT_EQ(switches[2].inputs[0], switches[1].outputs[0]);
        EXPECT_EQ(switches[2].inputs[1], switches[1].outputs[1]);
        EXPECT_EQ(LastOutput(kLoopbackName, 1), switches[2].outputs[1]);
    }
    EXPECT_EQ(GetStats(kLoopbackName).liveDrivers, 0);
    EXPECT_EQ(canUnload(), S_OK);
    // The prefix is shared with the other programs of the run, which expect no ASIO driver.
    EXPECT_EQ(unregisterServer(), S_OK);
}

}  // namespace
}  // namespace zelasio::loopback::test
