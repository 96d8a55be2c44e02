#include "MultiAudioDeviceClass.h"

#include <cstddef>
#include <utility>

#include "Contract.h"
#include "MultiAudioDevice.h"
#include "NullAudioDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {

using zelcore::utility::String;

MultiAudioDeviceClass* MultiAudioDeviceClass::sInstance = nullptr;

namespace {

constexpr char kDisplayNameKey[] = "$$$/TrBackEnd/IO/Audio/MultiAudioDeviceClass/MultiAudioDevice=Stacked Audio Device";

// Empty until the first class is made; every construction resolves it again.
String& DisplayName()
{
    static String name;
    return name;
}

}  // namespace

// ---- The request record -----------------------------------------------------------------------

MultiAudioDeviceClass::CreateDeviceData::CreateDeviceData(AudioDeviceClassPtr subClass, String inputUID,
                                                          String outputUID, bool inputIsMaster, long ioBlockSize,
                                                          float sampleRate, const String& inputName,
                                                          const String& outputName)
    : AudioDeviceClass::CreateDeviceData(String(), ioBlockSize, sampleRate, true), mDeviceClass(std::move(subClass)),
      mInputDeviceUID(std::move(inputUID)), mOutputDeviceUID(std::move(outputUID)), mInputIsMaster(inputIsMaster),
      mInputDeviceName(inputName), mOutputDeviceName(outputName)
{
}

MultiAudioDeviceClass::CreateDeviceData::CreateDeviceData(const CreateDeviceData& other) = default;

MultiAudioDeviceClass::CreateDeviceData::~CreateDeviceData() = default;

// ---- The class --------------------------------------------------------------------------------

MultiAudioDeviceClass::MultiAudioDeviceClass()
{
    DisplayName() = zelcore::config::Localizer::Get().Localize(kDisplayNameKey);
}

MultiAudioDeviceClass::~MultiAudioDeviceClass()
{
    // A stacked request after Shutdown must meet the contract check, not a class that is gone.
    if (sInstance == this)
        sInstance = nullptr;
}

unsigned long MultiAudioDeviceClass::GetClassID()
{
    return kClassID;
}

String MultiAudioDeviceClass::GetClassName()
{
    return DisplayName();
}

void MultiAudioDeviceClass::GetDeviceInfoMap(DeviceInfoMap& /*devices*/, InputOutputType /*filter*/)
{
    // The stacked class offers no devices of its own: its devices are pairs of another class's.
}

ErrorCode MultiAudioDeviceClass::GetLatency(long& milliseconds)
{
    const AudioDeviceClassAccessorPtr target = FindLatencyClass(false);
    return target ? target->GetLatency(milliseconds) : kDeviceFeatureNotSupported;
}

ErrorCode MultiAudioDeviceClass::SetLatency(long milliseconds)
{
    const AudioDeviceClassAccessorPtr target = FindLatencyClass(true);
    return target ? target->SetLatency(milliseconds) : kDeviceFeatureNotSupported;
}

AudioDeviceClassAccessorPtr MultiAudioDeviceClass::FindLatencyClass(bool forSetting)
{
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    if (!current)
        return AudioDeviceClassAccessorPtr();
    unsigned long classID = 0;
    if (auto* const stacked = dynamic_cast<MultiAudioDevice*>(current.get())) {
        // The hardware's class, reached through either sub-device: a null device standing in
        // for a dead one still answers the class of the device it replaced.
        AudioDevicePtr sub = stacked->GetOutputDevice();
        if (!sub)
            sub = stacked->GetInputDevice();
        if (!sub)
            return AudioDeviceClassAccessorPtr();
        classID = sub->GetClassID();
    } else if (IsNullAudioDevice(false)) {
        // During a change the null copy of a stacked device records the class of its sub-devices.
        auto* const standIn = dynamic_cast<NullAudioDevice*>(current.get());
        const unsigned long subDeviceClassID = standIn != nullptr ? standIn->GetSubDeviceClassID() : 0;
        classID = subDeviceClassID != 0 ? subDeviceClassID : current->GetClassID();
    } else {
        // A plain device of another class: its class takes a new latency, but this class has
        // none to tell.
        if (!forSetting)
            return AudioDeviceClassAccessorPtr();
        classID = current->GetClassID();
    }
    AudioDeviceClassAccessorPtr target = GetDeviceClass(classID);
    if (target.get() == static_cast<AudioDeviceClassAccessor*>(this))
        return AudioDeviceClassAccessorPtr();
    return target;
}

AudioDevicePtr MultiAudioDeviceClass::CreateDevice(const AudioDeviceClass::CreateDeviceData& data)
{
    return AudioDeviceClass::CreateDevice(data);
}

AudioDevicePtr MultiAudioDeviceClass::CreateDeviceInstance(const AudioDeviceClass::CreateDeviceData& data)
{
    const auto* const pData = dynamic_cast<const MultiAudioDeviceClass::CreateDeviceData*>(&data);
    ZEL_CONTRACT(pData != NULL);
    return AudioDevicePtr(new MultiAudioDevice(
        pData->GetDeviceClass(), pData->GetInputDeviceUID(), pData->GetOutputDeviceUID(), pData->IsInputMaster(),
        pData->mIOBlockSize, pData->mSampleRate, pData->GetInputDeviceName(), pData->GetOutputDeviceName()));
}

AudioDevicePtr MultiAudioDeviceClass::CreateMultiDevice(const AudioDeviceClass::CreateDeviceData& data)
{
    ZEL_CONTRACT(sInstance != NULL);
    return sInstance->CreateDevice(data);
}

// ---- The registrar ----------------------------------------------------------------------------

MultiAudioDeviceClassRegistrar::MultiAudioDeviceClassRegistrar() = default;

MultiAudioDeviceClassRegistrar::~MultiAudioDeviceClassRegistrar() = default;

AudioDeviceClass* MultiAudioDeviceClassRegistrar::Create()
{
    AudioDeviceClass* const made = AudioDeviceClassCreator<MultiAudioDeviceClass, false>::Create();
    MultiAudioDeviceClass::sInstance = dynamic_cast<MultiAudioDeviceClass*>(made);
    return made;
}

}  // namespace zelaudiodevice
