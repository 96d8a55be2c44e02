// The endpoint functions, the notification client and the DirectSound information against the
// system's own COM, endpoints and dsound.dll. What devices the system has is not known here, so
// the checks hold on a machine with or without sound devices.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "win/mme/DirectSoundHelper.h"
#include "zelaudiodevice/CoreAudioSupport.h"
#include "zelcore/Config.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::test {
namespace {

using zelcore::utility::String;

class SystemCoreAudioTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override
    {
        DirectSoundHelper::DeleteInstance();
        CoUninitialize();
    }
};

TEST_F(SystemCoreAudioTest, TheClientInstallsOnceAndIsRemoved)
{
    ASSERT_TRUE(support::IsCoreAudioVistaAvailable());
    ASSERT_TRUE(imm::SetNotificationCallback([](imm::ChangedWhat, std::uint64_t, std::int64_t) {}));
    EXPECT_THROW(imm::SetNotificationCallback([](imm::ChangedWhat, std::uint64_t, std::int64_t) {}),
                 zelcore::config::Error);
    EXPECT_FALSE(imm::SetNotificationCallback({}));
    EXPECT_THROW(imm::SetNotificationCallback({}), zelcore::config::Error);
}

TEST_F(SystemCoreAudioTest, AnUnknownEndpointIsNotFound)
{
    unsigned long rate = 5;
    String name = u"untouched";
    EXPECT_FALSE(support::GetAudioEndpointSampleRate(u"12345678-1234-1234-1234-123456789ABC", rate));
    EXPECT_FALSE(support::GetAudioEndpointDeviceName(u"{12345678-1234-1234-1234-123456789ABC}", name));
    EXPECT_EQ(rate, 5u);
    EXPECT_EQ(name, u"untouched");
}

TEST_F(SystemCoreAudioTest, EveryListedDeviceIsFoundAgainByItsGuidAndNumberAndHasAnEndpoint)
{
    for (const bool isCapture : {false, true}) {
        std::vector<DirectSoundDeviceRecord> records;
        const long count = DirectSoundHelper::Instance()->GetDeviceList(isCapture, records);
        ASSERT_EQ(count, static_cast<long>(records.size()));
        for (const DirectSoundDeviceRecord& record : records) {
            String description;
            EXPECT_TRUE(DirectSoundHelper::Instance()->GetDeviceDescription(record.mGUIDText, isCapture, description));
            EXPECT_EQ(description, record.mDescription);
            String guid;
            EXPECT_TRUE(DirectSoundHelper::Instance()->GetDeviceGUID(record.mWaveDeviceID, isCapture, guid));
            // Devices that share a wave number (Wine gives them all 0) answer with the first one listed.
            const auto first = std::find_if(records.begin(), records.end(), [&](const DirectSoundDeviceRecord& r) {
                return r.mWaveDeviceID == record.mWaveDeviceID;
            });
            EXPECT_EQ(guid, first->mGUIDText);
        }
        // DirectSound's GUIDs are those of the endpoints, and every wave device maps to one of them.
        for (const DirectSoundDeviceRecord& record : records) {
            support::DeviceFormatProperty format;
            EXPECT_TRUE(support::GetAudioEndpointFormat(record.mGUIDText, format));
            EXPECT_GT(format.mSampleRate, 0u);
            EXPECT_GT(format.mNumChannels, 0u);
        }
        const UINT waveDevices = isCapture ? waveInGetNumDevs() : waveOutGetNumDevs();
        for (UINT id = 0; id < waveDevices; ++id) {
            String guid;
            ASSERT_TRUE(support::GetAudioEndpointDeviceGUID(id, isCapture, guid)) << id;
            String name;
            EXPECT_TRUE(support::GetAudioEndpointDeviceName(guid, name)) << id;
            EXPECT_FALSE(name.empty()) << id;
        }
        // No record of the primary device, which has no GUID.
        for (const DirectSoundDeviceRecord& record : records)
            EXPECT_NE(record.mGUIDText, u"00000000-0000-0000-0000-000000000000");
    }
}

}  // namespace
}  // namespace zelaudiodevice::test
