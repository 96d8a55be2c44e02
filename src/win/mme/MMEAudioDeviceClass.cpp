/*
 * Builds and serves the list of wave input and output devices, and creates a device from one of
 * its entries. A rebuild joins three sources: the wave API's caps, DirectSound's GUIDs and
 * descriptions, and Core Audio's endpoint formats and names. The list is rebuilt lazily: a change
 * only marks it dirty, and the next reader that goes through RebuildIfDirty collects it again.
 * mListLock guards the map, the dirty mark, the change count and the pending format changes, but
 * is not held while a rebuild queries the system. Entries are keyed by wave number and found by
 * upper-case UID, so callers must pass UIDs in that form where a method does not convert them.
 */
#include "win/mme/MMEAudioDeviceClass.h"

#include <algorithm>

#include <boost/bind/bind.hpp>

#include "Trace.h"
#include "win/coreaudiovista/CoreAudioInternal.h"
#include "win/mme/MMEAudioDevice.h"
#include "win/mme/Wave.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {

using zelcore::utility::String;
using zelcore::utility::UTF16to8;

namespace {

// A caps name this long may have been cut to fit the caps record.
constexpr std::size_t kCapsNameLimit = 31;
// The caps record's channel count when the driver does not say.
constexpr unsigned short kUnknownCapsChannels = 0xFFFF;
constexpr unsigned short kChannelsOfUnknownCaps = 2;

// The suffix keeps a playback and a recording device of the same name apart: "Headset" gives
// "Headset-out" and "Headset-in". Two devices of one direction with equal caps names still get the
// same UID.
String CapsNameUID(const String& capsName, bool isInput)
{
    return capsName + (isInput ? u"-in" : u"-out");
}

bool PassesTestOpen(unsigned long waveDeviceID, bool isInput)
{
    return isInput ? TestOpenWaveIn(waveDeviceID) : TestOpenWaveOut(waveDeviceID);
}

template <class Caps>
String CapsName(const Caps& caps)
{
    // The scan is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    const char16_t* name = zelwin32::Utf16(caps.szPname);
    std::size_t length = 0;
    while (length < std::size(caps.szPname) && name[length] != u'\0')
        ++length;
    return String(name, length);
}

/// The caps name of a wave device (empty when its caps cannot be read) and its channel count.
String ReadCaps(UINT waveDeviceID, bool isInput, unsigned short& channels)
{
    if (isInput) {
        // The caps start zeroed and the call's result is not looked at: a call that writes nothing
        // leaves an empty name, which CollectDevices takes as the failure.
        WAVEINCAPSW caps{};
        WaveIn::GetDeviceCaps(waveDeviceID, caps);
        channels = caps.wChannels;
        return CapsName(caps);
    }
    WAVEOUTCAPSW caps{};
    WaveOut::GetDeviceCaps(waveDeviceID, caps);
    channels = caps.wChannels;
    return CapsName(caps);
}

// The trace texts of one direction's part of a rebuild.
struct RebuildTexts {
    const char* capsFailed;
    const char* initFailed;
    const char* uid;
    const char* interfaceName;
};
constexpr RebuildTexts kOutputRebuildTexts = {
    "WaveOut::GetDeviceCaps() failed for Output Device ID: ", "InitDeviceInfo() failed for Output Device ID: ",
    "Build Device List: Output Device UID: ", ", Output Device Interface Name: "};
constexpr RebuildTexts kInputRebuildTexts = {
    "WaveIn::GetDeviceCaps() failed for Input Device ID: ", "InitDeviceInfo() failed for Input Device ID: ",
    "Build Device List: Input Device UID: ", ", Input Device Interface Name: "};

}  // namespace

String ExtractDeviceGUIDText(const char16_t* text)
{
    if (text == nullptr)
        return {};
    return ExtractDeviceGUIDText(String(text));
}

