// Ports: the DevicePort class, and the port lists and channel maps that the manager keeps for
// the current device.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"
#include "zelaudiodevice/DevicePort.h"

namespace zelaudiodevice::test {
namespace {

using zelmediatypes::kAudioChannelLabel_Left;
using zelmediatypes::kAudioChannelLabel_Right;

const AudioChannelDescription kLeft(kAudioChannelLabel_Left);
const AudioChannelDescription kRight(kAudioChannelLabel_Right);

// "id name [device channels]" for every port of a list.
std::vector<std::string> Describe(const DevicePortSet& ports)
{
    // Lines come in the order of the set, which is by port ID. A port with ID 4, name "Pair" and a
    // map routed to 1 and 0 reads "4 Pair [1 0]", and one without channels ends in "[]".
    std::vector<std::string> lines;
    for (const DevicePortPtr& port : ports) {
        std::string line = std::to_string(port->GetPortID()) + " " + zelcore::utility::UTF16to8(port->GetName()) + " [";
        const ChannelMap& map = port->GetChannelMap();
        for (long channel = 0; channel < map.GetNumberOfChannels(); ++channel)
            line += (channel == 0 ? "" : " ") + std::to_string(map[channel]);
        lines.push_back(line + "]");
    }
    return lines;
}

TEST(DevicePort, DescribesItsChannelsAndTheirLayouts)
{
    const DevicePort empty;
    EXPECT_EQ(empty.GetPortID(), -1);
    EXPECT_EQ(empty.GetNumChannels(), 0);

    ChannelMap map;
    map.AddChannel({kLeft}, 0);
    map.AddChannel({kRight}, 1);
    const DevicePortPtr port = DevicePort::CreateFromChannelMap(4, u"Pair", map);
    port->SetSourceChannelLayout({kLeft, kRight});
    EXPECT_EQ(port->GetPortID(), 4);
    EXPECT_EQ(port->GetName(), u"Pair");
    EXPECT_EQ(port->GetNumChannels(), 2);
    EXPECT_EQ(port->GetNumChannelsRoutedTo(), 2);
    // Starts with a wrong entry so that the check below proves the call replaces the contents
    // rather than appending to them.
    std::vector<AudioChannelDescription> layout{kRight};
    EXPECT_TRUE(port->GetChannelLayout(layout));
    EXPECT_EQ(layout, (std::vector<AudioChannelDescription>{kLeft, kRight}));

    // The reference count belongs to the object and is not copied along: this copy is a plain
    // local that no DevicePortPtr holds.
    const DevicePort copy(*port);
    EXPECT_EQ(copy.GetRefCount(), 0) << "a copy starts without holders";
    EXPECT_EQ(copy.GetSourceChannelLayout(), port->GetSourceChannelLayout());

    // The map is edited in place through the port. Channel 0 has one label and channel 1 now has
    // two, hence 3 channels routed to; one label per channel is no longer possible, so
    // GetChannelLayout returns false and empties the vector.
    port->GetChannelMap().SetChannelLayout(1, {kLeft, kRight});
    EXPECT_EQ(port->GetNumChannelsRoutedTo(), 3);
    EXPECT_FALSE(port->GetChannelLayout(layout));
    EXPECT_TRUE(layout.empty());

    // Port 4 is put in before port 2, and the list still comes out with 2 first. The extra label
    // on port 4 does not change its device channels, so it still reads [0 1].
    DevicePortSet ports{port, DevicePort::CreateFromChannelMap(2, u"Two", ChannelMap())};
    EXPECT_EQ(Describe(ports), (std::vector<std::string>{"2 Two []", "4 Pair [0 1]"}));
}

using PortsTest = ManagerTest;

TEST_F(PortsTest, AStereoPairIsNumberedAndNamedAsTheHostExpects)
{
    mMachine.AddDevice(u"A", 2, 2);
    mMachine.SetChannelNames(u"A", true, {u"In 1", u"In 2"});
    mMachine.SetChannelNames(u"A", false, {u"Out 1", u"Out 2"});
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);

