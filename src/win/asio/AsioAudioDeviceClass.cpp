// The ASIO class: the list of installed drivers, loading and probing one of them for a device,
// and its control panel. The settings are in AsioAudioDeviceClassSettings.cpp.

#include "win/asio/AsioAudioDeviceClass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "MultiAudioDevice.h"
#include "Trace.h"
#include "win/asio/AsioAudioDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Config.h"
#include "zelcore/Guid.h"

namespace zelaudiodevice {

using zelcore::utility::String;

namespace {

// Room for a driver name as the list gives it; the loader matches the full name.
constexpr std::int32_t kDriverNameRoom = 2048;
// Room for the clock sources that a driver describes; what it counts beyond is not read.
constexpr std::int32_t kClockSourceRoom = 10;

// What a listed driver shows until it is loaded.
constexpr long kPlaceholderChannels = 2;
constexpr float kPlaceholderSampleRate = 44100.0f;
constexpr long kPlaceholderIOBlockSize = 1024;

/// Text of a fixed-size field that a driver may have filled to the end without a terminator.
template <std::size_t size>
std::string FieldText(const char (&field)[size])
{
    return std::string(field, strnlen(field, size));
}

/// The driver name as the list gave it: the table holds it widened unit by unit.
std::string NarrowDriverName(const String& name)
{
    std::string narrow;
    narrow.reserve(name.size());
    for (const char16_t unit : name)
        narrow += static_cast<char>(static_cast<unsigned char>(unit));
    return narrow;
}

AsioDeviceInfo MakePlaceholderEntry(std::int32_t index, const String& name, const String& uid)
{
    AsioDeviceInfo entry;
    entry.mDeviceInfo.mName = name;
    entry.mDeviceInfo.mUID = uid;
    entry.mDeviceInfo.mNumInputs = kPlaceholderChannels;
    entry.mDeviceInfo.mNumOutputs = kPlaceholderChannels;
    entry.mDeviceInfo.mNominalSampleRate = kPlaceholderSampleRate;
    entry.mDeviceInfo.mIOBlockSizes = {kPlaceholderIOBlockSize};
    entry.mDeviceInfo.mSampleRates = {kPlaceholderSampleRate};
    entry.mDriverIndex = index;
    entry.mDriverInfo.sysRef = GetDesktopWindow();
    return entry;
}

bool IsUsableSampleRate(float rate)
{
    return std::isfinite(rate) && rate > 0.0f;
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

AsioAudioDeviceClass::AsioAudioDeviceClass()
{
    mDrivers = std::make_unique<AsioDrivers>();
    SetAsioDrivers(mDrivers.get());
    mPrefs = std::make_unique<AsioAudioDeviceClassPrefs>();
    mPrefs->TakeDefaultDevices(*this);
}

AsioAudioDeviceClass::~AsioAudioDeviceClass()
{
    ReleaseCurrentDriver();
    if (GetAsioDrivers() == mDrivers.get())
        SetAsioDrivers(nullptr);
    mDrivers.reset();
}

// ---- Identity ----------------------------------------------------------------------------------

unsigned long AsioAudioDeviceClass::GetClassID()
{
    return kClassID;
}

String AsioAudioDeviceClass::GetClassName()
{
    return zelcore::config::Localizer::Get().Localize("ASIO");
}

bool AsioAudioDeviceClass::IsDefaultClass()
{
    return false;
}

bool AsioAudioDeviceClass::HasControlPanel()
{
    return true;
}

// ---- The driver table --------------------------------------------------------------------------

void AsioAudioDeviceClass::RescanIfEmpty()
{
    if (mListEmpty)
        RebuildDeviceList();
}

void AsioAudioDeviceClass::RebuildDeviceList()
{
    if (!mDrivers)
        return;
    boost::mutex::scoped_lock lock(mTableMutex);
    DriverTable table;
    mHasInputs = false;
    mHasOutputs = false;
    const std::int32_t count = mDrivers->GetDriverCount();
    for (std::int32_t index = 0; index < count; ++index) {
        std::string name(kDriverNameRoom, '\0');
        mDrivers->GetDriverName(index, name.data(), kDriverNameRoom);
        name.resize(strnlen(name.data(), name.size()));
        const String wideName = zelcore::utility::AsciiToUTF16(name);
        CLSID clsid{};
        const bool hasClsid = mDrivers->GetDriverClsid(index, &clsid) == 0;
        const String uid = hasClsid ? zelcore::utility::Guid(clsid).AsString() : wideName;
        table.emplace(index, MakePlaceholderEntry(index, wideName, uid));
        mHasInputs = true;
        mHasOutputs = true;
    }
    mDriverTable.swap(table);
    mListEmpty = mDriverTable.empty();
}

bool AsioAudioDeviceClass::HandleDeviceListChange()
{
    RescanIfEmpty();
    return false;
}

std::map<std::int32_t, AsioDeviceInfo> AsioAudioDeviceClass::GetDriverTableCopy()
{
    boost::mutex::scoped_lock lock(mTableMutex);
    return mDriverTable;
}

AsioDeviceInfo* AsioAudioDeviceClass::FindEntry(const String& uid)
{
    const String wanted = zelcore::utility::UpperCase(uid);
    for (auto& [index, entry] : mDriverTable) {
        if (zelcore::utility::UpperCase(entry.mDeviceInfo.mUID) == wanted)
            return &entry;
    }
    return nullptr;
}

void AsioAudioDeviceClass::GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter)
{
    RescanIfEmpty();
    boost::mutex::scoped_lock lock(mTableMutex);
    for (const auto& [index, entry] : mDriverTable) {
        if (PassesDirectionFilter(entry.mDeviceInfo, filter))
            devices.emplace(entry.mDeviceInfo.mUID, entry.mDeviceInfo);
    }
}

String AsioAudioDeviceClass::GetDefaultDeviceName(bool /*isInput*/)
{
    RescanIfEmpty();
    boost::mutex::scoped_lock lock(mTableMutex);
    if (mDriverTable.empty())
        return {};
    const DeviceInfo& first = mDriverTable.begin()->second.mDeviceInfo;
    return first.mNumInputs > 0 || first.mNumOutputs > 0 ? first.mName : String();
}

String AsioAudioDeviceClass::GetDefaultDeviceUID(bool isInput)
{
    RescanIfEmpty();
    boost::mutex::scoped_lock lock(mTableMutex);
    if (mDriverTable.empty())
        return {};
    const DeviceInfo& first = mDriverTable.begin()->second.mDeviceInfo;
    return (isInput && first.mNumInputs > 0) || first.mNumOutputs > 0 ? first.mUID : String();
}

// Both directions answer with the remembered output device: one driver serves both.
String AsioAudioDeviceClass::GetPreferredDeviceName(bool /*isInput*/)
{
    return mPrefs->GetOutputDeviceName();
}

String AsioAudioDeviceClass::GetPreferredDeviceUID(bool /*isInput*/)
{
    return mPrefs->GetOutputDeviceUID();
}

bool AsioAudioDeviceClass::GetDeviceInfo(const String& uid, DeviceInfo& info)
{
    RescanIfEmpty();
    boost::mutex::scoped_lock lock(mTableMutex);
    const AsioDeviceInfo* const entry = FindEntry(uid);
    if (entry == nullptr)
        return false;
    info = entry->mDeviceInfo;
    return true;
}

ErrorCode AsioAudioDeviceClass::GetDeviceSampleRate(const String& uid, float& rate)
{
    RescanIfEmpty();
    boost::mutex::scoped_lock lock(mTableMutex);
    for (const auto& [index, entry] : mDriverTable) {
        if (entry.mDeviceInfo.mUID == uid) {
            rate = entry.mDeviceInfo.mNominalSampleRate;
            return kNoError;
        }
    }
    return kDeviceFeatureNotSupported;
}

std::vector<float> AsioAudioDeviceClass::GetSupportedSampleRates(const String& uid)
{
    RescanIfEmpty();
    {
        boost::mutex::scoped_lock lock(mTableMutex);
        const auto last = std::find_if(mDriverTable.rbegin(), mDriverTable.rend(),
                                       [&uid](const auto& item) { return item.second.mDeviceInfo.mUID == uid; });
        if (last != mDriverTable.rend())
            return last->second.mDeviceInfo.mSampleRates;
    }
    return AudioDeviceClass::GetSupportedSampleRates(uid);
}

void AsioAudioDeviceClass::UpdateDeviceInfo(const String& uid, float rate, std::int32_t blockSize)
{
    // Checked as at a probe: the table lists no rate or size that could not open a device.
    if (!IsUsableSampleRate(rate) || blockSize < 1)
        return;
    boost::mutex::scoped_lock lock(mTableMutex);
    AsioDeviceInfo* const entry = FindEntry(uid);
    if (entry == nullptr)
        return;
    entry->mDeviceInfo.mNominalSampleRate = rate;
    entry->mDeviceInfo.mSampleRates = {rate};
    entry->mDeviceInfo.mIOBlockSizes = {blockSize};
}

// ---- Loading a driver --------------------------------------------------------------------------

void AsioAudioDeviceClass::ReleaseCurrentDriver()
{
    // A driver may still be running for a device that outlived its turn; it is stopped before
    // it goes.
    if (mDrivers->GetCurrentDriver() != nullptr && GetAsioDrivers() == mDrivers.get())
        ASIOStop();
    mDrivers->RemoveCurrentDriver();
}

bool AsioAudioDeviceClass::IsAnotherDriverInUse(const String& uid) const
{
    const std::shared_ptr<DeviceDriver> driver = mDeviceDriver.lock();
    return driver && driver->load != 0 && driver->load == mDrivers->GetCurrentLoad() &&
           zelcore::utility::UpperCase(driver->uid) != zelcore::utility::UpperCase(uid);
}

bool AsioAudioDeviceClass::LoadAndProbe(AsioDeviceInfo& entry)
{
    // CreateDeviceInstance has released the driver of a device already; what this finds is the
    // driver of an earlier entry with the same UID that loaded but could not be probed.
    ReleaseCurrentDriver();
    if (!mDrivers->LoadDriver(NarrowDriverName(entry.mDeviceInfo.mName).c_str()))
        return false;

    ASIODriverInfo driverInfo{};
    driverInfo.sysRef = GetDesktopWindow();
    if (ASIOInit(&driverInfo) != ASE_OK) {
        ASIOExit();
        return false;
    }
    entry.mDriverInfo = driverInfo;
    ZEL_TRACE(kTraceAsio, "Driver Name =  " << FieldText(driverInfo.name));
    ZEL_TRACE(kTraceAsio, "ASIO version =  " << driverInfo.asioVersion);
    ZEL_TRACE(kTraceAsio, "Driver version =  " << driverInfo.driverVersion);

    ASIOSampleRate driverRate = 0.0;
    if (ASIOGetSampleRate(&driverRate) != ASE_OK)
        return false;
    const auto rate = static_cast<float>(driverRate);
    std::int32_t minSize = 0;
    std::int32_t maxSize = 0;
    std::int32_t preferredSize = 0;
    std::int32_t granularity = 0;
    if (ASIOGetBufferSize(&minSize, &maxSize, &preferredSize, &granularity) != ASE_OK)
        return false;
    // Neither can size a buffer or a ring: such a driver is passed over like one that failed.
    if (!IsUsableSampleRate(rate) || preferredSize < 1)
        return false;
    entry.mDeviceInfo.mNominalSampleRate = rate;
    entry.mDeviceInfo.mSampleRates = {rate};
    entry.mDeviceInfo.mIOBlockSizes = {preferredSize};

    std::int32_t inputs = 0;
    std::int32_t outputs = 0;
    if (ASIOGetChannels(&inputs, &outputs) != ASE_OK)
        return false;
    // A negative count means the driver has no such channels.
    entry.mDeviceInfo.mNumInputs = std::max<std::int32_t>(inputs, 0);
    entry.mDeviceInfo.mNumOutputs = std::max<std::int32_t>(outputs, 0);
    entry.mOutputReady = ASIOOutputReady() == ASE_OK;

    ASIOClockSource clocks[kClockSourceRoom]{};
    std::int32_t clockCount = kClockSourceRoom;
    if (ASIOGetClockSources(clocks, &clockCount) == ASE_OK) {
        // The count may exceed the room that the driver was given.
        const std::int32_t described = std::clamp<std::int32_t>(clockCount, 0, kClockSourceRoom);
        entry.mDeviceInfo.mClockSourceIndices.clear();
        entry.mDeviceInfo.mClockSourceNames.clear();
        for (std::int32_t i = 0; i < described; ++i) {
            entry.mDeviceInfo.mClockSourceIndices.push_back(clocks[i].index);
            entry.mDeviceInfo.mClockSourceNames.push_back(zelcore::utility::AsciiToUTF16(FieldText(clocks[i].name)));
        }
    }
    return true;
}

AudioDevicePtr AsioAudioDeviceClass::CreateDeviceInstance(const CreateDeviceData& data)
{
    RescanIfEmpty();
    const String wanted = zelcore::utility::UpperCase(data.GetDeviceUID());
    {
        boost::mutex::scoped_lock lock(mTableMutex);
        const AsioDeviceInfo* const first = FindEntry(wanted);
        // The host layer holds one driver: loading another would take the running one from under
        // its device (a stacked request for two drivers, say).
        if (first == nullptr || IsAnotherDriverInUse(first->mDeviceInfo.mUID))
            return {};
    }
    // Outside the table mutex: the driver's thread may be waiting for it in a reset of the device
    // whose driver is stopped here.
    ReleaseCurrentDriver();

    boost::mutex::scoped_lock lock(mTableMutex);
    for (auto& [index, entry] : mDriverTable) {
        if (zelcore::utility::UpperCase(entry.mDeviceInfo.mUID) != wanted)
            continue;
        AsioDeviceInfo probed = entry;
        if (!LoadAndProbe(probed))
            continue;
        entry = probed;

        auto driver = std::make_shared<DeviceDriver>();
        driver->uid = entry.mDeviceInfo.mUID;
        driver->load = mDrivers->GetCurrentLoad();
        mDeviceDriver = driver;
        // The device holds `driver` through its driver-changed function for as long as it lives.
        const AsioDriverChangedFunction driverChanged = [this, driver](const String& uid, float rate,
                                                                       std::int32_t blockSize) {
            UpdateDeviceInfo(uid, rate, blockSize);
        };
        return AudioDevicePtr(new AsioAudioDevice(entry, entry.mDeviceInfo.mIOBlockSizes.front(),
                                                  entry.mDeviceInfo.mNominalSampleRate, driverChanged));
    }
    return {};
}

// ---- The control panel -------------------------------------------------------------------------

boost::intrusive_ptr<AsioAudioDevice> GetCurrentAsioDevice()
{
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    auto* const stacked = dynamic_cast<MultiAudioDevice*>(current.get());
    if (stacked == nullptr)
        return {};
    const AudioDevicePtr output = stacked->GetOutputDevice();
    return boost::intrusive_ptr<AsioAudioDevice>(dynamic_cast<AsioAudioDevice*>(output.get()));
}

void AsioAudioDeviceClass::ShowControlPanel()
{
    ASIOStop();
    if (const boost::intrusive_ptr<AsioAudioDevice> device = GetCurrentAsioDevice()) {
        device->SetControlPanelOpen(true);
        device->ClearRunning();
    }
    ASIOControlPanel();
    if (const boost::intrusive_ptr<AsioAudioDevice> device = GetCurrentAsioDevice())
        device->SetControlPanelOpen(false);
}

}  // namespace zelaudiodevice