String ExtractDeviceGUIDText(const String& text)
{
    // The endpoint cutter keeps what a missing brace leaves; here only a closed pair counts.
    const std::size_t open = text.rfind(u'{');
    // The last opening brace counts, and its closing brace must come after it: "{A}.{B}" passes on
    // account of {B}, while "{A}.{B" gives an empty string although {A} is closed.
    if (open == String::npos || text.find(u'}', open + 1) == String::npos)
        return {};
    return support::GetEndpointGUIDText(text);
}

// Looks first by wave number, then by endpoint GUID. The result points into `records` and is valid
// only until that vector is changed; null means that DirectSound does not list the device.
const DirectSoundDeviceRecord* FindDirectSoundRecord(const std::vector<DirectSoundDeviceRecord>& records,
                                                     unsigned long waveDeviceID, bool isInput)
{
    for (const DirectSoundDeviceRecord& record : records) {
        if (record.mWaveDeviceID == waveDeviceID)
            return &record;
    }
    // A DirectSound that numbers its devices wrongly (one answers 0 for every device) still lists
    // each under the GUID of its endpoint, which the wave device names too.
    String endpointGUID;
    if (!support::GetAudioEndpointDeviceGUID(waveDeviceID, isInput, endpointGUID) || endpointGUID.empty())
        return nullptr;
    for (const DirectSoundDeviceRecord& record : records) {
        // The record's text is upper-cased here because DirectSoundHelper delivers it as it came;
        // the endpoint's GUID is compared as it stands.
        if (zelcore::utility::UpperCase(record.mGUIDText) == endpointGUID)
            return &record;
    }
    return nullptr;
}

const unsigned long kMMEDeviceClassIdentifier = MMEAudioDeviceClass::kClassID;

// ---- Construction ------------------------------------------------------------------------------

MMEAudioDeviceClass::MMEAudioDeviceClass() : mPrefs(std::make_unique<MMEAudioDeviceClassPrefs>())
{
    mPrefs->TakeDefaultDevices(*this);
    // InitDeviceInfo copies this table into the entries, so it has to be filled before a rebuild
    // collects them.
    FillMMEIOBlockSizes();

    CreateMessageWindow();
    // The timer is connected before the callback is installed: a notification may start it as
    // soon as the installation returns, and only a connected timer may be started off the main thread.
    mFormatChangeTimer.SetTimeout(kFormatChangeDelayMs);
    mFormatChangeConnection = mFormatChangeTimer.GetSignal().connect(boost::bind(&MMEAudioDeviceClass::OnIdle, this));
    // The callback holds a bare pointer to this object, which is why the destructor has to remove
    // it before anything else is taken down.
    mNotificationCallbackInstalled = imm::SetNotificationCallback(
        boost::bind(&MMEAudioDeviceClass::OnCoreAudioNotification, this, boost::placeholders::_1,
                    boost::placeholders::_2, boost::placeholders::_3));
}

MMEAudioDeviceClass::~MMEAudioDeviceClass()
{
    // Removal waits for a notification that is running, so none runs in what follows. Only a
    // client that this class installed is removed: a failed install left nothing to remove.
    if (mNotificationCallbackInstalled)
        imm::SetNotificationCallback(imm::NotificationCallback());
    DestroyMessageWindow();
    mFormatChangeConnection.disconnect();
}

// ---- Identity ----------------------------------------------------------------------------------

unsigned long MMEAudioDeviceClass::GetClassID()
{
    return kClassID;
}

String MMEAudioDeviceClass::GetClassName()
{
    return zelcore::config::Localizer::Get().Localize("MME");
}

bool MMEAudioDeviceClass::IsDefaultClass()
{
    return AudioDeviceClass::IsDefaultClass();
}

// Empty when there is no current device or when it is not an AudioDevice, since the cast then
// gives null.
AudioDevicePtr MMEAudioDeviceClass::GetCurrentAudioDevice()
{
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    return AudioDevicePtr(dynamic_cast<AudioDevice*>(current.get()));
}

boost::intrusive_ptr<MultiAudioDevice> MMEAudioDeviceClass::GetCurrentStackedDevice()
{
    const AudioDeviceAccessorPtr current = GetCurrentDevice();
    return boost::intrusive_ptr<MultiAudioDevice>(dynamic_cast<MultiAudioDevice*>(current.get()));
}

