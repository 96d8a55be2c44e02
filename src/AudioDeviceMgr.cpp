// The library's exported functions: start-up, shutdown, and the forwarders to the manager with
// their answers when there is none.
#include "zelaudiodevice/AudioDeviceMgr.h"

#include "AudioDeviceClass.h"
#include "AudioDeviceMgrImpl.h"
#include "ConsoleCommands.h"
#include "Contract.h"
#include "ErrorCodes.h"
#include "IdleTimeBroadcaster.h"
#include "MultiAudioDeviceClass.h"
#include "NullAudioDevice.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

constexpr unsigned kIdleTickPeriodMs = 250;

// The manager stays reachable through sAudioDeviceMgr while it is destroyed (the end message of
// an open scope goes out then), and the pointer is emptied afterwards.
void DeleteManager()
{
    if (!sAudioDeviceMgr)
        return;
    delete sAudioDeviceMgr.get();
    (void)sAudioDeviceMgr.release();
}

}  // namespace

// Its destructor deletes a manager that the host left alive when the library is unloaded.
std::unique_ptr<AudioDeviceMgrImpl> sAudioDeviceMgr;

const unsigned long kNullDeviceClassIdentifier = NullAudioDeviceClass::kClassID;
const unsigned long kMultiDeviceClassIdentifier = MultiAudioDeviceClass::kClassID;

MessageSignal& GetMessageSignal()
{
    ZEL_CONTRACT(sAudioDeviceMgr.get() != 0);
    return sAudioDeviceMgr->GetMessageSignal();
}

void SendAudioDeviceMessage(MessageWhat what, MessageType type, long data, String text)
{
    ZEL_CONTRACT(sAudioDeviceMgr.get() != 0);
    sAudioDeviceMgr->SendMessage(what, type, data, std::move(text));
}

void Initialize()
{
    InitErrorCodeStrings();
    IdleTimeBroadcaster::Initialize(kIdleTickPeriodMs);

    try {
        std::unique_ptr<AudioDeviceMgrImpl> manager(new AudioDeviceMgrImpl());
        DeleteManager();
        sAudioDeviceMgr = std::move(manager);

        std::vector<AudioDeviceClassPtr> classes;
        AudioDeviceClassRegistry::Instance()->CreateAllClasses(classes);
        sAudioDeviceMgr->SetDeviceClasses(classes);
    } catch (...) {
        // What the system refused (a thread, the event loop's window) leaves nothing started,
        // so that a later Initialize may try again.
        DeleteManager();
        IdleTimeBroadcaster::Terminate();
        throw;
    }

    ConsoleCommands::RegisterCommands();
}

void Shutdown()
{
    DeleteManager();
    IdleTimeBroadcaster::Terminate();
}

long GetMinimalIOBlocksize()
{
    return kMinimalIOBlockSize;
}

long GetMaximalIOBlocksize()
{
    return kMaximalIOBlockSize;
}

long GetInputChannelCountLimit()
{
    return kInputChannelCountLimit;
}

void GetSupportedSampleRateRange(float& minRate, float& maxRate)
{
    const std::vector<float> rates = BuildStandardSampleRates();
    minRate = rates.front();
    maxRate = rates.back();
}

long GetDeviceClassList(std::vector<unsigned long>& classes)
{
    if (!sAudioDeviceMgr)
        return 0;
    sAudioDeviceMgr->GetDeviceClassList(classes);
    return static_cast<long>(classes.size());
}

AudioDeviceClassAccessorPtr GetDeviceClass(const unsigned long& classID)
{
    return sAudioDeviceMgr ? AudioDeviceClassAccessorPtr(sAudioDeviceMgr->GetDeviceClass(classID))
                           : AudioDeviceClassAccessorPtr();
}

String GetDeviceClassName(const unsigned long& classID)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->GetDeviceClassName(classID) : String();
}

