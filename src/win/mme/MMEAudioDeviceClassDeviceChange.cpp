// Device changes: the hidden message window, the Core Audio notifications, remote-desktop
// sessions and the format-change worker.

#include <algorithm>
#include <vector>

#include "Trace.h"
#include "win/WindowsIds.h"
#include "win/mme/MMEAudioDeviceClass.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelcore/Guid.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelaudiodevice {

using zelcore::utility::HighPrecisionTime;
using zelcore::utility::String;
using zelcore::utility::UTF16to8;

namespace {

const char16_t kWindowClassName[] = u"TrelvoMMEMessageWindowClass";
const char16_t kWindowTitle[] = u"TrelvoMMEMessageWindow";
// The window class's background brush: the system colour index of window backgrounds.
constexpr INT_PTR kWindowBackgroundBrush = 5;
// A device-interface path of remote-desktop audio contains this (letter case counts).
const char16_t kRemoteDesktopPathMarker[] = u"\\\\?\\Root#RDPDR#";

// The device-interface classes whose arrivals and removals the window hears, in registration
// order; the removal of any interface of the second counts as that of any device asked about.
const GUID* const kNotificationClasses[] = {&ids::KSCATEGORY_AUDIO, &ids::kSecondAudioInterfaceClass};

// The Core Audio device events (the endpoint's new state bits, or what happened to it).
constexpr std::uint64_t kEndpointEnabled = 1;      // DEVICE_STATE_ACTIVE, or the default device changed
constexpr std::uint64_t kEndpointDisabled = 2;     // DEVICE_STATE_DISABLED, or an endpoint was added
constexpr std::uint64_t kEndpointNotPresent = 4;   // DEVICE_STATE_NOTPRESENT
// Values 1 and 2 are used twice, once for device events and once for property events.
// OnCoreAudioNotification tells the two apart by `what` before it reads the value, so a property
// value must not reach OnDeviceChange, where 1 would be taken for an enabled endpoint.
constexpr std::uint64_t kEndpointNameChanged = 1;  // with kEndpointPropertyChanged
constexpr std::uint64_t kEndpointFormatChanged = 2;

bool IsRemoteDesktopPath(const String& path)
{
    // The marker may stand anywhere in the path, but its case must match. With the escapes
    // resolved, the text searched for is \\?\Root#RDPDR#.
    return path.find(kRemoteDesktopPathMarker) != String::npos;
}

/// The interface path of a window broadcast about a device interface; false for other device types.
bool ReadInterfacePath(std::int64_t data, String& path)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // WM_DEVICECHANGE can carry no data or describe another kind of device such as a volume. The
    // type has to be checked on the common header first, because dbcc_name exists only in the
    // interface variant.
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return false;
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    path = String(zelwin32::Utf16(broadcast->dbcc_name));
    return true;
}

}  // namespace

// ---- The window and the notifications ------------------------------------------------------------

void MMEAudioDeviceClass::CreateMessageWindow()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXW);
    windowClass.style = 0;
    windowClass.lpfnWndProc = &MMEAudioDeviceClass::MessageWindowProc;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(kWindowBackgroundBrush);
    windowClass.lpszClassName = zelwin32::Wide(kWindowClassName);
    mWindowClassAtom = RegisterClassExW(&windowClass);
    // Each early return leaves a state that DestroyMessageWindow can undo: a zero atom, a null
    // window and null notification handles are skipped there.
    if (mWindowClassAtom == 0)
        return;

    // A message-only window (HWND_MESSAGE) is invisible and gets no broadcast messages, so device
    // events reach it only through the explicit registrations made at the end of this method.
    mMessageWindow = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(mWindowClassAtom), zelwin32::Wide(kWindowTitle), 0, 0,
                                     0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (mMessageWindow == nullptr)
        return;

    const auto self = reinterpret_cast<LONG_PTR>(this);
    // SetWindowLongPtrW returns the previous value, which is 0 for a new window and also 0 on
    // failure. Clearing the last error beforehand is what lets the check below tell the two apart.
    SetLastError(0);
    SetWindowLongPtrW(mMessageWindow, GWLP_USERDATA, self);
    // Notifications are requested only once the window can find its object. Without the stored
    // pointer MessageWindowProc would pass each event on to the default handler.
    if (GetLastError() == 0 && GetWindowLongPtrW(mMessageWindow, GWLP_USERDATA) == self)
        RegisterDeviceNotifications();
}