// A null device answers false, which lets CheckCurrentDeviceListed pass a stacked device's empty
// side without a test of its own.
bool MMEAudioDeviceClass::IsMMEDevice(const AudioDevicePtr& device)
{
    return dynamic_cast<MMEAudioDevice*>(device.get()) != nullptr;
}

// ---- The device list ---------------------------------------------------------------------------

bool MMEAudioDeviceClass::RebuildIfDirty()
{
    {
        // The lock covers only the look at the mark. It is released before the rebuild, whose slow
        // queries must run without it.
        boost::recursive_mutex::scoped_lock lock(mListLock);
        if (!mDeviceListDirty)
            return false;
    }
    RebuildDeviceList();
    return true;
}

void MMEAudioDeviceClass::RebuildDeviceList()
{
    // The new entries are collected without the list lock: the calls below reach DirectSound,
    // Core Audio and the wave API, which a notification thread must never wait for.
    std::uint64_t changesBefore = 0;
    {
        // The count is taken before the first query and compared at the end. If it was 4 here and
        // MarkListChanged made it 5 meanwhile, the new list is stored but stays dirty.
        boost::recursive_mutex::scoped_lock lock(mListLock);
        changesBefore = mListChanges;
    }
    DeviceMap devices;
    DirectSoundHelper* directSound = DirectSoundHelper::Instance();
    mCaptureDevices.clear();
    mRenderDevices.clear();
    // Both record lists must be filled before CollectDevices runs, because InitDeviceInfo looks
    // each wave device up in them.
    directSound->GetDeviceList(true, mCaptureDevices);
    directSound->GetDeviceList(false, mRenderDevices);

    const UINT numOutputs = waveOutGetNumDevs();
    ZEL_TRACE(kTraceLibrary, "RebuildDeviceList Begin - Num Output Devices: " << numOutputs);
    CollectDevices(false, numOutputs, 0, devices);
    const UINT numInputs = waveInGetNumDevs();
    ZEL_TRACE(kTraceLibrary, "RebuildDeviceList Begin - Num Input Devices: " << numInputs);
    // Wave numbers start at 0 in both directions, so the inputs are shifted past the outputs to
    // keep the map's keys unique: with 3 outputs and 2 inputs, the outputs take 0 to 2 and the
    // inputs 3 and 4.
    CollectDevices(true, numInputs, static_cast<std::uint32_t>(numOutputs), devices);
    ZEL_TRACE(kTraceLibrary, "RebuildDeviceList End");

    boost::recursive_mutex::scoped_lock lock(mListLock);
    // Done under the same lock as the swap, so that no format change can be queued between the two
    // and miss the new entries.
    KeepPendingFormatChanges(devices);
    mDeviceMap.swap(devices);
    // A device event or a rename that came while the entries were collected may be missing from
    // them: the next reader rebuilds again.
    mDeviceListDirty = mDeviceMap.empty() || mListChanges != changesBefore;
    // The old map goes with `devices`, once the lock is released.
}

// A device that fails is skipped without renumbering the others: if output 1 of 3 fails, keys 0
// and 2 remain. The key thus still tells the wave number.
void MMEAudioDeviceClass::CollectDevices(bool isInput, UINT count, std::uint32_t firstKey, DeviceMap& devices)
{
    const RebuildTexts& texts = isInput ? kInputRebuildTexts : kOutputRebuildTexts;
    for (UINT id = 0; id < count; ++id) {
        unsigned short capsChannels = 0;
        const String capsName = ReadCaps(id, isInput, capsChannels);
        if (capsName.empty()) {
            ZEL_TRACE(kTraceLibrary, texts.capsFailed << id);
            continue;
        }
        MMEDeviceInfo entry;
        if (!InitDeviceInfo(id, capsChannels, capsName, entry, isInput)) {
            ZEL_TRACE(kTraceLibrary, texts.initFailed << id);
            continue;
        }
        ZEL_TRACE(kTraceLibrary,
                  texts.uid << UTF16to8(entry.mUID) << texts.interfaceName << UTF16to8(entry.mInterfaceName));
        devices.emplace(firstKey + static_cast<std::uint32_t>(id), std::move(entry));
    }
}

