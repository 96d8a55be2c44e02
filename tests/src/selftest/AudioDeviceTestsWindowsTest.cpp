// The self-test suite through the DLL on the real Windows API, on whatever devices the system
// has: the four tests run as a host runs them and write every section.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/AudioDeviceTests.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::test {
namespace {

using zelcore::utility::UTF16to8;

TEST(AudioDeviceTestsWindowsTest, TheFourTestsRunOnTheSystemsDevices)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    Initialize();
    std::size_t outputs = 0;
    std::vector<unsigned long> classes;
    GetDeviceClassList(classes);
    for (const unsigned long& classID : classes) {
        DeviceInfoMap devices;
        outputs += static_cast<std::size_t>(GetDeviceInfoMap(classID, devices, kHasOutput));
    }
    const std::unique_ptr<zelunittesting::Test> suite(AudioDeviceTests::CreateTest());
    zelunittesting::UTF16StringStream text;
    const zelunittesting::TestRunResult result = zelunittesting::RunTests(*suite, text);
    const std::string output = UTF16to8(text.str());
    Shutdown();
    CoUninitialize();

    EXPECT_EQ(result.run, 4);
    EXPECT_EQ(result.failed, 0) << output;
    for (const char* line :
         {"Running AudioDeviceTests.GetDeviceList\r\nFound following devices in class ", "Only with inputs:\r\n",
          "Has outputs and maybe inputs:\r\n", "Anything:\r\n", "Running AudioDeviceTests.SelectDevices\r\n",
          "Running AudioDeviceTests.PopulateDeviceProperties\r\nDeviceClass:", "\r\nNominal Rate:",
          "Running AudioDeviceTests.TestPrimer\r\nPrimer test done\r\nTests run: 4, failed: 0\r\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    // Every output that the system lists was tried.
    std::size_t selections = 0;
    for (std::size_t at = output.find("\r\nSelecting "); at != std::string::npos;
         at = output.find("\r\nSelecting ", at + 1))
        ++selections;
    EXPECT_EQ(selections, outputs) << output;
}

}  // namespace
}  // namespace zelaudiodevice::test
