/*
 * Implements a device that does no audio work but can carry another device's identity and
 * settings. The copying constructor takes them from a real device, a stacked one or another null
 * device, and SetStandInIdentity can overwrite the identity part later.
 * RetryMultiDeviceFromStandIn reads the recorded identity back from the current device and hands
 * it to SelectMultiDevice. The null class makes plain null devices without any source.
 */
#include "NullAudioDevice.h"

#include <mutex>

#include "MultiAudioDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Config.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;

namespace {

// The null class's display name, resolved by each construction of the class; it lives until the
// library is unloaded.
String& NullClassName()
{
    static String name;
    return name;
}

}  // namespace

// ---- NullAudioDevice ----------------------------------------------------------------------------

NullAudioDevice::NullAudioDevice() : AudioDevice(0, 0.0f), mClassID(NullAudioDeviceClass::kClassID) {}

// The copy keeps the identity, format, host streams and callback of `device`, but no rings: it
// never runs them. The channel names are rebuilt from the copy's own name on first request.
NullAudioDevice::NullAudioDevice(const AudioDevicePtr& device) : NullAudioDevice()
{
    // Without a source, the result is the same as from the default constructor, which has already
    // run here.
    if (!device)
        return;
    AudioDevice& d = *device;
    mIOBlockSize = d.GetIOBlockSize();
    SetIOBlockSizeRange(d.GetMinIOBlockSize(), d.GetMaxIOBlockSize());
    mSupportedIOBlockSizes = d.GetSupportedIOBlockSizes();
    mSampleRate = d.GetSampleRate();
    mSupportedSampleRates = d.GetSupportedSampleRates();
    AudioDevice::SetIOCallback(d.GetIOCallback());
    {
        // The source's streams and channel names are read under its own lock. The new object's
        // lock is not needed, as no other thread can know the object yet.
        std::lock_guard<boost::recursive_mutex> lock(d.mStreamLock);
        mStreams.insert(d.mStreams.begin(), d.mStreams.end());
        mInputChannelNames = d.mInputChannelNames;
        mOutputChannelNames = d.mOutputChannelNames;
    }
    mNumInputChannels = d.mNumInputChannels.load();
    mNumOutputChannels = d.mNumOutputChannels.load();

    mDeviceName = d.GetDeviceName(false);
    mClassID = d.GetClassID();
    mDeviceUID = d.GetDeviceUID(false);
    mSubDeviceClassID = 0;
    // The kind of source decides which input fields are filled. A stacked device gives its
    // sub-device class and its input side, a null device hands on what it recorded, and for any
    // other device the sub-device class id stays 0 and the input name and UID keep their defaults.
    if (auto* stacked = dynamic_cast<MultiAudioDevice*>(&d)) {
        const AudioDeviceClassPtr subClass = stacked->GetSubDeviceClass();
        mSubDeviceClassID = subClass ? subClass->GetClassID() : 0;
        mInputDeviceUID = d.GetDeviceUID(true);
        // One device serving both directions gives its output name for both.
        mInputDeviceName = d.GetDeviceName(mInputDeviceUID != mDeviceUID);
    } else if (auto* null = dynamic_cast<NullAudioDevice*>(&d)) {
        mSubDeviceClassID = null->GetSubDeviceClassID();
        mInputDeviceUID = d.GetDeviceUID(true);
        mInputDeviceName = d.GetDeviceName(true);
    }
    mMasterDeviceUID = d.GetMasterDeviceUID();
    mInputIsMaster = d.IsInputMaster();
}

NullAudioDevice::~NullAudioDevice() = default;

unsigned long NullAudioDevice::GetClassID()
{
    return mClassID;
}

// Both directions share one sub-device class, so the direction is ignored; the answer is 0 until a
// source or SetStandInIdentity supplies a class id.
unsigned long NullAudioDevice::GetClassIDForDirection(bool /*isInput*/)
{
    return GetSubDeviceClassID();
}

// The copy of a real device says that it is not working; a copy of a copy already says so.
String NullAudioDevice::GetDeviceName(bool isInput)
{
    String name = isInput ? mInputDeviceName : mDeviceName;
    // A device that still has the null class's own id gets no suffix. Neither does an empty name,
    // so callers can still see that there is none.
    if (mClassID != NullAudioDeviceClass::kClassID && !name.empty()) {
        const String notWorking = GetAudioDeviceString(kNotWorkingDeviceString);
        if (name.find(notWorking) == String::npos)
            name += notWorking;
    }
    return name;
}

String NullAudioDevice::GetDeviceUID(bool isInput)
{
    return isInput ? mInputDeviceUID : mDeviceUID;
}

// Answers true even for a copy whose name carries the not-working suffix: the suffix depends on
// the recorded class id, not on this answer.
bool NullAudioDevice::IsWorking()
{
    return true;
}

String NullAudioDevice::GetMasterDeviceUID()
{
    return mMasterDeviceUID;
}

bool NullAudioDevice::IsInputMaster()
{
    return mInputIsMaster;
}

// Without a clock, the elapsed time is the wall clock's since the caller's last question.
double NullAudioDevice::GetElapsedSeconds(std::uint64_t& tick)
{
    const std::uint64_t now = HighPrecisionTime::GetTickCount();
    // Asking refreshes the service tick, as Start does, since no audio thread exists here to do
    // it.
    mLastServiceTick = now;
    // A tick of 0 marks a caller's first question: it becomes the current time, so the measured
    // span is empty. After that the caller's own variable holds the last time, so several callers
    // measure independently. With a tick of 1000 and a clock at 1500, the span runs from 1000 to
    // 1500 and the next one starts at 1500.
    if (tick == 0)
        tick = now;
    const double seconds = TicksToSeconds(tick, now);
    tick = now;
    return seconds;
}