// The caller holds mListLock. UIDs are compared exactly, so the pending ones must be in the
// upper-case form of the entries.
void MMEAudioDeviceClass::KeepPendingFormatChanges(DeviceMap& devices) const
{
    // The new entries may hold a rate read after the change, and the worker would then restart nothing.
    for (auto& [key, entry] : devices) {
        if (std::find(mPendingFormatChanges.begin(), mPendingFormatChanges.end(), entry.mUID) !=
            mPendingFormatChanges.end())
            entry.mNominalSampleRate = 0.0f;
    }
}

// Fills the entry in one of two ways, depending on whether DirectSound lists the device. False
// means that the device cannot be used; `entry` may have been written even then, so the caller
// must drop it.
bool MMEAudioDeviceClass::InitDeviceInfo(unsigned long waveDeviceID, unsigned short capsChannels,
                                         const String& capsName, MMEDeviceInfo& entry, bool isInput)
{
    MMEDeviceInfo info;
    // A driver that gives no count (0xFFFF) is taken as stereo; any other count, such as 8, is
    // kept.
    const long channels = capsChannels == kUnknownCapsChannels ? kChannelsOfUnknownCaps : capsChannels;
    info.mNumInputs = isInput ? channels : 0;
    info.mNumOutputs = isInput ? 0 : channels;
    info.mIOBlockSizes = kMMEIOBlockSizes;
    info.mName = capsName;
    info.mWaveDeviceID = static_cast<std::uint32_t>(waveDeviceID);

    const DirectSoundDeviceRecord* record =
        FindDirectSoundRecord(isInput ? mCaptureDevices : mRenderDevices, waveDeviceID, isInput);

    // Without a DirectSound record there is no GUID, so the caps name serves: an output "Headset"
    // gets the UID "HEADSET-OUT". The interface name stays empty and the nominal rate 0, meaning
    // not known, and only a test open decides whether the device is listed.
    if (record == nullptr) {
        info.mNotInDirectSound = true;
        info.mUID = zelcore::utility::UpperCase(CapsNameUID(capsName, isInput));
        info.mSampleRates = GetSupportedSampleRates(info.mUID);
        info.mNominalSampleRate = 0.0f;
        entry = info;
        return PassesTestOpen(waveDeviceID, isInput);
    }

    info.mNotInDirectSound = false;
    info.mUID = record->mGUIDText.empty() ? CapsNameUID(capsName, isInput) : record->mGUIDText;
    info.mSampleRates = GetSupportedSampleRates(info.mUID);
    support::DeviceFormatProperty format;
    info.mNominalSampleRate =
        support::GetAudioEndpointFormat(info.mUID, format) ? static_cast<float>(format.mSampleRate) : 0.0f;
    // With Core Audio present, a readable endpoint format stands in for the test open, and a rate
    // of 0 rejects the device. Without it the rate may stay 0, and the wave device has to open
    // instead.
    if (support::IsCoreAudioVistaAvailable()) {
        if (info.mNominalSampleRate == 0.0f)
            return false;
    } else if (!PassesTestOpen(waveDeviceID, isInput)) {
        return false;
    }
    String endpointName;
    // The endpoint's own name comes first. Failing that, a caps name of exactly 31 characters may
    // be cut short and gives way to DirectSound's full description; one of 12 characters is
    // complete and stays.
    if (support::GetAudioEndpointDeviceName(info.mUID, endpointName))
        info.mName = endpointName;
    else if (capsName.size() == kCapsNameLimit)
        info.mName = record->mDescription;
    info.mInterfaceName = record->mInterfaceName;
    // FindEntry compares exactly and its callers look for upper-case text, so the stored UID must
    // be upper-case. This comes after the lookups above, which use the UID as DirectSound spelled
    // it.
    zelcore::utility::ToUpperCase(info.mUID);
    entry = info;
    return true;
}