void MMEAudioDeviceClass::RegisterDeviceNotifications()
{
    // The index also selects the slot in mDeviceNotifications, which holds two handles, so a third
    // interface class needs a larger array in the header. A failed registration leaves null in its
    // slot and does not stop the other one.
    for (std::size_t i = 0; i < std::size(kNotificationClasses); ++i) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_reserved = 0;
        filter.dbcc_classguid = *kNotificationClasses[i];
        mDeviceNotifications[i] = RegisterDeviceNotificationW(mMessageWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
}

void MMEAudioDeviceClass::DestroyMessageWindow()
{
    // Teardown runs in the reverse order of set-up: the notifications name the window as their
    // target, and a window class can't be unregistered while a window of it exists. Every handle
    // is reset afterwards, so a second call does nothing.
    for (HDEVNOTIFY& notification : mDeviceNotifications) {
        if (notification != nullptr)
            UnregisterDeviceNotification(notification);
        notification = nullptr;
    }
    if (mMessageWindow != nullptr)
        DestroyWindow(mMessageWindow);
    mMessageWindow = nullptr;
    if (mWindowClassAtom != 0)
        UnregisterClassW(MAKEINTATOM(mWindowClassAtom), nullptr);
    mWindowClassAtom = 0;
}

LRESULT CALLBACK MMEAudioDeviceClass::MessageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is still null for the messages that Windows sends while CreateWindowExW runs,
    // and these fall through to DefWindowProcW.
    auto* self = reinterpret_cast<MMEAudioDeviceClass*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && self != nullptr)
        return self->OnDeviceChange(static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam)) ? TRUE
                                                                                                           : FALSE;
    return DefWindowProcW(window, message, wParam, lParam);
}

void MMEAudioDeviceClass::OnCoreAudioNotification(imm::ChangedWhat what, std::uint64_t value, std::int64_t data)
{
    // `data` changes its type with the event: endpoint ID text for device events, and a pointer to
    // a ChangedDeviceInfo or a DeviceFormatProperty for property events. The null check guards
    // only the property branch, which dereferences it; a device event may pass null, and
    // ExtractDeviceGUIDText then gives empty text.
    if (what == imm::kEndpointDeviceChanged) {
        OnDeviceChange(value, data);
    } else if (what == imm::kEndpointPropertyChanged && data != 0) {
        if (value == kEndpointNameChanged)
            OnEndpointNameChanged(*reinterpret_cast<const ChangedDeviceInfo*>(data));
        else if (value == kEndpointFormatChanged)
            OnEndpointFormatChanged(*reinterpret_cast<const support::DeviceFormatProperty*>(data));
    }
}

// ---- Device events -------------------------------------------------------------------------------

