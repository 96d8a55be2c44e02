/*
 * Keeps an ordered list of map channels in two parallel vectors: entry i of mLayouts holds the
 * labels of channel i, and entry i of mDeviceChannels the device channel it goes to, or -1 if none
 * is assigned. Both vectors must grow and shrink together, since an index found in one is used in
 * the other. The constructors from a count or a layout leave the channels unassigned; SetChannel,
 * AddChannel and SetDeviceChannelIndexForChannelLabel assign them, and CreateDefaultChannelMap
 * sends channel i to device channel i.
 */
#include "zelaudiodevice/ChannelMap.h"

#include <algorithm>
#include <iterator>

namespace zelaudiodevice {
namespace {

using Layout = std::vector<AudioChannelDescription>;

// The label of map channel i in a map built from a channel count. Not ascending at 6-8, 13-14
// and 16-17; 120-126 are absent.
constexpr std::int32_t kDefaultChannelLabels[] = {100, 101, 102, 103, 104, 105, 107, 108, 106, 109, 110,
                                                  111, 112, 114, 113, 115, 117, 116, 118, 119, 127, 128,
                                                  129, 130, 131, 132, 133, 134, 135, 136, 137};
// The table has 31 labels, so in a map built from a count the channels from index 31 on are
// labelled unknown.
constexpr long kDefaultChannelLabelCount = static_cast<long>(std::size(kDefaultChannelLabels));

bool Contains(const Layout& layout, AudioChannelLabel label)
{
    return std::any_of(layout.begin(), layout.end(),
                       [label](const AudioChannelDescription& d) { return d.GetLabel() == label; });
}

}  // namespace

ChannelMap::ChannelMap() = default;
ChannelMap::ChannelMap(const ChannelMap& other) = default;
ChannelMap& ChannelMap::operator=(const ChannelMap& other) = default;
ChannelMap::~ChannelMap() = default;

// A count of zero or less gives an empty map.
ChannelMap::ChannelMap(int count)
{
    for (long i = 0; i < count; ++i) {
        const auto label = i < kDefaultChannelLabelCount ? static_cast<AudioChannelLabel>(kDefaultChannelLabels[i])
                                                         : zelmediatypes::kAudioChannelLabel_Unknown;
        mLayouts.push_back(Layout{AudioChannelDescription(label)});
        mDeviceChannels.push_back(-1);
    }
}

ChannelMap::ChannelMap(std::vector<AudioChannelDescription> layout)
{
    for (const AudioChannelDescription& description : layout) {
        mLayouts.push_back(Layout{description});
        mDeviceChannels.push_back(-1);
    }
}

long ChannelMap::GetNumberOfChannels() const
{
    return static_cast<long>(mDeviceChannels.size());
}

// Answers the first match. Searching for -1 finds the first unassigned channel.
long ChannelMap::Find(long deviceChannel) const
{
    const auto found = std::find(mDeviceChannels.begin(), mDeviceChannels.end(), deviceChannel);
    return found == mDeviceChannels.end() ? -1 : static_cast<long>(found - mDeviceChannels.begin());
}

void ChannelMap::SetChannel(long index, long deviceChannel)
{
    if (index >= 0 && index < GetNumberOfChannels())
        mDeviceChannels[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(deviceChannel);
}

// An answer of -1 can mean an unassigned channel as well as an index out of range.
long ChannelMap::operator[](long index) const
{
    if (index < 0 || index >= GetNumberOfChannels())
        return -1;
    return mDeviceChannels[static_cast<std::size_t>(index)];
}

std::vector<AudioChannelDescription> ChannelMap::GetChannelLayout(long index) const
{
    if (index < 0 || index >= GetNumberOfChannels())
        return {};
    return mLayouts[static_cast<std::size_t>(index)];
}

void ChannelMap::SetChannelLayout(long index, const std::vector<AudioChannelDescription>& layout)
{
    if (index >= 0 && index < GetNumberOfChannels())
        mLayouts[static_cast<std::size_t>(index)] = layout;
}

// Nothing is checked for duplicates; if a label or device channel occurs twice, the lookups answer
// the first entry.
void ChannelMap::AddChannel(const std::vector<AudioChannelDescription>& layout, long deviceChannel)
{
    mLayouts.push_back(layout);
    mDeviceChannels.push_back(static_cast<std::int32_t>(deviceChannel));
}

long ChannelMap::GetDeviceChannelIndexForChannelLabel(AudioChannelLabel label) const
{
    for (std::size_t i = 0; i < mLayouts.size(); ++i)
        if (Contains(mLayouts[i], label))
            return mDeviceChannels[i];
    return -1;
}

// Here -2 marks an index outside the table, whereas -1 means that the label is absent or has no
// device channel. Index 6 asks for label 107.
long ChannelMap::GetDeviceChannelIndexForChannelLabelIndex(long labelIndex) const
{
    if (labelIndex < 0 || labelIndex >= kDefaultChannelLabelCount)
        return -2;
    return GetDeviceChannelIndexForChannelLabel(static_cast<AudioChannelLabel>(kDefaultChannelLabels[labelIndex]));
}

// Moves a label to another device channel, or just removes it if deviceChannel is negative. With
// label 100 on device channel 0 and 101 on 1, moving 101 to 0 erases the second entry and leaves
// one map channel that carries both labels.
void ChannelMap::SetDeviceChannelIndexForChannelLabel(AudioChannelLabel label, long deviceChannel)
{
    const long old = GetDeviceChannelIndexForChannelLabel(label);
    for (std::size_t i = 0; i < mLayouts.size(); ++i) {
        if (mDeviceChannels[i] != old || !Contains(mLayouts[i], label))
            continue;
        Layout& layout = mLayouts[i];
        layout.erase(std::find(layout.begin(), layout.end(), AudioChannelDescription(label)));
        if (layout.empty()) {
            // An entry without labels goes from both vectors, and the map channels behind it move
            // down by one.
            mLayouts.erase(mLayouts.begin() + static_cast<std::ptrdiff_t>(i));
            mDeviceChannels.erase(mDeviceChannels.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
    }
    if (deviceChannel < 0)
        return;
    // Looked up after the removal, which may have shifted the indexes or erased the entry for this
    // very device channel; in that case the label is appended at the end.
    const long target = Find(deviceChannel);
    if (target >= 0) {
        Layout& layout = mLayouts[static_cast<std::size_t>(target)];
        if (!Contains(layout, label))
            layout.emplace_back(label);
        return;
    }
    AddChannel(Layout{AudioChannelDescription(label)}, deviceChannel);
}

// Order counts: the same assignments listed in a different order compare unequal.
bool ChannelMap::operator==(const ChannelMap& other) const
{
    return mDeviceChannels == other.mDeviceChannels && mLayouts == other.mLayouts;
}

ChannelMap ChannelMap::CreateDefaultChannelMap(long count)
{
    ChannelMap map;
    switch (count) {
    case 1:
        map = ChannelMap(zelmediatypes::CreateMonoChannelLayout());
        break;
    case 2:
        map = ChannelMap(zelmediatypes::CreateStereoChannelLayout());
        break;
    case 6:
        map = ChannelMap(zelmediatypes::CreateBroadcast51ChannelLayout());
        break;
    default:
        map = ChannelMap(static_cast<int>(count));
        break;
    }
    // The constructors left these channels at -1. SetChannel ignores an index beyond the map, so
    // the loop may run to count whatever the layout's length.
    for (long i = 0; i < count; ++i)
        map.SetChannel(i, i);
    return map;
}

}  // namespace zelaudiodevice
