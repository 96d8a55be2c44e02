#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "AudioDeviceClass.h"
#include "IdleTimeBroadcaster.h"
#include "MultiAudioDevice.h"
#include "Settings.h"
#include "win/mme/DirectSoundHelper.h"
#include "win/mme/MMEAudioDevice.h"
#include "win/mme/MMEDeviceInfo.h"
#include "zelaudiodevice/CoreAudioSupport.h"
#include "zelcore/String.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice {

// The keys of the class's part of the settings string, made once when the library loads (their
// definitions stand with the class's registration, which fixes the order of static set-up).
extern const zelcore::utility::String kMMEInputDeviceUIDKey;    // "tbe.io.audio.mme.inputdeviceuid"
extern const zelcore::utility::String kMMEInputDeviceNameKey;   // "tbe.io.audio.mme.inputdevicename"
extern const zelcore::utility::String kMMEOutputDeviceUIDKey;   // "tbe.io.audio.mme.outputdeviceuid"
extern const zelcore::utility::String kMMEOutputDeviceNameKey;  // "tbe.io.audio.mme.outputdevicename"
extern const zelcore::utility::String kMMEMasterDeviceKey;      // "tbe.io.audio.mme.masterdevice"
extern const zelcore::utility::String kMMESampleRateKey;        // "tbe.io.audio.mme.samplerate"
extern const zelcore::utility::String kMMELatencyKey;           // "tbe.io.audio.mme.latency"

/// The MME class's remembered choice: the base's devices, master and rate, and the latency.
class MMEAudioDeviceClassPrefs : public AudioDeviceClassPrefs {
public:
    static constexpr double kDefaultLatency = 200.0;  // ms

    double GetLatency() const { return mLatency; }
    void SetLatency(double milliseconds) { mLatency = milliseconds; }

    double mLatency = kDefaultLatency;  // ms; stored as given, whatever its value
};

/// The text after the last "{" of `text` up to the first "}" after it, upper-cased: the GUID text
/// of an endpoint ID or a device-interface path. Empty for null text or when either brace is missing.
zelcore::utility::String ExtractDeviceGUIDText(const char16_t* text);
zelcore::utility::String ExtractDeviceGUIDText(const zelcore::utility::String& text);

/// The DirectSound record of a wave device among the records of its direction: the first whose
/// wave device number is `waveDeviceID`; when none has that number, the one whose GUID text
/// equals the wave device's endpoint GUID. Null when neither rule finds one. Main thread.
const DirectSoundDeviceRecord* FindDirectSoundRecord(const std::vector<DirectSoundDeviceRecord>& records,
                                                     unsigned long waveDeviceID, bool isInput);

/// The device class of the Windows wave API ('mme '), the library's default class. It lists the
/// wave outputs and inputs, names them through DirectSound and Core Audio, remembers the user's
/// choice, and follows device changes through a hidden message window (main thread) and the
/// Core Audio notifications (the system's notification threads).
///
/// Threads. Everything runs on the host's main thread except OnCoreAudioNotification and what it
/// calls. The device map and its dirty flag are shared with those handlers and guarded by the
/// list lock; the preferences, the DirectSound lists, the window and the remote-session state
/// belong to the main thread. No lock of the class is held while it calls into a device, the
/// manager or Windows, so a notification thread waiting for the list lock never waits for them.
class MMEAudioDeviceClass : public AudioDeviceClass {
public:
    static constexpr unsigned long kClassID = MMEAudioDevice::kClassID;  // 'mme ', shared with its devices

    /// Remote-desktop session states.
    enum RemoteSessionState : std::int32_t {
        kRemoteSessionState_None = 0,
        kRemoteSessionState_LoggedInStarted = 1,    // passed through while the output identity is saved
        kRemoteSessionState_LoggedInCompleted = 2,  // the remote audio device is applied at every list change
        kRemoteSessionState_LoggedOut = 3,          // the saved identity is to be restored
    };

    MMEAudioDeviceClass();
    ~MMEAudioDeviceClass() override;