void MMEAudioDeviceClass::GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter)
{
    // Only a fresh list can show that the device in use has gone. The check runs before the lock
    // is taken below, as it may send a class message.
    if (RebuildIfDirty())
        CheckCurrentDeviceListed();
    boost::recursive_mutex::scoped_lock lock(mListLock);
    for (const auto& [key, entry] : mDeviceMap) {
        if (PassesDirectionFilter(entry, filter))
            devices.emplace(entry.mUID, static_cast<const DeviceInfo&>(entry));
    }
}

// Marks the sides of the current stacked device dead whose wave device is no longer listed. Sides
// of another class, and those that have already stopped working, are left alone.
void MMEAudioDeviceClass::CheckCurrentDeviceListed()
{
    const boost::intrusive_ptr<MultiAudioDevice> stacked = GetCurrentStackedDevice();
    if (!stacked)
        return;
    bool markedAny = false;
    const auto checkSide = [&](const AudioDevicePtr& subDevice, bool isInput) {
        if (!IsMMEDevice(subDevice) || !subDevice->IsWorking() || FindDeviceByUID(subDevice->GetDeviceUID(isInput)))
            return;
        subDevice->MarkDeviceDead();
        markedAny = true;
    };
    checkSide(stacked->GetInputDevice(), true);
    checkSide(stacked->GetOutputDevice(), false);
    // One change is reported even if both sides were marked. It also makes the list dirty again,
    // so the next reader rebuilds it.
    if (markedAny)
        MarkListChanged();
}

void MMEAudioDeviceClass::MarkListChanged()
{
    {
        boost::recursive_mutex::scoped_lock lock(mListLock);
        mDeviceListDirty = true;
        // The mark alone would not do: a rebuild in progress overwrites it when it finishes, and
        // only the count shows that a change came in between.
        ++mListChanges;
    }
    // Sent after the lock is released, so that the list is not held while the message is handled.
    SendClassMessage(kDeviceListChanged, 0, String());
}

// The caller must hold mListLock, and use the pointer only while holding it, because a rebuild
// swaps the whole map. Should a UID occur twice, the lowest key wins, so outputs come before
// inputs.
const MMEDeviceInfo* MMEAudioDeviceClass::FindEntry(const String& uid) const
{
    for (const auto& [key, entry] : mDeviceMap) {
        if (entry.mUID == uid)
            return &entry;
    }
    return nullptr;
}

// Searches the list as it stands, without a rebuild, and expects the UID in upper case.
bool MMEAudioDeviceClass::FindDeviceByUID(const String& uid)
{
    boost::recursive_mutex::scoped_lock lock(mListLock);
    return FindEntry(uid) != nullptr;
}

bool MMEAudioDeviceClass::FindDeviceByInterfaceName(const String& path)
{
    boost::recursive_mutex::scoped_lock lock(mListLock);
    for (const auto& [key, entry] : mDeviceMap) {
        // Devices that DirectSound does not list have an empty interface name, so an empty path
        // matches them.
        if (entry.mInterfaceName == path)
            return true;
    }
    return false;
}

std::map<std::uint32_t, MMEDeviceInfo> MMEAudioDeviceClass::GetDeviceMapCopy()
{
    boost::recursive_mutex::scoped_lock lock(mListLock);
    return mDeviceMap;
}

bool MMEAudioDeviceClass::IsDeviceListDirty()
{
    boost::recursive_mutex::scoped_lock lock(mListLock);
    return mDeviceListDirty;
}

// ---- Device information ------------------------------------------------------------------------

String MMEAudioDeviceClass::GetDefaultDeviceName(bool isInput)
{
    // Goes from the wave API's preferred number to the device's GUID and from there to
    // DirectSound's description; a failure at any step gives an empty name.
    unsigned long id = 0;
    if (GetPreferredWaveDeviceID(isInput, id) != MMSYSERR_NOERROR)
        return {};
    String guid;
    if (!GetWaveDeviceGUID(id, isInput, guid))
        return {};
    String description;
    if (!DirectSoundHelper::Instance()->GetDeviceDescription(guid, isInput, description))
        return {};
    return description;
}