    // Input IDs run from the default stereo input through one mono port per channel to the stereo
    // pairs. Outputs have a default output first, the default stereo output between the monos and
    // the pairs, and the surround output last.
    EXPECT_EQ(Describe(GetPortList(true, false)),
              (std::vector<std::string>{"1 Default Stereo Input [0 1]", "2 [01M] In 1 [0]", "3 [02M] In 2 [1]",
                                        "4 [01S] In 1 [0 1]"}));
    EXPECT_EQ(Describe(GetPortList(false, true)),
              (std::vector<std::string>{"1 Default Output [0 1]", "2 [01M] Out 1 [0]", "3 [02M] Out 2 [1]",
                                        "4 Default Stereo Output [0 1]", "5 [01S] Out 1 [0 1]",
                                        "6 Default Surround Output [0 1]"}));
    // Leaving out the default output does not renumber the rest, so the list starts at 2. For
    // inputs the flag makes no difference here: the list has four ports either way.
    EXPECT_EQ(GetPortList(false, false).begin()->get()->GetPortID(), 2) << "without the default output";
    EXPECT_EQ(GetPortList(true, true).size(), 4u);
    EXPECT_EQ(GetDefaultStereoInputPortID(), 1);
    EXPECT_EQ(GetDefaultStereoOutputPortID(), 4);
    EXPECT_EQ(GetDefault51OutputPortID(), 6);
    EXPECT_EQ(GetPort(5, false)->GetName(), u"[01S] Out 1");
    // Input and output IDs are separate ranges. This device has inputs 1 to 4, so 5 exists on the
    // output side alone, and numbering starts at 1, so 0 finds nothing.
    EXPECT_FALSE(GetPort(5, true));
    EXPECT_FALSE(GetPort(0, false));

    std::vector<AudioChannelDescription> layout;
    EXPECT_TRUE(GetPort(6, false)->GetChannelLayout(layout));
    EXPECT_EQ(layout.size(), 2u) << "the surround port carries no more channels than the device has";
    EXPECT_EQ(GetPort(4, false)->GetSourceChannelLayout(), zelmediatypes::CreateStereoChannelLayout());
}

TEST_F(PortsTest, PortsCoverEveryChannelWhileTheDefaultInputTakesTwo)
{
    mMachine.AddDevice(u"In", 4, 0);
    mMachine.AddDevice(u"Out", 0, 12);
    mMachine.AddDevice(u"Odd", 0, 3);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"In", u"Out", false, u"In", u"Out"), kNoError);

    // The device has four inputs, but its default input map takes just the first two; the mono and
    // pair ports still cover all four.
    EXPECT_EQ(GetDeviceChannelMap(true).GetNumberOfChannels(), 2);
    EXPECT_EQ(GetPort(1, true)->GetNumChannels(), 2);
    // One default input, four mono ports and two stereo pairs.
    EXPECT_EQ(GetPortList(true, true).size(), 1u + 4u + 2u);

    std::vector<std::string> names;
    for (const DevicePortPtr& port : GetPortList(false, false))
        names.push_back(zelcore::utility::UTF16to8(port->GetName()).substr(0, 5));
    // Names are cut to five characters, so both default ports read "Defau". The list starts at ID
    // 2, so the entry at position 12 is the default stereo output with ID 14, and the one at
    // position 19 is the surround output with ID 21. Pairs are numbered by their first channel,
    // which is why they step by two.
    const std::vector<std::string> expected{"[01M]", "[02M]", "[03M]", "[04M]", "[05M]", "[06M]", "[07M]",
                                            "[08M]", "[09M]", "[10M]", "[11M]", "[12M]", "Defau", "[01S]",
                                            "[03S]", "[05S]", "[07S]", "[09S]", "[11S]", "Defau"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(GetDefaultStereoOutputPortID(), 14);
    EXPECT_EQ(GetDefault51OutputPortID(), 21);
    EXPECT_EQ(Describe({GetPort(21, false)}), (std::vector<std::string>{"21 Default Surround Output [0 1 2 3 4 5]"}));

    // With three outputs the third channel has a mono port but no partner, so there is one pair,
    // and the surround port shrinks to the three channels present.
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"In", u"Odd", false, u"In", u"Odd"), kNoError);
    EXPECT_EQ(Describe(GetPortList(false, false)),
              (std::vector<std::string>{"2 [01M] Odd 1 [0]", "3 [02M] Odd 2 [1]", "4 [03M] Odd 3 [2]",
                                        "5 Default Stereo Output [0 1]", "6 [01S] Odd 1 [0 1]",
                                        "7 Default Surround Output [0 1 2]"}));
}

