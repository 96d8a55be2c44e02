// Calls the library across its module boundary, as a host does.
#include <gtest/gtest.h>

#include "zelaudiodevice/zelaudiodevice.h"

namespace {

using namespace zelaudiodevice;

// The copy is taken before SetChannel runs, so it still reads 1 at index 1 while the changed map
// reads 5. A map that shared its storage with its copies would fail here.
TEST(DllBoundary, TextsAndValueClassesCrossTheBoundary)
{
    EXPECT_TRUE(GetDisplayStringFromErrorCode(kNoError).empty()) << "no texts before Initialize";
    EXPECT_EQ(GetAudioDeviceString(kInternalClockString), u"Internal");

    ChannelMap map = ChannelMap::CreateDefaultChannelMap(2);
    const ChannelMap copy = map;
    map.SetChannel(1, 5);
    EXPECT_EQ(map[1], 5);
    EXPECT_EQ(copy[1], 1);
    EXPECT_FALSE(map == copy);
}

// With nothing selected, Initialize leaves the null device current. The accessor is still held
// while Shutdown runs. After that, GetCurrentDevice gives an empty pointer, and SelectDevice
// reports a code instead of raising.
TEST(DllBoundary, TheLibraryStartsServesAndStopsAcrossTheBoundary)
{
    Initialize();
    std::vector<unsigned long> classes;
    EXPECT_GE(GetDeviceClassList(classes), 2);
    const AudioDeviceAccessorPtr device = GetCurrentDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetClassID(), kNullDeviceClassIdentifier);
    EXPECT_EQ(GetDeviceClassName(kNullDeviceClassIdentifier), u"Null Device");
    EXPECT_FALSE(GetIOSettings().empty());
    Shutdown();
    EXPECT_FALSE(GetCurrentDevice());
    EXPECT_EQ(SelectDevice(kNullDeviceClassIdentifier, u"x", false), kNotInitialized);
}

}  // namespace
