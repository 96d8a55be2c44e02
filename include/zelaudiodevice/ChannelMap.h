#pragma once

#include <cstdint>
#include <vector>

#include "zelaudiodevice/Export.h"
#include "zelmediatypes/AudioChannelLayout.h"

namespace zelaudiodevice {

using zelmediatypes::AudioChannelDescription;
using zelmediatypes::AudioChannelLabel;

/// For each channel that the host reads or writes (a map channel): the device channel it is
/// routed to (-1 when unrouted) and the speaker positions it carries. A value class that hosts
/// copy freely. No operation fails: out-of-range indexes are ignored by the setters and answered
/// with -1, an empty layout or -2 by the getters.
class ZELAUDIODEVICE_API ChannelMap {
public:
    /// No map channels.
    ChannelMap();
    ChannelMap(const ChannelMap& other);
    ChannelMap& operator=(const ChannelMap& other);
    /// `count` unrouted map channels labelled from the default label table (-1 past its 31
    /// entries); empty when count is below 1.
    explicit ChannelMap(int count);
    /// One unrouted map channel per description, in order.
    explicit ChannelMap(std::vector<AudioChannelDescription> layout);
    virtual ~ChannelMap();

    long GetNumberOfChannels() const;
    /// The first map channel routed to `deviceChannel`, else -1.
    long Find(long deviceChannel) const;
    void SetChannel(long index, long deviceChannel);
    /// The device channel of map channel `index`; -1 when out of range.
    long operator[](long index) const;
    std::vector<AudioChannelDescription> GetChannelLayout(long index) const;
    void SetChannelLayout(long index, const std::vector<AudioChannelDescription>& layout);
    void AddChannel(const std::vector<AudioChannelDescription>& layout, long deviceChannel);

    /// The device channel of the first map channel whose layout holds `label`, else -1.
    long GetDeviceChannelIndexForChannelLabel(AudioChannelLabel label) const;
    /// As above for entry `labelIndex` of the default label table; -2 outside 0-30.
    long GetDeviceChannelIndexForChannelLabelIndex(long labelIndex) const;
    /// Moves `label` to `deviceChannel` (a negative one unroutes it); a map channel left with no
    /// label is removed.
    void SetDeviceChannelIndexForChannelLabel(AudioChannelLabel label, long deviceChannel);

    bool operator==(const ChannelMap& other) const;

    /// Identity routing of `count` channels, with the mono, stereo and 5.1 layouts of the media
    /// types for 1, 2 and 6 channels and the default labels otherwise.
    static ChannelMap CreateDefaultChannelMap(long count);

private:
    std::vector<std::vector<AudioChannelDescription>> mLayouts;
    std::vector<std::int32_t> mDeviceChannels;
};

}  // namespace zelaudiodevice
