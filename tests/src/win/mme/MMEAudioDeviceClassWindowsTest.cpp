// The MME class on the real Windows API (under Wine in the cross build): its message window,
// its notifications and its lists, whatever sound devices the system has, which may be none.

#include <gtest/gtest.h>

#include "win/mme/MMEAudioDeviceClass.h"
#include "zelaudiodevice/AudioDeviceMgr.h"

namespace zelaudiodevice::test {
namespace {

using zelcore::utility::String;

class MMEClassOnWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(MMEClassOnWindowsTest, MakesItsWindowListsTheWaveDevicesAndGoesAgainCleanly)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Initialize();
        auto* mme = dynamic_cast<MMEAudioDeviceClass*>(GetDeviceClass(kMMEDeviceClassIdentifier).get());
        ASSERT_NE(mme, nullptr);
        EXPECT_TRUE(mme->IsDefaultClass());
        const HWND window = mme->GetMessageWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(mme));

        DeviceInfoMap devices;
        mme->GetDeviceInfoMap(devices, kAnyInputOutput);
        for (const auto& [uid, info] : devices) {
            EXPECT_EQ(uid, zelcore::utility::UpperCase(uid));
            EXPECT_NE(info.mNumInputs > 0, info.mNumOutputs > 0) << "one direction per entry";
        }
        const String settings = mme->GetIOSettings();
        for (const String* key : {&kMMEInputDeviceUIDKey, &kMMEInputDeviceNameKey, &kMMEOutputDeviceUIDKey,
                                  &kMMEOutputDeviceNameKey, &kMMEMasterDeviceKey, &kMMESampleRateKey, &kMMELatencyKey})
            EXPECT_NE(settings.find(*key + u";"), String::npos) << zelcore::utility::UTF16to8(*key);
        if (waveOutGetNumDevs() == 0 && waveInGetNumDevs() == 0) {
            EXPECT_TRUE(devices.empty());
            EXPECT_EQ(LoadDefaultDevice(), kNoDeviceAvailable);
        }
        Shutdown();
        EXPECT_FALSE(IsWindow(window));
    }
}

}  // namespace
}  // namespace zelaudiodevice::test