long GetDeviceInfoMap(const unsigned long& classID, DeviceInfoMap& devices, InputOutputType filter)
{
    if (!sAudioDeviceMgr)
        return 0;
    sAudioDeviceMgr->GetDeviceInfoMap(classID, devices, filter);
    return static_cast<long>(devices.size());
}

AudioDeviceAccessorPtr GetCurrentDevice()
{
    // Also called from audio and notification threads, which must not read sAudioDeviceMgr
    // while the main thread empties it.
    return AudioDeviceAccessorPtr(AudioDeviceMgrImpl::GetCurrentDeviceOfLiveManager());
}

ErrorCode LoadDefaultDevice()
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->LoadDefaultDevice() : kNotInitialized;
}

ErrorCode SetIOSettings(const unsigned long& classID, const String& settings)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->SetIOSettings(classID, settings) : kNotInitialized;
}

String GetIOSettings()
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->GetIOSettings() : String();
}

ErrorCode SelectDevice(const unsigned long& classID, const String& uid, bool force)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->SelectDevice(classID, uid, force) : kNotInitialized;
}

ErrorCode SelectMultiDevice(const unsigned long& classID, const String& inputUID, const String& outputUID,
                            bool inputIsMaster, const String& inputName, const String& outputName)
{
    return sAudioDeviceMgr
               ? sAudioDeviceMgr->SelectMultiDevice(classID, inputUID, outputUID, inputIsMaster, inputName, outputName)
               : kNotInitialized;
}

ErrorCode SelectMultiDevice(const unsigned long& classID, const String& inputUID, const String& outputUID,
                            bool inputIsMaster, const String& inputName, const String& outputName, long ioBlockSize,
                            float sampleRate)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->SelectMultiDevice(classID, inputUID, outputUID, inputIsMaster, inputName,
                                                                outputName, ioBlockSize, sampleRate)
                           : kNotInitialized;
}

ErrorCode ReloadCurrentDevice()
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->ReloadCurrentDevice() : kNotInitialized;
}

void ReleaseCurrentDevice()
{
    if (sAudioDeviceMgr)
        sAudioDeviceMgr->ReleaseCurrentDevice();
}

ErrorCode SetIOBlockSize(long frames)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->SetIOBlockSize(frames) : kNotInitialized;
}

ErrorCode SetSampleRate(float rate)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->SetSampleRate(rate) : kNotInitialized;
}

ErrorCode GetErrorOccuredDuringLastGroupChange()
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->GetErrorOccuredDuringLastGroupChange() : kNotInitialized;
}

bool IsNullAudioDevice(bool isInput)
{
    return sAudioDeviceMgr && sAudioDeviceMgr->IsNullAudioDevice(isInput);
}

bool IsAudioDeviceWorking(bool isInput)
{
    return sAudioDeviceMgr && sAudioDeviceMgr->IsAudioDeviceWorking(isInput);
}

ChannelMap GetDeviceChannelMap(bool isInput)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->GetDeviceChannelMap(isInput) : ChannelMap();
}

void SetDeviceChannelMaps(const ChannelMap& input, const ChannelMap& output)
{
    if (sAudioDeviceMgr)
        sAudioDeviceMgr->SetDeviceChannelMaps(input, output);
}

DevicePortSet GetPortList(bool isInput, bool includeDefaultOutput)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->GetPortList(isInput, includeDefaultOutput) : DevicePortSet();
}

DevicePortPtr GetPort(long portID, bool isInput)
{
    return sAudioDeviceMgr ? sAudioDeviceMgr->GetPort(portID, isInput) : DevicePortPtr();
}

long GetDefaultStereoInputPortID()
{
    return sAudioDeviceMgr ? sDefaultStereoInputPortID : -1;
}

long GetDefaultStereoOutputPortID()
{
    return sAudioDeviceMgr ? sDefaultStereoOutputPortID : -1;
}

long GetDefault51OutputPortID()
{
    return sAudioDeviceMgr ? sDefault51OutputPortID : -1;
}

}  // namespace zelaudiodevice
