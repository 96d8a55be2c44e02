#pragma once

#include <set>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/Export.h"
#include "zelcore/RefCountedObject.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// A numbered, named selection of the current device's channels, offered to the user as a
/// routing target. Input and output ports are numbered separately from 1.
class ZELAUDIODEVICE_API DevicePort : public zelcore::utility::RefCountedObject {
public:
    DevicePort();
    DevicePort(long portID, const zelcore::utility::String& name);
    DevicePort(long portID, const zelcore::utility::String& name, const ChannelMap& map);
    DevicePort(const DevicePort& other);
    ~DevicePort() override;

    static boost::intrusive_ptr<DevicePort> CreateFromChannelMap(long portID, const zelcore::utility::String& name,
                                                                 const ChannelMap& map);

    long GetPortID() const;
    ChannelMap& GetChannelMap();
    zelcore::utility::String GetName() const;
    long GetNumChannels() const;
    /// The number of speaker positions over all map channels.
    long GetNumChannelsRoutedTo() const;
    std::vector<AudioChannelDescription> GetSourceChannelLayout() const;
    void SetSourceChannelLayout(const std::vector<AudioChannelDescription>& layout);
    /// One description per map channel; false (and `layout` empty) when a map channel does not
    /// carry exactly one.
    bool GetChannelLayout(std::vector<AudioChannelDescription>& layout) const;

private:
    std::int32_t mPortID = -1;
    ChannelMap mChannelMap;
    zelcore::utility::String mName;
    std::vector<AudioChannelDescription> mSourceChannelLayout;
};

using DevicePortPtr = boost::intrusive_ptr<DevicePort>;

/// Orders ports by ascending ID.
struct ZELAUDIODEVICE_API LessThanDevicePort {
    bool operator()(const DevicePortPtr& a, const DevicePortPtr& b) const;
};

using DevicePortSet = std::set<DevicePortPtr, LessThanDevicePort>;

}  // namespace zelaudiodevice