bool MMEAudioDeviceClass::OnDeviceChange(std::uint64_t value, std::int64_t data)
{
    bool handled = false;
    // Window events and Core Audio events share this switch. Their values don't collide: the DBT_
    // codes handled here are 0x8000 and 0x8004, the endpoint values 1, 2 and 4. Other values, such
    // as DBT_DEVNODES_CHANGED, leave the list as it is.
    switch (value) {
    case DBT_DEVICEARRIVAL: {
        String path;
        // The arrival of an interface that is already listed changes nothing, so it neither marks
        // the list nor touches the remote-session state.
        if (!ReadInterfacePath(data, path) || FindDeviceByInterfaceName(path))
            break;
        if (IsRemoteDesktopPath(path))
            MarkRemoteSession(kRemoteSessionState_LoggedInCompleted);
        ZEL_TRACE(kTraceLibrary,
                  "Device list changed received (DBT_DEVICEARRIVAL). New device connected:" << UTF16to8(path));
        handled = true;
        break;
    }
    case DBT_DEVICEREMOVECOMPLETE: {
        String path;
        if (!ReadInterfacePath(data, path))
            break;
        ZEL_TRACE(kTraceLibrary,
                  "Device list changed received (DBT_DEVICEREMOVECOMPLETE). Device disconnected:" << UTF16to8(path));
        // The loss of the remote-desktop device ends the session state and marks both sub-devices
        // dead, whereas another device's loss affects just the sub-device that matches its path.
        if (IsRemoteDesktopPath(path))
            MarkRemoteSession(kRemoteSessionState_LoggedOut);
        else
            CheckCurrentDeviceRemoved(path);
        handled = true;
        break;
    }
    case kEndpointEnabled: {
        const String guid = ExtractDeviceGUIDText(zelwin32::Utf16(reinterpret_cast<const WCHAR*>(data)));
        if (!guid.empty())
            ZEL_TRACE(kTraceLibrary,
                      "CoreAudio for Vista device state change received. Device enabled:" << UTF16to8(guid));
        handled = true;
        break;
    }
    case kEndpointDisabled:
    case kEndpointNotPresent: {
        // The endpoint ID is reduced to the GUID text by which entries are looked up. For example
        // "{0.0.0.00000000}.{1a2b}" gives "1A2B", since the last opening brace counts.
        const String guid = ExtractDeviceGUIDText(zelwin32::Utf16(reinterpret_cast<const WCHAR*>(data)));
        const String interfaceName = InterfaceNameOfUID(guid);
        // An endpoint that isn't listed has no interface name. This covers value 2 when it reports
        // a newly added endpoint: no device is marked dead, but the list is still marked as
        // changed below.
        if (!interfaceName.empty()) {
            ZEL_TRACE(kTraceLibrary,
                      "CoreAudio for Vista device state change received. Device disabled:" << UTF16to8(interfaceName));
            CheckCurrentDeviceRemoved(interfaceName);
        }
        handled = true;
        break;
    }
    default:
        break;
    }
    if (handled)
        MarkListChanged();
    // The result becomes the window's answer to WM_DEVICECHANGE, where TRUE also grants requests
    // such as DBT_DEVICEQUERYREMOVE, so this window doesn't block the removal of a device.
    return true;
}

String MMEAudioDeviceClass::InterfaceNameOfUID(const String& uid)
{
    // FindEntry returns a pointer into the map, which is valid only under the lock. The name is
    // therefore copied into the returned string before the lock is released.
    boost::recursive_mutex::scoped_lock lock(mListLock);
    const MMEDeviceInfo* const entry = FindEntry(uid);
    return entry != nullptr ? entry->mInterfaceName : String();
}

void MMEAudioDeviceClass::MarkRemoteSession(std::int32_t state)
{
    const boost::intrusive_ptr<MultiAudioDevice> stacked = GetCurrentStackedDevice();
    if (!stacked)
        return;
    // The state moves only when there is an output device, because the output identity is what a
    // session replaces and restores. It is set before the device is marked dead, so code that
    // reacts to the dead device already sees the new state.
    if (const AudioDevicePtr output = stacked->GetOutputDevice()) {
        mRemoteSessionState = state;
        output->MarkDeviceDead();
    }
    if (const AudioDevicePtr input = stacked->GetInputDevice())
        input->MarkDeviceDead();
}

void MMEAudioDeviceClass::CheckCurrentDeviceRemoved(const String& interfacePath)
{
    const boost::intrusive_ptr<MultiAudioDevice> stacked = GetCurrentStackedDevice();
    if (!stacked)
        return;
    // The input is asked about first, the output only when the input doesn't match. IsMMEDevice
    // keeps the mark away from a sub-device that belongs to another device class.
    if (IsSameDevice(stacked->GetDeviceUID(true), interfacePath)) {
        const AudioDevicePtr input = stacked->GetInputDevice();
        if (IsMMEDevice(input))
            input->MarkDeviceDead();
    } else if (IsSameDevice(stacked->GetDeviceUID(false), interfacePath)) {
        const AudioDevicePtr output = stacked->GetOutputDevice();
        if (IsMMEDevice(output))
            output->MarkDeviceDead();
    }
}

