// The manager's channel maps and the port lists built from them.
#include <algorithm>
#include <string>

#include "AudioDeviceMgrImpl.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {

// Set by the last rebuild that built ports; -1 until one did.
std::int32_t sDefaultStereoInputPortID = -1;
// Input and output ports are numbered separately, each side from 1, so this ID and the surround
// one identify a port only together with the output side.
std::int32_t sDefaultStereoOutputPortID = -1;
std::int32_t sDefault51OutputPortID = -1;

namespace {

using zelcore::utility::AsciiToUTF16;
using zelcore::utility::String;
using Layout = std::vector<AudioChannelDescription>;

constexpr const char* kDefaultStereoInputName = "$$$/TrBackEnd/IO/Audio/DefaultStereoInput=Default Stereo Input";
constexpr const char* kDefaultOutputName = "$$$/TrBackEnd/IO/Audio/DefaultOutput=Default Output";
constexpr const char* kDefaultStereoOutputName = "$$$/TrBackEnd/IO/Audio/StereoOutput=Default Stereo Output";
constexpr const char* kDefaultSurroundOutputName = "$$$/TrBackEnd/IO/Audio/SurroundOutput=Default Surround Output";

const AudioChannelDescription kLeft(zelmediatypes::kAudioChannelLabel_Left);
const AudioChannelDescription kRight(zelmediatypes::kAudioChannelLabel_Right);

String Localize(const char* key)
{
    return zelcore::config::Localizer::Get().Localize(key);
}

// "[01M] name", "[03S] name": the channel's number from 1, at least two digits.
String ChannelPortName(long channel, char kind, const std::vector<String>& names)
{
    // Channel 0 gives "01", channel 9 gives "10" and channel 99 gives "100": the padding adds one
    // zero at most.
    std::string number = std::to_string(channel + 1);
    if (number.size() < 2)
        number.insert(0, "0");
    String name = AsciiToUTF16("[" + number + kind + "] ");
    // A device may name fewer channels than it has: the missing names are empty.
    if (channel >= 0 && static_cast<std::size_t>(channel) < names.size())
        name += names[static_cast<std::size_t>(channel)];
    return name;
}

// Advances nextID by one for each port, so the order of the calls decides the IDs. A caller that
// wants to remember a port's ID must copy nextID before calling.
DevicePortPtr MakePort(long& nextID, const String& name, const ChannelMap& map, const Layout& sourceLayout)
{
    DevicePortPtr port = DevicePort::CreateFromChannelMap(nextID++, name, map);
    port->SetSourceChannelLayout(sourceLayout);
    return port;
}

// Map channel i routed to device channel i, labelled from the default label table.
ChannelMap IdentityMap(long channelCount)
{
    ChannelMap map(static_cast<int>(channelCount));
    for (long channel = 0; channel < channelCount; ++channel)
        map.SetChannel(channel, channel);
    return map;
}

}  // namespace

// Gives each side whose device is new an identity map, then rebuilds the ports even if both maps
// were kept, because the ports also depend on the current device's channel counts and names.
void AudioDeviceMgrImpl::UpdateChannelMaps()
{
    for (const bool isInput : {true, false}) {
        // A null side keeps its map and the recorded UID, so if the same device is the next real
        // one on that side, it finds its map unchanged.
        if (IsNullAudioDevice(isInput))
            continue;
        String& mapDeviceUID = isInput ? mInputMapDeviceUID : mOutputMapDeviceUID;
        // An empty recorded UID never counts as a match, so a device that reports an empty UID
        // gets a fresh identity map on each call.
        const String deviceUID = mCurrentDevice->GetDeviceUID(isInput);
        // A side whose device did not change keeps its map, including one the host set.
        if (!mapDeviceUID.empty() && mapDeviceUID == deviceUID)
            continue;
        // A negative count becomes an empty map. The input limit shortens the map only: the mono
        // and pair ports are built from the device's full count.
        long channelCount = std::max(mCurrentDevice->GetNumChannels(isInput), 0L);
        if (isInput)
            channelCount = std::min(channelCount, kInputChannelCountLimit);
        (isInput ? mInputChannelMap : mOutputChannelMap) = IdentityMap(channelCount);
        mapDeviceUID = deviceUID;
    }
    RebuildPortLists();
}

// Leaves the recorded device UIDs alone, so these maps last until UpdateChannelMaps sees a
// different device on the side.
void AudioDeviceMgrImpl::SetDeviceChannelMaps(const ChannelMap& input, const ChannelMap& output)
{
    // Every begin gets its end, whatever a receiver or the rebuild raises.
    try {
        // Inside the try because SendMessage raises its begin count before the receivers run: a
        // receiver that throws here still leaves a begin that needs its end.
        SendMessage(kBeginMessage, kDeviceChannelConfigChanged, 0, String());
        mInputChannelMap = input;
        mOutputChannelMap = output;
        // The lists are rebuilt before the change message, so a receiver that asks for ports gets
        // the new ones.
        RebuildPortLists();
        SendMessage(kProcessChangeMessage, kDeviceChannelConfigChanged, 0, String());
    } catch (...) {
        // A second failure, from the end message, is swallowed so that the caller gets the first
        // one.
        try {
            SendMessage(kEndMessage, kDeviceChannelConfigChanged, 0, String());
        } catch (...) {
        }
        throw;
    }
    // Outside the try, so that a receiver that throws on the end message does not cause a second
    // end.
    SendMessage(kEndMessage, kDeviceChannelConfigChanged, 0, String());
}

