/*
 * Pins down how a ChannelMap pairs label lists with device channels: each map channel has a
 * channel layout and one device channel number, with -1 for unrouted. The helpers flatten a map
 * into plain numbers, so a test can compare routing and labels separately. The tests start from
 * maps built by count, by CreateDefaultChannelMap or by AddChannel, then look labels up or move
 * them. The parameterized suite applies one label move to a fixed starting map and compares the
 * whole result, including the order of the map channels.
 */
#include <gtest/gtest.h>

#include "zelaudiodevice/ChannelMap.h"

namespace zelaudiodevice {
namespace {

using zelmediatypes::AudioChannelLayout;

// Keeps just the label number of each description, so comparisons made through it ignore anything
// else in a description.
std::vector<std::int32_t> Labels(const ChannelMap& map, long index)
{
    std::vector<std::int32_t> labels;
    for (const AudioChannelDescription& d : map.GetChannelLayout(index))
        labels.push_back(d.GetLabel());
    return labels;
}

std::vector<long> Routing(const ChannelMap& map)
{
    std::vector<long> routing;
    for (long i = 0; i < map.GetNumberOfChannels(); ++i)
        routing.push_back(map[i]);
    return routing;
}

// Casts a plain number to a label, which lets the tests ask for values such as 150 that none of
// the maps here carry.
AudioChannelLabel Label(std::int32_t value)
{
    return static_cast<AudioChannelLabel>(value);
}

TEST(ChannelMap, CountConstructorUsesTheDefaultLabelTableAndLeavesChannelsUnrouted)
{
    // A zero or negative count gives an empty map rather than an error.
    EXPECT_EQ(ChannelMap(0).GetNumberOfChannels(), 0);
    EXPECT_EQ(ChannelMap(-3).GetNumberOfChannels(), 0);

    const ChannelMap map(33);
    ASSERT_EQ(map.GetNumberOfChannels(), 33);
    // The default table has 31 entries and is not in numeric order: 106 comes after 108, 114
    // before 113 and 117 before 116. Map channels 31 and 32 lie past its end and get label -1.
    const std::int32_t expected[] = {100, 101, 102, 103, 104, 105, 107, 108, 106, 109, 110,
                                     111, 112, 114, 113, 115, 117, 116, 118, 119, 127, 128,
                                     129, 130, 131, 132, 133, 134, 135, 136, 137, -1,  -1};
    for (long i = 0; i < 33; ++i) {
        EXPECT_EQ(Labels(map, i), std::vector<std::int32_t>{expected[i]}) << "map channel " << i;
        EXPECT_EQ(map[i], -1);
    }
}

TEST(ChannelMap, DefaultMapsRouteIdentityWithTheMediaTypeLayouts)
{
    const ChannelMap stereo = ChannelMap::CreateDefaultChannelMap(2);
    EXPECT_EQ(Routing(stereo), (std::vector<long>{0, 1}));
    const AudioChannelLayout stereoLayout = zelmediatypes::CreateStereoChannelLayout();
    EXPECT_EQ(stereo.GetChannelLayout(0), AudioChannelLayout{stereoLayout[0]});
    EXPECT_EQ(stereo.GetChannelLayout(1), AudioChannelLayout{stereoLayout[1]});

    const ChannelMap four = ChannelMap::CreateDefaultChannelMap(4);
    EXPECT_EQ(Routing(four), (std::vector<long>{0, 1, 2, 3}));
    for (long i = 0; i < 4; ++i)
        EXPECT_EQ(Labels(four, i), std::vector<std::int32_t>{100 + static_cast<std::int32_t>(i)});

    EXPECT_EQ(ChannelMap::CreateDefaultChannelMap(6).GetNumberOfChannels(), 6);
    EXPECT_EQ(ChannelMap::CreateDefaultChannelMap(1).GetChannelLayout(0), zelmediatypes::CreateMonoChannelLayout());
    EXPECT_EQ(ChannelMap::CreateDefaultChannelMap(0).GetNumberOfChannels(), 0);
}

// The default ports look the labels of the stereo and 5.1 layouts up in a device's default map,
// which for other channel counts carries the default label table: both must agree, in order, for
// the default ports to route on an identity map.
TEST(ChannelMap, DefaultMapsRouteEachDefaultLabelIndexToItsOwnDeviceChannel)
{
    for (const long count : {1L, 2L, 4L, 6L, 8L}) {
        const ChannelMap map = ChannelMap::CreateDefaultChannelMap(count);
        ASSERT_EQ(map.GetNumberOfChannels(), count);
        for (long index = 0; index < count; ++index)
            EXPECT_EQ(map.GetDeviceChannelIndexForChannelLabelIndex(index), index)
                << "label index " << index << " of " << count << " channels";
        // The index just past the last channel is still inside the label table, so the answer is
        // -1, label not in this map, and not -2.
        EXPECT_EQ(map.GetDeviceChannelIndexForChannelLabelIndex(count), -1) << count << " channels";
    }
}

TEST(ChannelMap, OutOfRangeIndexesAreIgnoredOrAnswered)
{
    ChannelMap map = ChannelMap::CreateDefaultChannelMap(2);
    const ChannelMap before = map;
    // These are the indexes just below and just past a two-channel map. Reads answer -1 or an
    // empty layout, and the setters must leave the map equal to the copy taken before.
    for (const long index : {-1L, 2L}) {
        EXPECT_EQ(map[index], -1);
        EXPECT_TRUE(map.GetChannelLayout(index).empty());
        map.SetChannel(index, 5);
        map.SetChannelLayout(index, {AudioChannelDescription(Label(120))});
    }
    EXPECT_EQ(map, before);

    // -2 means that the index is outside the 31-entry label table, whatever the map holds; -1
    // means that the table has a label there but the map lacks it.
    EXPECT_EQ(map.GetDeviceChannelIndexForChannelLabelIndex(31), -2);
    EXPECT_EQ(map.GetDeviceChannelIndexForChannelLabelIndex(-1), -2);
    EXPECT_EQ(ChannelMap::CreateDefaultChannelMap(3).GetDeviceChannelIndexForChannelLabelIndex(0), 0);
    EXPECT_EQ(ChannelMap::CreateDefaultChannelMap(3).GetDeviceChannelIndexForChannelLabelIndex(5), -1);
}

TEST(ChannelMap, FindAndLabelLookUpTakeTheFirstMatch)
{
    ChannelMap map(3);
    map.SetChannel(1, 7);
    EXPECT_EQ(map.Find(7), 1);
    // Channels 0 and 2 are both unrouted, so searching for -1 finds the first of them, 0.
    EXPECT_EQ(map.Find(-1), 0);
    EXPECT_EQ(map.Find(9), -1);
    // Label 101 is the table's second entry and so sits on map channel 1, which was routed to
    // device channel 7 above.
    EXPECT_EQ(map.GetDeviceChannelIndexForChannelLabel(Label(101)), 7);
    EXPECT_EQ(map.GetDeviceChannelIndexForChannelLabel(Label(150)), -1);
}

struct LabelMove {
    const char* what;
    std::int32_t label;
    long target;
    std::vector<long> routing;
    std::vector<std::vector<std::int32_t>> labels;
};

// Starting map: map channel 0 carries {102} on device channel 1, map channel 1 carries {100, 101} on
// device channel 0.
class ChannelMapLabelMove : public testing::TestWithParam<LabelMove> {};

TEST_P(ChannelMapLabelMove, MovesTheLabel)
{
    ChannelMap map;
    map.AddChannel({AudioChannelDescription(Label(102))}, 1);
    map.AddChannel({AudioChannelDescription(Label(100)), AudioChannelDescription(Label(101))}, 0);

    const LabelMove& move = GetParam();
    SCOPED_TRACE(move.what);
    map.SetDeviceChannelIndexForChannelLabel(Label(move.label), move.target);

    EXPECT_EQ(Routing(map), move.routing);
    std::vector<std::vector<std::int32_t>> labels;
    for (long i = 0; i < map.GetNumberOfChannels(); ++i)
        labels.push_back(Labels(map, i));
    EXPECT_EQ(labels, move.labels);
}

// A move first takes the label out and drops a map channel left without labels, then adds the
// label at the end of the map channel already on the target, or opens a new one. For 102 to device
// channel 1, the first map channel empties and goes, nothing is left on 1, and {102} is appended,
// giving routing {0, 1}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMapLabelMove,
    testing::Values(
        LabelMove{"sole label to its own device channel is appended again", 102, 1, {0, 1}, {{100, 101}, {102}}},
        LabelMove{"shared label to its own device channel moves to the end", 100, 0, {1, 0}, {{102}, {101, 100}}},
        LabelMove{"sole label to another channel joins it", 102, 0, {0}, {{100, 101, 102}}},
        LabelMove{"label to a new device channel opens a map channel", 101, 4, {1, 0, 4}, {{102}, {100}, {101}}},
        LabelMove{"label to -1 is only removed", 100, -1, {1, 0}, {{102}, {101}}},
        LabelMove{"an absent label to -1 changes nothing", 150, -1, {1, 0}, {{102}, {100, 101}}}),
    [](const testing::TestParamInfo<LabelMove>& param) { return "case" + std::to_string(param.index); });

TEST(ChannelMap, EqualityComparesRoutingAndLabels)
{
    ChannelMap a = ChannelMap::CreateDefaultChannelMap(2);
    const ChannelMap b = ChannelMap::CreateDefaultChannelMap(2);
    EXPECT_TRUE(a == b);
    // Changes the routing alone, while the layout change further down leaves the routing as it
    // was, so either difference is enough to make maps unequal.
    a.SetChannel(1, 0);
    EXPECT_FALSE(a == b);

    ChannelMap c = ChannelMap::CreateDefaultChannelMap(2);
    c.SetChannelLayout(0, {AudioChannelDescription(Label(102))});
    EXPECT_FALSE(c == b);
}

}  // namespace
}  // namespace zelaudiodevice