bool MMEAudioDeviceClass::IsSameDevice(const String& uid, const String& interfacePath)
{
    // Built once, on first use; C++ makes this initialisation safe when the main thread and a
    // notification thread arrive together.
    static const String kWildcardClassText = zelcore::utility::Guid(ids::kSecondAudioInterfaceClass).AsString();
    if (ExtractDeviceGUIDText(interfacePath) == kWildcardClassText)
        return true;
    // Upper-casing both sides makes this comparison ignore letter case, unlike
    // FindDeviceByInterfaceName. A UID that isn't listed yields an empty name, which no non-empty
    // path equals.
    return zelcore::utility::UpperCase(interfacePath) == zelcore::utility::UpperCase(InterfaceNameOfUID(uid));
}

// ---- Remote-desktop sessions ---------------------------------------------------------------------

bool MMEAudioDeviceClass::IsInRemoteSession()
{
    return GetSystemMetrics(SM_REMOTESESSION) != 0;
}

// Two sources drive the state: the session query made here and the remote-desktop arrivals and
// removals seen by MarkRemoteSession. The query can turn a logged-in state into LoggedOut even if
// no removal event came, and the matching step then runs in the same call.
bool MMEAudioDeviceClass::HandleDeviceListChange()
{
    RebuildIfDirty();
    if (!IsInRemoteSession()) {
        if (mRemoteSessionState == kRemoteSessionState_LoggedInStarted ||
            mRemoteSessionState == kRemoteSessionState_LoggedInCompleted)
            mRemoteSessionState = kRemoteSessionState_LoggedOut;
    } else if (mSavedOutput.uid.empty()) {
        // The identity is saved only while none is held. Later calls in the same session skip this
        // branch; otherwise they would save the remote identity over the user's own and leave
        // nothing to restore.
        ZEL_TRACE(kTraceLibrary, "MMEAudioDeviceClass::HandleDeviceListChange: kRemoteSessionState_LoggedInStarted");
        mRemoteSessionState = kRemoteSessionState_LoggedInStarted;
        // Without a current device the saved UID stays empty, so the next list change during the
        // session tries to save again.
        if (const AudioDevicePtr current = GetCurrentAudioDevice()) {
            mSavedOutput.uid = current->GetDeviceUID(false);
            mSavedOutput.name = current->GetDeviceName(false);
            mSavedOutput.deviceSampleRate = current->GetSampleRate();
        }
        mSavedOutput.prefsSampleRate = mPrefs->GetSampleRate();
        mSavedOutput.latency = mPrefs->GetLatency();
        mRemoteSessionState = kRemoteSessionState_LoggedInCompleted;
    }

    bool changed = false;
    if (mRemoteSessionState == kRemoteSessionState_LoggedInCompleted)
        EnterRemoteSession(changed);
    else if (mRemoteSessionState == kRemoteSessionState_LoggedOut)
        LeaveRemoteSession(changed);
    return changed;
}

void MMEAudioDeviceClass::EnterRemoteSession(bool& changed)
{
    ZEL_TRACE(kTraceLibrary, "MMEAudioDeviceClass::HandleDeviceListChange: kRemoteSessionState_LoggedInCompleted");
    const boost::intrusive_ptr<MultiAudioDevice> stacked = GetCurrentStackedDevice();
    if (!stacked || mRenderDevices.empty())
        return;
    const AudioDevicePtr output = stacked->GetOutputDevice();
    if (!output)
        return;
    // The remote-desktop audio device is the first render device while the session lasts.
    OutputIdentity remote;
    remote.uid = zelcore::utility::UpperCase(mRenderDevices.front().mGUIDText);
    remote.name = mRenderDevices.front().mDescription;
    remote.deviceSampleRate = kRemoteSessionSampleRate;
    remote.prefsSampleRate = kRemoteSessionSampleRate;
    remote.latency = kRemoteSessionLatency;
    // This runs at each list change while the session lasts, and reports a change each time, even
    // if the same identity was already in place.
    ApplyOutputIdentity(*stacked, *output, remote);
    changed = true;
}