// Stop, Open and Close succeed without touching any state, so the usual device sequence can run on
// a null device in any order.
ErrorCode NullAudioDevice::Stop()
{
    return kNoError;
}

ErrorCode NullAudioDevice::Open()
{
    return kNoError;
}

ErrorCode NullAudioDevice::Close()
{
    return kNoError;
}

// The running word stays clear: nothing runs on a null device.
ErrorCode NullAudioDevice::Start()
{
    mLastServiceTick = HighPrecisionTime::GetTickCount();
    return kNoError;
}

unsigned long NullAudioDevice::GetSubDeviceClassID()
{
    return mSubDeviceClassID;
}

// Replaces the identity alone: block sizes, sample rates, streams and callback stay as they were
// copied. The class id set here also decides whether GetDeviceName appends its suffix.
void NullAudioDevice::SetStandInIdentity(const unsigned long& classID, const unsigned long& subDeviceClassID,
                                         const String& inputUID, const String& outputUID, bool inputIsMaster,
                                         const String& inputName, const String& outputName)
{
    mClassID = classID;
    mSubDeviceClassID = subDeviceClassID;
    mDeviceUID = outputUID;
    mInputDeviceUID = inputUID;
    mInputIsMaster = inputIsMaster;
    // Derived from the flag here, while the copying constructor takes it from the source. With
    // input UID A, output UID B and inputIsMaster true, the master is A.
    mMasterDeviceUID = inputIsMaster ? inputUID : outputUID;
    mInputDeviceName = inputName;
    mDeviceName = outputName;
}

AudioDevicePtr CreateNullStandIn(const AudioDevicePtr& device)
{
    return AudioDevicePtr(new NullAudioDevice(device));
}

// ---- NullAudioDeviceClass -------------------------------------------------------------------------

NullAudioDeviceClass::NullAudioDeviceClass()
{
    NullClassName() = zelcore::config::Localizer::Get().Localize(
        "$$$/TrBackEnd/IO/Audio/NullAudioDeviceClass/NullDevice=Null Device");
}

NullAudioDeviceClass::~NullAudioDeviceClass() = default;

unsigned long NullAudioDeviceClass::GetClassID()
{
    return kClassID;
}

String NullAudioDeviceClass::GetClassName()
{
    return NullClassName();
}

void NullAudioDeviceClass::GetDeviceInfoMap(DeviceInfoMap& /*devices*/, InputOutputType /*filter*/) {}

AudioDevicePtr NullAudioDeviceClass::CreateDeviceInstance(const CreateDeviceData& /*data*/)
{
    return AudioDevicePtr(new NullAudioDevice());
}

// ---- Reopening and queries ------------------------------------------------------------------------

ErrorCode RetryMultiDeviceFromStandIn()
{
    AudioDeviceAccessorPtr current = GetCurrentDevice();
    auto* standIn = dynamic_cast<NullAudioDevice*>(current.get());
    // The cast also gives null when there is no current device, so that case ends here as a
    // success too.
    if (standIn == nullptr)
        return kNoError;
    const unsigned long subDeviceClassID = standIn->GetSubDeviceClassID();
    const String inputUID = standIn->GetDeviceUID(true);
    const String outputUID = standIn->GetDeviceUID(false);
    const String inputName = standIn->GetDeviceName(true);
    const String outputName = standIn->GetDeviceName(false);
    // One UID is enough to try a reopening; only when both are empty is there nothing to do.
    if (inputUID.empty() && outputUID.empty())
        return kNoError;
    const bool inputIsMaster = standIn->IsInputMaster();
    long minFrames = 0;
    long maxFrames = 0;
    standIn->GetIOBlockSizeRange(minFrames, maxFrames);
    const std::vector<float> rates = standIn->GetSupportedSampleRates();

    // The manager waits for the last outside reference of the device it replaces.
    standIn = nullptr;
    // Must come before SelectMultiDevice, which would otherwise wait for the reference held by
    // this very function. The raw pointer is cleared first because it does not keep the device
    // alive.
    current.reset();

    const ErrorCode result =
        SelectMultiDevice(subDeviceClassID, inputUID, outputUID, inputIsMaster, inputName, outputName);
    if (result != kNoError)
        return result;
    const AudioDeviceAccessorPtr reopened = GetCurrentDevice();
    // The device is fetched again and its type checked, so the recorded settings go to a stacked
    // device only, whatever the selection left as current.
    if (dynamic_cast<MultiAudioDevice*>(reopened.get()) != nullptr) {
        // A working device keeps its own block-size range; the recorded one is applied only to a
        // device that is not working. The recorded sample rates are applied in both cases.
        if (!reopened->IsWorking())
            reopened->SetIOBlockSizeRange(minFrames, maxFrames);
        reopened->SetSupportedSampleRates(rates);
    }
    return result;
}

bool DeviceUIDExistsInClass(const unsigned long& classID, const String& uid)
{
    DeviceInfoMap devices;
    // The map is keyed by UID and starts empty, so a class that adds nothing to it gives false.
    GetDeviceInfoMap(classID, devices, kAnyInputOutput);
    return devices.find(uid) != devices.end();
}

}  // namespace zelaudiodevice