String MMEAudioDeviceClass::GetDefaultDeviceUID(bool isInput)
{
    unsigned long id = 0;
    if (GetPreferredWaveDeviceID(isInput, id) != MMSYSERR_NOERROR)
        return {};
    String uid;
    // If the preferred device has no GUID, device 0 is tried instead, unless it was the preferred
    // one. The text is cleared first so that nothing from the failed call remains.
    if (!GetWaveDeviceGUID(id, isInput, uid) && id != 0) {
        uid.clear();
        GetWaveDeviceGUID(0, isInput, uid);
    }
    return uid;
}

String MMEAudioDeviceClass::GetPreferredDeviceName(bool isInput)
{
    return isInput ? mPrefs->GetInputDeviceName() : mPrefs->GetOutputDeviceName();
}

// Answers what the preferences hold, whereas GetDefaultDeviceUID asks the system.
String MMEAudioDeviceClass::GetPreferredDeviceUID(bool isInput)
{
    return isInput ? mPrefs->GetInputDeviceUID() : mPrefs->GetOutputDeviceUID();
}

bool MMEAudioDeviceClass::GetDeviceInfo(const String& uid, DeviceInfo& info)
{
    RebuildIfDirty();
    const String wanted = zelcore::utility::UpperCase(uid);
    boost::recursive_mutex::scoped_lock lock(mListLock);
    const MMEDeviceInfo* const entry = FindEntry(wanted);
    if (entry == nullptr)
        return false;
    // Copies only the DeviceInfo part of the entry, under the lock, so the caller's copy outlives
    // later rebuilds.
    info = *entry;
    return true;
}

// Takes the first rate it can get from the endpoint, then from the current device if its output
// UID matches, then from the list. The list is not rebuilt, and an unlisted UID gives kUnknown.
ErrorCode MMEAudioDeviceClass::GetDeviceSampleRate(const String& uid, float& rate)
{
    float listedRate = 0.0f;
    {
        boost::recursive_mutex::scoped_lock lock(mListLock);
        const MMEDeviceInfo* const entry = FindEntry(uid);
        if (entry == nullptr)
            return kUnknown;
        // Copied out so that the lock is free during the Core Audio query below.
        listedRate = entry->mNominalSampleRate;
    }
    rate = listedRate;
    unsigned long endpointRate = 0;
    if (support::GetAudioEndpointSampleRate(uid, endpointRate)) {
        rate = static_cast<float>(endpointRate);
        return kNoError;
    }
    const AudioDevicePtr current = GetCurrentAudioDevice();
    if (current && current->GetDeviceUID(false) == uid)
        rate = current->GetSampleRate();
    // Success means only that the device is listed: the rate is still 0 if the entry had none and
    // neither other source answered.
    return kNoError;
}

std::vector<float> MMEAudioDeviceClass::GetSupportedSampleRates(const String& uid)
{
    // In a remote session the device's own rates are not asked for; a single fixed rate is
    // offered, and rebuilds store it in the entries as well.
    if (IsInRemoteSession())
        return {kRemoteSessionSampleRate};
    return AudioDeviceClass::GetSupportedSampleRates(uid);
}

AudioDevicePtr MMEAudioDeviceClass::CreateDeviceInstance(const CreateDeviceData& data)
{
    RebuildIfDirty();
    const String wanted = zelcore::utility::UpperCase(data.GetDeviceUID());
    MMEDeviceInfo entry;
    {
        boost::recursive_mutex::scoped_lock lock(mListLock);
        const MMEDeviceInfo* const found = FindEntry(wanted);
        if (found == nullptr)
            return {};
        // The factory works from a copy, so the device is made without the list lock and a rebuild
        // meanwhile cannot pull the entry away.
        entry = *found;
    }
    // A remote session overrides the latency set in the preferences with a fixed one.
    const double latency = IsInRemoteSession() ? kRemoteSessionLatency : mPrefs->GetLatency();
    return MMEDeviceFactory(entry, latency, data.mIOBlockSize, data.mSampleRate);
}

}  // namespace zelaudiodevice