void MMEAudioDeviceClass::LeaveRemoteSession(bool& changed)
{
    ZEL_TRACE(kTraceLibrary,
              "MMEAudioDeviceClass::HandleDeviceListChange: mRemoteSessionState == kRemoteSessionState_LoggedOut");
    // Cleared before the early returns, so that one logout leads to one attempt to restore and
    // later list changes don't repeat it.
    mRemoteSessionState = kRemoteSessionState_None;
    const boost::intrusive_ptr<MultiAudioDevice> stacked = GetCurrentStackedDevice();
    if (!stacked)
        return;
    ZEL_TRACE(kTraceLibrary, "HandleDeviceListChange: has multi audio device");
    const AudioDevicePtr output = stacked->GetOutputDevice();
    if (!output)
        return;
    ZEL_TRACE(kTraceLibrary, "HandleDeviceListChange: has output device");
    if (mSavedOutput.uid.empty())
        return;
    ApplyOutputIdentity(*stacked, *output, mSavedOutput);
    // An empty UID means that nothing is saved, which lets the next session save the identity
    // current at that time.
    mSavedOutput.uid.clear();
    mSavedOutput.name.clear();
    changed = true;
}

void MMEAudioDeviceClass::ApplyOutputIdentity(MultiAudioDevice& stacked, AudioDevice& output,
                                              const OutputIdentity& identity)
{
    // The flag `false` selects the output direction. The identity is written to the sub-device,
    // the stacked device and the preferences together, because each keeps its own copy and later
    // UID comparisons read the stacked one.
    output.SetDeviceUID(identity.uid, false);
    output.SetDeviceName(identity.name, false);
    stacked.SetDeviceUID(identity.uid, false);
    stacked.SetDeviceName(identity.name, false);
    // The device's rate and the preferred rate are kept apart because they may differ when saved;
    // a restore gives each its own value back.
    stacked.SetSampleRate(identity.deviceSampleRate);
    mPrefs->mOutputDeviceUID = identity.uid;
    mPrefs->mOutputDeviceName = identity.name;
    mPrefs->SetSampleRate(identity.prefsSampleRate);
    mPrefs->SetLatency(identity.latency);
}

// ---- Endpoint properties -------------------------------------------------------------------------

void MMEAudioDeviceClass::OnEndpointNameChanged(const ChangedDeviceInfo& info)
{
    struct Renamed {
        String uid;
        bool isInput;
    };
    std::vector<Renamed> renamed;
    {
        boost::recursive_mutex::scoped_lock lock(mListLock);
        for (auto& [key, entry] : mDeviceMap) {
            if (entry.mUID != info.mDeviceID)
                continue;
            // The name is changed in place, with no rebuild. The counter raised below tells a
            // rebuild already under way that the names it collected may be out of date.
            entry.mName = info.mName;
            renamed.push_back({entry.mUID, entry.mNumInputs > 0});
        }
        if (!renamed.empty())
            ++mListChanges;
    }
    // The devices are told without the list lock held.
    for (const Renamed& device : renamed) {
        const boost::intrusive_ptr<MultiAudioDevice> stacked = GetCurrentStackedDevice();
        if (stacked && stacked->GetDeviceUID(device.isInput) == device.uid)
            stacked->SetDeviceName(info.mName, device.isInput);
        SendClassMessage(kDeviceChanged, 0, device.uid);
    }
}

