/*
 * Describes one port of an audio device by an ID, a name and a map from its channels to channel
 * descriptions. Ports are reference counted and held through intrusive pointers. The source
 * channel layout is kept apart from the map: it stays empty until it is set, and changing one does
 * not change the other.
 */
#include "zelaudiodevice/DevicePort.h"

namespace zelaudiodevice {

using zelcore::utility::String;

DevicePort::DevicePort() = default;

DevicePort::DevicePort(long portID, const String& name) : mPortID(static_cast<std::int32_t>(portID)), mName(name) {}

DevicePort::DevicePort(long portID, const String& name, const ChannelMap& map)
    : mPortID(static_cast<std::int32_t>(portID)), mChannelMap(map), mName(name)
{
}

// The copy starts with no holders of its own.
DevicePort::DevicePort(const DevicePort& other)
    : zelcore::utility::RefCountedObject(), mPortID(other.mPortID), mChannelMap(other.mChannelMap), mName(other.mName),
      mSourceChannelLayout(other.mSourceChannelLayout)
{
}

DevicePort::~DevicePort() = default;

// The returned pointer is the new port's first holder.
boost::intrusive_ptr<DevicePort> DevicePort::CreateFromChannelMap(long portID, const String& name,
                                                                  const ChannelMap& map)
{
    return boost::intrusive_ptr<DevicePort>(new DevicePort(portID, name, map));
}

long DevicePort::GetPortID() const
{
    return mPortID;
}

// Returns the port's own map, so changes made through the reference change the port.
ChannelMap& DevicePort::GetChannelMap()
{
    return mChannelMap;
}

String DevicePort::GetName() const
{
    return mName;
}

long DevicePort::GetNumChannels() const
{
    return mChannelMap.GetNumberOfChannels();
}

// Adds up the descriptions of all channels: channels with 2, 0 and 1 descriptions give 3, which
// can differ from GetNumChannels.
long DevicePort::GetNumChannelsRoutedTo() const
{
    long count = 0;
    for (long channel = 0; channel < mChannelMap.GetNumberOfChannels(); ++channel)
        count += static_cast<long>(mChannelMap.GetChannelLayout(channel).size());
    return count;
}

std::vector<AudioChannelDescription> DevicePort::GetSourceChannelLayout() const
{
    return mSourceChannelLayout;
}

void DevicePort::SetSourceChannelLayout(const std::vector<AudioChannelDescription>& layout)
{
    mSourceChannelLayout = layout;
}

// Succeeds only when each channel has exactly one description. Sizes 1, 1, 2 give false and an
// empty layout, never a partial one; a port without channels gives true and an empty layout.
bool DevicePort::GetChannelLayout(std::vector<AudioChannelDescription>& layout) const
{
    layout.clear();
    for (long channel = 0; channel < mChannelMap.GetNumberOfChannels(); ++channel) {
        const std::vector<AudioChannelDescription> descriptions = mChannelMap.GetChannelLayout(channel);
        if (descriptions.size() != 1) {
            layout.clear();
            return false;
        }
        layout.push_back(descriptions.front());
    }
    return true;
}

// Orders by ID alone, so an ordered set using it treats two ports with equal IDs as the same. Both
// pointers must be non-null.
bool LessThanDevicePort::operator()(const DevicePortPtr& a, const DevicePortPtr& b) const
{
    return a->GetPortID() < b->GetPortID();
}

}  // namespace zelaudiodevice
