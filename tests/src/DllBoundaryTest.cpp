// Calls the library across its module boundary, as a host does.
#include <gtest/gtest.h>

#include "zelaudiodevice/zelaudiodevice.h"

namespace {

using namespace zelaudiodevice;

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

}  // namespace