void MMEAudioDeviceClass::OnEndpointFormatChanged(const support::DeviceFormatProperty& format)
{
    const std::uint64_t now = HighPrecisionTime::GetTickCount();
    std::uint64_t lastRun = 0;
    {
        boost::mutex::scoped_lock lock(mClassMutex);
        lastRun = mLastWorkerRunTick;
    }
    // The worker's own restart changes the format again: changes right after it are its echo.
    // A tick of 0 means the worker never restarted anything.
    if (lastRun != 0) {
        // `now` was read before the lock, so the worker may have stored a later tick meanwhile.
        // The unsigned difference would then wrap to a huge value and pass the guard; 0 makes the
        // change count as an echo. In numbers, a change 1 s after the restart (1,000,000,000 ns)
        // is dropped, and one after 3 s is accepted.
        const std::uint64_t elapsed = now > lastRun ? HighPrecisionTime::ConvertToNanos(now - lastRun) : 0;
        if (elapsed < kFormatChangeGuardNanos)
            return;
    }
    {
        boost::recursive_mutex::scoped_lock lock(mListLock);
        for (auto& [key, entry] : mDeviceMap) {
            // A rate of 0 marks the entry for OnIdle, which reads the format again.
            if (entry.mUID == format.mDeviceID)
                entry.mNominalSampleRate = 0.0f;
        }
        // The UID is noted even when no entry has it, since a rebuild in progress may be about to
        // add that device. Repeated changes of one device are kept once.
        if (std::find(mPendingFormatChanges.begin(), mPendingFormatChanges.end(), format.mDeviceID) ==
            mPendingFormatChanges.end())
            mPendingFormatChanges.push_back(format.mDeviceID);
    }
    // Formats aren't read on this notification thread. The timer hands that work to OnIdle on the
    // main thread, so a burst of changes ends in one run.
    mFormatChangeTimer.Start();
}

void MMEAudioDeviceClass::OnIdle()
{
    const AudioDevicePtr device = GetCurrentAudioDevice();
    const String outputUID = device ? device->GetDeviceUID(false) : String();
    const String inputUID = device ? device->GetDeviceUID(true) : String();

    // The entries to read again, collected first: the formats are read without the list lock.
    std::vector<std::pair<std::uint32_t, String>> pending;
    {
        boost::recursive_mutex::scoped_lock lock(mListLock);
        mPendingFormatChanges.clear();
        for (const auto& [key, entry] : mDeviceMap) {
            // Every entry without a rate qualifies, not just those reset by a format change. One
            // whose format can't be read below keeps its 0 and is tried again at the next run.
            if (!entry.mNotInDirectSound && entry.mNominalSampleRate == 0.0f)
                pending.emplace_back(key, entry.mUID);
        }
    }

    bool matched = false;
    float newRate = 0.0f;
    for (const auto& [key, uid] : pending) {
        support::DeviceFormatProperty format;
        if (!support::GetAudioEndpointFormat(uid, format))
            continue;
        {
            boost::recursive_mutex::scoped_lock lock(mListLock);
            const auto found = mDeviceMap.find(key);
            // The lock was released while the format was read, so the entry is looked up again. It
            // is left alone if it is gone, if its key now stands for another device, or if it
            // already has a rate.
            if (found == mDeviceMap.end() || found->second.mUID != uid || found->second.mNominalSampleRate != 0.0f)
                continue;
            MMEDeviceInfo& entry = found->second;
            entry.mNominalSampleRate = static_cast<float>(format.mSampleRate);
            // Only the direction that the entry already has is updated. An output entry whose
            // endpoint now reports 48000 Hz and 6 channels gets a rate of 48000 and 6 outputs, and
            // its inputs stay untouched.
            if (entry.mNumOutputs > 0)
                entry.mNumOutputs = static_cast<long>(format.mNumChannels);
            else if (entry.mNumInputs > 0)
                entry.mNumInputs = static_cast<long>(format.mNumChannels);
        }
        // The first match in key order sets the rate for the whole device, so if both its input
        // and its output changed, the entry with the lower key decides.
        if (!matched && device && (uid == outputUID || uid == inputUID)) {
            matched = true;
            newRate = static_cast<float>(format.mSampleRate);
        }
    }
    if (!matched)
        return;

    // `device` can't be null here, because `matched` is set only when there is one.
    device->SetSampleRate(newRate);
    {
        boost::mutex::scoped_lock lock(mClassMutex);
        // Stored before the restart is requested, so that the format changes which the restart
        // itself causes fall within the guard time of OnEndpointFormatChanged. Stored afterwards,
        // they could start the worker again.
        mLastWorkerRunTick = HighPrecisionTime::GetTickCount();
    }
    // The manager suspends the device and restarts it on the main thread.
    const AudioDevice::DeviceMessageCallback callback = device->GetMessageCallback();
    if (callback)
        callback(device, AudioDevice::kRequestMessage, AudioDevice::kRestartRequest, 0);
}

}  // namespace zelaudiodevice