// Both lists stay empty if either side is null. Otherwise the order of the calls below fixes the
// IDs: with two outputs, the default is 1, the mono ports 2 and 3, the default stereo 4, the pair
// 5 and the surround port 6.
void AudioDeviceMgrImpl::RebuildPortLists()
{
    mInputPorts.clear();
    mOutputPorts.clear();
    if (IsNullAudioDevice(true) || IsNullAudioDevice(false))
        return;

    std::vector<String> names;
    long nextID = 1;
    sDefaultStereoInputPortID = nextID;
    mInputPorts.insert(MakePort(nextID, Localize(kDefaultStereoInputName), mInputChannelMap, Layout()));
    long channelCount = mCurrentDevice->GetNumChannels(true);
    mCurrentDevice->GetChannelNames(true, names);
    AddMonoPorts(nextID, channelCount, names, mInputPorts);
    AddStereoPairPorts(nextID, channelCount, names, mInputPorts);

    nextID = 1;
    mOutputPorts.insert(MakePort(nextID, Localize(kDefaultOutputName), mOutputChannelMap, Layout()));
    channelCount = mCurrentDevice->GetNumChannels(false);
    // The vector still holds the input names, which must not end up in output port names.
    names.clear();
    mCurrentDevice->GetChannelNames(false, names);
    AddMonoPorts(nextID, channelCount, names, mOutputPorts);
    AddDefaultStereoOutputPort(nextID, mOutputChannelMap, mOutputPorts);
    AddStereoPairPorts(nextID, channelCount, names, mOutputPorts);
    AddDefaultSurroundOutputPort(nextID, channelCount, mOutputChannelMap, mOutputPorts);
}

void AudioDeviceMgrImpl::AddMonoPorts(long& nextID, long channelCount, const std::vector<String>& names,
                                      DevicePortSet& ports) const
{
    // Every mono port is labelled left, whichever device channel it plays or records.
    for (long channel = 0; channel < channelCount; ++channel) {
        ChannelMap map;
        map.AddChannel({kLeft}, channel);
        ports.insert(MakePort(nextID, ChannelPortName(channel, 'M', names), map, {kLeft}));
    }
}

void AudioDeviceMgrImpl::AddStereoPairPorts(long& nextID, long channelCount, const std::vector<String>& names,
                                            DevicePortSet& ports) const
{
    // An odd last channel gets no pair: five channels give 0/1 and 2/3, named with the numbers 01
    // and 03 of their first channels.
    for (long channel = 0; channel + 1 < channelCount; channel += 2) {
        ChannelMap map;
        map.AddChannel({kLeft}, channel);
        map.AddChannel({kRight}, channel + 1);
        ports.insert(
            MakePort(nextID, ChannelPortName(channel, 'S', names), map, zelmediatypes::CreateStereoChannelLayout()));
    }
}

void AudioDeviceMgrImpl::AddDefaultStereoOutputPort(long& nextID, const ChannelMap& outputMap,
                                                    DevicePortSet& ports) const
{
    const Layout stereo = zelmediatypes::CreateStereoChannelLayout();
    ChannelMap map;
    // Left and right are looked up in the output map, so this port follows a routing set by the
    // host, while the mono and pair ports address device channels directly.
    for (const AudioChannelDescription& description : stereo)
        map.AddChannel({description}, outputMap.GetDeviceChannelIndexForChannelLabel(description.GetLabel()));
    sDefaultStereoOutputPortID = nextID;
    ports.insert(MakePort(nextID, Localize(kDefaultStereoOutputName), map, stereo));
}

void AudioDeviceMgrImpl::AddDefaultSurroundOutputPort(long& nextID, long channelCount, const ChannelMap& outputMap,
                                                      DevicePortSet& ports) const
{
    const Layout surround = zelmediatypes::CreateBroadcast51ChannelLayout();
    ChannelMap map;
    // One map channel per device channel, and no more map channels than the device has
    // outputs; a label that resolves to a device channel already taken is left out.
    for (const AudioChannelDescription& description : surround) {
        // When two labels resolve to the same device channel, the one that comes first in the
        // layout keeps it. The port's source layout stays the full surround one even if the map
        // ends up shorter.
        const long deviceChannel = outputMap.GetDeviceChannelIndexForChannelLabel(description.GetLabel());
        if (map.Find(deviceChannel) == -1 && map.GetNumberOfChannels() < channelCount)
            map.AddChannel({description}, deviceChannel);
    }
    sDefault51OutputPortID = nextID;
    ports.insert(MakePort(nextID, Localize(kDefaultSurroundOutputName), map, surround));
}

ChannelMap AudioDeviceMgrImpl::GetDeviceChannelMap(bool isInput) const
{
    return isInput ? mInputChannelMap : mOutputChannelMap;
}

DevicePortSet AudioDeviceMgrImpl::GetPortList(bool isInput, bool includeDefaultOutput) const
{
    if (isInput)
        return mInputPorts;
    // Copies the set so that the erase below leaves the manager's own list whole.
    DevicePortSet ports = mOutputPorts;
    if (!includeDefaultOutput && !ports.empty())
        ports.erase(ports.begin());  // the "Default Output" port, the lowest ID
    return ports;
}

// Returns a null pointer for an unknown ID, which includes the -1 that the default port IDs hold
// before the first build.
DevicePortPtr AudioDeviceMgrImpl::GetPort(long portID, bool isInput) const
{
    for (const DevicePortPtr& port : isInput ? mInputPorts : mOutputPorts) {
        if (port->GetPortID() == portID)
            return port;
    }
    return DevicePortPtr();
}

}  // namespace zelaudiodevice