TEST_F(PortsTest, ADeviceThatNamesFewerChannelsThanItHasGetsEmptyNames)
{
    mMachine.AddDevice(u"A", 0, 3);
    // One name for three channels: the remaining mono ports keep their number prefix and the space
    // after it, with nothing behind.
    mMachine.SetChannelNames(u"A", false, {u"Left"});
    mMachine.AddDevice(u"B", 1, 0);
    mMachine.SetChannelNames(u"B", true, {});
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"B", u"A", false, u"B", u"A"), kNoError);
    EXPECT_EQ(GetPort(2, false)->GetName(), u"[01M] Left");
    EXPECT_EQ(GetPort(3, false)->GetName(), u"[02M] ");
    EXPECT_EQ(GetPort(4, false)->GetName(), u"[03M] ");
    EXPECT_EQ(GetPort(2, true)->GetName(), u"[01M] ");
}

TEST_F(PortsTest, TheHostsMapsRebuildThePortsAndLastUntilAnotherDeviceIsSelected)
{
    mMachine.AddDevice(u"A", 2, 2);
    mMachine.AddDevice(u"B", 2, 2);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);

    // Left goes to device channel 1 and right to 0, so a port built from this map reads [1 0] and
    // cannot be confused with the identity map.
    ChannelMap swapped;
    swapped.AddChannel({kLeft}, 1);
    swapped.AddChannel({kRight}, 0);
    // Created after the device was selected, so the transcript holds just the signals of the map
    // change.
    RecordingReceiver receiver;
    // The same map is given for input and output, and a single begin, change and end covers both.
    SetDeviceChannelMaps(swapped, swapped);
    EXPECT_EQ(receiver.Transcript(), "begin channels; change channels 0; end channels 0");
    EXPECT_EQ(GetDeviceChannelMap(false), swapped);
    EXPECT_EQ(Describe({GetPort(1, false)}), (std::vector<std::string>{"1 Default Output [1 0]"}));
    EXPECT_EQ(Describe({GetPort(4, false)}), (std::vector<std::string>{"4 Default Stereo Output [1 0]"}));

    // The same devices again: the maps stay; another output device: its map is new.
    ASSERT_EQ(SetSampleRate(44100.0f), kNoError);
    EXPECT_EQ(GetDeviceChannelMap(false), swapped);
    // The input device stays A and keeps the host's map, while the output moves from A to B and
    // gets a fresh identity map, so the two directions are decided separately.
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"B", false, u"A", u"B"), kNoError);
    EXPECT_EQ(GetDeviceChannelMap(true), swapped);
    EXPECT_EQ(GetDeviceChannelMap(false)[0], 0);
    EXPECT_EQ(GetDeviceChannelMap(false)[1], 1);
}

TEST_F(PortsTest, ANullDeviceHasNoPortsAndTheDefaultIDsStay)
{
    // Nothing has been selected yet, so the current device is the null device, which has no ports
    // in either direction.
    EXPECT_TRUE(GetPortList(true, true).empty());
    EXPECT_TRUE(GetPortList(false, true).empty());
    EXPECT_FALSE(GetPort(1, false));

    mMachine.AddDevice(u"A", 2, 4);
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    const long stereoOutput = GetDefaultStereoOutputPortID();
    // Four outputs put the monos at 2 to 5, after the default output at 1, so the default stereo
    // output is 6.
    EXPECT_EQ(stereoOutput, 6);
    ReleaseCurrentDevice();
    EXPECT_TRUE(GetPortList(false, true).empty());
    // The ID outlives the port it named: the list is empty after the release, so holding this
    // number does not mean that GetPort will find a port.
    EXPECT_EQ(GetDefaultStereoOutputPortID(), stereoOutput);
}

}  // namespace
}  // namespace zelaudiodevice::test