    unsigned long GetClassID() override;
    zelcore::utility::String GetClassName() override;
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) override;
    bool IsDefaultClass() override;
    zelcore::utility::String GetDefaultDeviceName(bool isInput) override;
    zelcore::utility::String GetDefaultDeviceUID(bool isInput) override;
    zelcore::utility::String GetPreferredDeviceName(bool isInput) override;
    zelcore::utility::String GetPreferredDeviceUID(bool isInput) override;
    bool GetDeviceInfo(const zelcore::utility::String& uid, DeviceInfo& info) override;
    ErrorCode GetDeviceSampleRate(const zelcore::utility::String& uid, float& rate) override;
    ErrorCode GetLatency(long& milliseconds) override;
    ErrorCode SetLatency(long milliseconds) override;
    std::vector<float> GetSupportedSampleRates(const zelcore::utility::String& uid) override;
    zelcore::utility::String GetIOSettings() override;
    ErrorCode SetIOSettings(const zelcore::utility::String& settings) override;
    ErrorCode LoadDefaultDevice() override;
    /// Rebuilds a dirty list and runs the remote-session state machine; true when it changed the
    /// current device's identity.
    bool HandleDeviceListChange() override;
    void RebuildDeviceList() override;
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override;

    /// Fills one entry; false drops the device. Main thread, during a rebuild.
    bool InitDeviceInfo(unsigned long waveDeviceID, unsigned short capsChannels,
                        const zelcore::utility::String& capsName, MMEDeviceInfo& entry, bool isInput);
    /// Whether an entry has exactly this UID / interface path (letter case counts). Any thread.
    bool FindDeviceByUID(const zelcore::utility::String& uid);
    bool FindDeviceByInterfaceName(const zelcore::utility::String& path);
    /// Marks dead the working MME sub-devices of the current stacked device that the list lost.
    void CheckCurrentDeviceListed();

    // ---- Device changes ----------------------------------------------------------------------
    static LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    /// The Core Audio callback. A notification thread.
    void OnCoreAudioNotification(imm::ChangedWhat what, std::uint64_t value, std::int64_t data);
    /// The common handler of window and Core Audio device events; always true. Main thread for
    /// window events, a notification thread for Core Audio ones.
    bool OnDeviceChange(std::uint64_t value, std::int64_t data);
    /// A notification thread.
    void OnEndpointNameChanged(const ChangedDeviceInfo& info);
    /// A notification thread: debounces format changes into one worker run.
    void OnEndpointFormatChanged(const support::DeviceFormatProperty& format);
    /// The format-change worker, 500 ms after the last accepted change. Main thread.
    void OnIdle();
    /// Marks dead the MME sub-device of the current stacked device that `interfacePath` names.
    void CheckCurrentDeviceRemoved(const zelcore::utility::String& interfacePath);
    bool IsSameDevice(const zelcore::utility::String& uid, const zelcore::utility::String& interfacePath);

    // ---- Read-only views of the class's state, for diagnostics and tests ----------------------
    const MMEAudioDeviceClassPrefs& GetPrefs() const { return *mPrefs; }  // main thread
    std::int32_t GetRemoteSessionState() const { return mRemoteSessionState.load(); }
    /// A copy of the device map, keyed as listed; rebuilds nothing. Any thread.
    std::map<std::uint32_t, MMEDeviceInfo> GetDeviceMapCopy();
    bool IsDeviceListDirty();  // any thread
    HWND GetMessageWindow() const { return mMessageWindow; }

    static constexpr int kFormatChangeDelayMs = 500;
    static constexpr std::uint64_t kFormatChangeGuardNanos = 2'500'000'000;  // after a worker restart
    static constexpr double kRemoteSessionLatency = 400.0;                   // ms
    static constexpr float kRemoteSessionSampleRate = 22050.0f;

private:
    using DeviceMap = std::map<std::uint32_t, MMEDeviceInfo>;

    /// The current device as a device of the library; null when there is none. Any thread.
    static AudioDevicePtr GetCurrentAudioDevice();
    /// The current device when it is a stacked device, else null. Any thread.
    static boost::intrusive_ptr<MultiAudioDevice> GetCurrentStackedDevice();
    static bool IsMMEDevice(const AudioDevicePtr& device);
    /// Whether this process runs in a remote-desktop session. Any thread.
    static bool IsInRemoteSession();

    /// The first entry whose UID is exactly `uid`; null when none. List lock held.
    const MMEDeviceInfo* FindEntry(const zelcore::utility::String& uid) const;

    /// Rebuilds when the list is dirty; answers whether it did. Main thread, no lock held.
    bool RebuildIfDirty();
    /// Adds the listed wave devices of one direction, keyed from `firstKey` on. Main thread, no lock held.
    void CollectDevices(bool isInput, UINT count, std::uint32_t firstKey, DeviceMap& devices);
    /// Resets the rate of every entry whose format change waits for the worker. List lock held.
    void KeepPendingFormatChanges(DeviceMap& devices) const;
    void MarkListChanged();
    void MarkRemoteSession(std::int32_t state);
    void CreateMessageWindow();
    void DestroyMessageWindow();
    void RegisterDeviceNotifications();
    /// The output identity that a remote session puts in place, and the one it saves to restore.
    struct OutputIdentity {
        zelcore::utility::String uid;
        zelcore::utility::String name;
        float deviceSampleRate = 0.0f;  // of the stacked device
        float prefsSampleRate = 0.0f;
        double latency = 0.0;  // ms, of the preferences
    };
    void EnterRemoteSession(bool& changed);
    void LeaveRemoteSession(bool& changed);
    /// Gives the output sub-device, the stacked device and the preferences this output identity.
    void ApplyOutputIdentity(MultiAudioDevice& stacked, AudioDevice& output, const OutputIdentity& identity);
    zelcore::utility::String InterfaceNameOfUID(const zelcore::utility::String& uid);

    bool mDeviceListDirty = true;  // guarded by mListLock
    DeviceMap mDeviceMap;          // guarded by mListLock
    // Counts the device events and in-place renames, so that a rebuild can tell that one came
    // while it collected (its entries may miss it) and leave the list dirty; guarded by mListLock.
    std::uint64_t mListChanges = 0;
    // The UIDs whose format changed since the worker last ran, so that a rebuild in between keeps
    // their rates reset; guarded by mListLock.
    std::vector<zelcore::utility::String> mPendingFormatChanges;
    std::unique_ptr<MMEAudioDeviceClassPrefs> mPrefs;
    std::vector<DirectSoundDeviceRecord> mCaptureDevices;  // main thread
    std::vector<DirectSoundDeviceRecord> mRenderDevices;   // main thread

    HWND mMessageWindow = nullptr;
    HDEVNOTIFY mDeviceNotifications[2] = {nullptr, nullptr};
    bool mNotificationCallbackInstalled = false;  // what the destructor removes
    IdleCountdownTimer mFormatChangeTimer;        // started by notification threads, fires on the main thread
    boost::signals2::scoped_connection mFormatChangeConnection;
    std::uint64_t mLastWorkerRunTick = 0;  // guarded by mClassMutex
    boost::mutex mClassMutex;
    std::atomic<std::int32_t> mRemoteSessionState{kRemoteSessionState_None};
    // The output identity saved for the length of a remote session (none while its UID is
    // empty); main thread.
    OutputIdentity mSavedOutput;
    ATOM mWindowClassAtom = 0;

    boost::recursive_mutex mListLock;  // the device map and its dirty flag
};

}  // namespace zelaudiodevice
