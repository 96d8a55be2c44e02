// The control interface of the simulated machine: what a test uses to describe the hardware,
// plant faults and see what is still open. Native builds only; the library never includes it.
// Every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zelwin32/sim/Api.h"

namespace zelwin32::sim {

/// What the process holds open on the machine at this moment.
struct OpenCounts {
    std::size_t handles = 0;        // kernel handles: threads, mutexes, events, files
    std::size_t threads = 0;        // threads made with CreateThread that have not ended
    std::size_t windows = 0;        // windows not yet destroyed
    std::size_t blocked = 0;        // threads now blocked in a wait, Sleep, GetMessageW or SendMessageW
    std::size_t waves = 0;          // wave devices opened and not closed
    std::size_t comObjects = 0;     // COM objects that still hold a reference
    std::size_t notifications = 0;  // device-notification registrations and endpoint notification clients
    std::size_t modules = 0;        // libraries loaded and not freed
    std::size_t comMemory = 0;      // blocks from CoTaskMemAlloc not yet freed (ids, property texts and blobs)
    std::size_t registryKeys = 0;   // registry key handles not yet closed (the predefined keys never count)
};
ZELSIM_API OpenCounts CountOpen();

/// Makes the `nth` call (1 = the next) of the named function, counted from now, fail once with
/// the function's own failure result and `error` as its last error; the failed call does
/// nothing else. Functions that cannot fail on Windows (GetCurrentThreadId, Sleep and the like)
/// only count their calls and never take a planted fault; an `nth` below 1 plants nothing.
ZELSIM_API void FailCall(const std::string& function, int nth = 1, DWORD error = ERROR_NOT_ENOUGH_MEMORY);

/// Removes every planted fault.
ZELSIM_API void ClearFaults();

/// How often the named function has been called since the process began.
ZELSIM_API std::size_t CallCount(const std::string& function);

/// One place in the program that calls a function of the machine that can fail: the function,
/// named as FailCall takes it, and the return address of the call in the program's code (the
/// nearest frame of the calling thread that is neither the machine's nor the C or C++
/// runtime's). The same function called from two places is two places; a call made again in a
/// loop is one.
struct CallPlace {
    std::string function;
    std::uintptr_t address = 0;
    std::string module;         // the file that holds the calling code
    std::uintptr_t offset = 0;  // the address less the module's base: the same in every run
};
/// Starts (true) or stops listing the places of the calls made that can fail. Starting forgets
/// the places listed before. Calls that the machine makes of itself on its own threads have no
/// place; those it makes while it serves a call of the program take the place of that call (the
/// loopback ASIO driver is part of the machine).
ZELSIM_API void RecordCallPlaces(bool on);
/// The places listed, in the order first reached.
ZELSIM_API std::vector<CallPlace> RecordedCallPlaces();
/// Makes the `nth` call (1 = the next) of the named function made from `address` (a CallPlace's)
/// fail once, as FailCall does; calls from other places go on as before and are not counted.
ZELSIM_API void FailCallAt(const std::string& function, std::uintptr_t address, DWORD error = ERROR_NOT_ENOUGH_MEMORY,
                           int nth = 1);
/// How many planted faults have fired since the process began.
ZELSIM_API std::size_t FiredFaults();

// ---------------------------------------------------------------------------------------------
// Sound hardware.
//
// The machine holds sound devices of two directions. Each has an id that stays the same for the
// life of the process; the wave number is its place among the present devices of its direction,
// in the order they were added. Unplugging takes a device's number away (those after it move
// down) and kills its open handles; plugging it back gives it a number again. Every change is
// also announced to the COM side (endpoints, DirectSound, WM_DEVICECHANGE), on its own threads.
//
// The sound clock drives every open device: an output consumes its queued buffers, an input fills
// its own. It runs freely in real time (the demo) or only when a test steps it. It is the
// hardware's clock only: Sleep, waits and their time-outs always follow the host's clock.
// Finished buffers are given back on the machine's own thread.
//
// A fault planted with FailCall on a wave function ("waveOutOpen", "waveInStart", ...) is that
// call's MMRESULT: plant MMSYSERR_ALLOCATED, not a Win32 error. CountOpen().waves counts the
// wave handles not yet closed, of present and of unplugged devices.

enum class SoundDirection { Output, Input };

/// A device's id; 0 names no device.
using SoundDeviceId = std::uint32_t;

/// Formats that a wave device opens: every sample width from `minBytes` to `maxBytes` (1 = 8-bit
/// unsigned, 2, 3, 4 = PCM little-endian), 32-bit float when `isFloat` (then the widths are
/// ignored), channel counts from `minChannels` to `maxChannels` and rates from `minRate` to
/// `maxRate`. The tags WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT and WAVE_FORMAT_EXTENSIBLE (PCM
/// or float subformat) are all understood.
struct SoundFormatRange {
    WORD minBytes = 1;
    WORD maxBytes = 4;
    bool isFloat = false;
    WORD minChannels = 1;
    WORD maxChannels = 8;
    DWORD minRate = 8000;
    DWORD maxRate = 192000;
};

/// The format flags of every standard rate, mono and stereo, 8 and 16 bits.
inline constexpr DWORD kAllStandardWaveFormats = 0x000FFFFFu;

/// One sound device of one direction, as a test describes it. Empty texts are made up.
struct SoundDeviceDescription {
    SoundDirection direction = SoundDirection::Output;
    std::u16string name;                     // friendly name, also DirectSound's description; empty: made up
    std::optional<std::u16string> capsName;  // the caps' name; default: `name` cut to 31 units
    WORD capsChannels = 2;                   // the caps' channel count (0xFFFF allowed)
    DWORD capsFormats = kAllStandardWaveFormats;
    // What the wave device opens: a format is accepted when one range holds it. The default is
    // every integer width and float, 1 to 8 channels, 8 to 192 kHz; "only 16-bit stereo" is
    // {{2, 2, false, 2, 2}}; an empty list refuses everything.
    std::vector<SoundFormatRange> formats = {SoundFormatRange{}, SoundFormatRange{4, 4, true}};
    std::u16string endpointGuid;                    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty: made up
    std::optional<std::u16string> directSoundGuid;  // default: the endpoint GUID
    std::u16string interfacePath;                   // device-interface path; empty: made up from the GUID
    bool inDirectSound = true;                      // listed by DirectSound
    bool hasEndpoint = true;                        // backed by an active Core Audio endpoint
    DWORD engineRate = 48000;                       // the endpoint's engine format
    WORD engineChannels = 2;
    DWORD directSoundMinRate = 100;  // DirectSound's secondary-buffer rate range
    DWORD directSoundMaxRate = 200000;
    bool directSoundContinuousRate = false;  // DSCAPS_CONTINUOUSRATE
    bool heldExclusively = false;            // held by another program: opens fail with MMSYSERR_ALLOCATED
    bool plugged = true;                     // present from the start
};

/// What the machine tells of one device.
struct SoundDeviceView {
    SoundDeviceId id = 0;
    SoundDirection direction = SoundDirection::Output;
    bool present = false;
    UINT waveNumber = 0;  // only while present
    std::u16string name;
    std::u16string capsName;
    WORD capsChannels = 0;
    DWORD capsFormats = 0;
    std::u16string endpointGuid;
    std::u16string directSoundGuid;
    std::u16string interfacePath;
    std::u16string functionInstanceId;  // the endpoint id: "{0.0.0.00000000}.{guid}", "{0.0.1...}" for inputs
    bool inDirectSound = false;
    bool hasEndpoint = false;
    DWORD engineRate = 0;
    WORD engineChannels = 0;
    DWORD directSoundMinRate = 0;
    DWORD directSoundMaxRate = 0;
    bool directSoundContinuousRate = false;
    bool heldExclusively = false;
    bool preferred = false;      // the preferred device of its direction
    bool remoteDesktop = false;  // the remote session's render device
};

/// The whole sound side of the machine at one moment.
struct SoundMachineView {
    std::vector<SoundDeviceView> devices;  // every device ever added and not removed, in the order added
    SoundDeviceId preferredOutput = 0;
    SoundDeviceId preferredInput = 0;
    bool remoteSession = false;        // what GetSystemMetrics(SM_REMOTESESSION) answers
    bool directSoundInstalled = true;  // the system directory holds dsound.dll
    bool coreAudioPresent = true;      // false: Windows XP (version 5), no endpoints
};

/// Adds a device (plugged unless the description says otherwise) and gives its id. The first
/// present device of a direction becomes its preferred one.
ZELSIM_API SoundDeviceId AddSoundDevice(const SoundDeviceDescription& description);
/// Removes every device, as if unplugged and forgotten, and the remote session's device; open
/// handles die. The flags stay.
ZELSIM_API void RemoveAllSoundDevices();
/// The default machine, which the process starts with: every device removed, then one output
/// "Speakers (Simulated Sound Device)" looped back to one input "Microphone (Simulated Sound
/// Device)", 48000 Hz stereo, both preferred; DirectSound installed, Core Audio present, no
/// remote session, the clock running freely, nothing played or supplied. Gives the output's id
/// and sets `input` to the input's id (new ids each time).
ZELSIM_API SoundDeviceId UseDefaultSoundMachine(SoundDeviceId* input = nullptr);

/// Each answers false for an unknown id, and does nothing when nothing would change.
ZELSIM_API bool PlugSoundDevice(SoundDeviceId device);
ZELSIM_API bool UnplugSoundDevice(SoundDeviceId device);
/// Sets the friendly name and the caps name (the new name cut to 31 units).
ZELSIM_API bool RenameSoundDevice(SoundDeviceId device, const std::u16string& name);
ZELSIM_API bool SetSoundEngineFormat(SoundDeviceId device, DWORD rate, WORD channels);
/// Makes it the preferred device of its direction (a default-device change).
ZELSIM_API bool SetPreferredSoundDevice(SoundDeviceId device);
/// Held exclusively by another program: opens fail with MMSYSERR_ALLOCATED.
ZELSIM_API bool SetSoundDeviceHeld(SoundDeviceId device, bool held);

/// A remote session sees only its own sound: every local device goes as if unplugged (its handles
/// die), and a render device "Remote Audio", whose interface path begins "\\?\Root#RDPDR#",
/// arrives as wave output 0 and the preferred output; there is no input. Local devices plugged,
/// unplugged or added meanwhile stay unseen until it ends. Leaving takes the remote device away
/// for good and brings the local devices back, with their preferences.
ZELSIM_API void EnterRemoteSession();
ZELSIM_API void LeaveRemoteSession();
ZELSIM_API void SetDirectSoundInstalled(bool installed);
ZELSIM_API void SetCoreAudioPresent(bool present);

ZELSIM_API SoundMachineView GetSoundMachine();
/// The device's view; nullopt for an unknown id.
ZELSIM_API std::optional<SoundDeviceView> GetSoundDevice(SoundDeviceId device);

/// The clock. Stepping it runs every started device that far, gives back the buffers whose
/// time has come, and returns once they have been delivered. Free-running is the default.
/// While the clock runs freely a step returns at once and changes nothing.
ZELSIM_API void SetSoundClockStepped(bool stepped);
ZELSIM_API void AdvanceSoundClock(double milliseconds);
/// Steps the clock by exactly `frames` of that device's opened rate (the others by the same time).
ZELSIM_API void AdvanceSoundFrames(SoundDeviceId device, std::uint32_t frames);

/// What the open handles of one device look like now.
struct SoundDeviceState {
    std::size_t openHandles = 0;                 // opened and not closed, dead ones included
    std::size_t queued = 0;                      // buffers the driver holds, over all its handles
    bool paused = false;                         // an output handle paused with waveOutPause
    bool started = false;                        // an input handle recording
    std::optional<WAVEFORMATEXTENSIBLE> format;  // the format of the newest open handle
    std::uint64_t underrunFrames = 0;            // frames an output ran dry while playing
    std::uint64_t overrunFrames = 0;             // frames an input recorded with no buffer queued
    std::uint64_t lateWrites = 0;                // writes into headers already given back: must stay 0
};
ZELSIM_API SoundDeviceState GetSoundDeviceState(SoundDeviceId device);

/// Waits until the device's handles hold at least `buffers` queued buffers; false at the
/// time-out (host milliseconds).
ZELSIM_API bool WaitForQueuedSound(SoundDeviceId device, std::size_t buffers, DWORD timeoutMs);
/// Waits until the device has played (output) or recorded (input) at least `frames` frames since
/// the played sound was last taken; false at the time-out.
ZELSIM_API bool WaitForSoundFrames(SoundDeviceId device, std::uint64_t frames, DWORD timeoutMs);

/// What reached an output's speaker: one lane of float samples per channel, in time order, with
/// silence where the device ran dry while playing (after a write, until paused or reset).
struct PlayedSound {
    DWORD rate = 0;  // of the latest open
    std::vector<std::vector<float>> channels;
    std::size_t Frames() const { return channels.empty() ? 0 : channels.front().size(); }
};
/// Hands over what the output has played since the last call and forgets it. The machine keeps
/// at most the last minute.
ZELSIM_API PlayedSound TakePlayedSound(SoundDeviceId output);

/// What an input records. The default machine's input hears its output.
ZELSIM_API bool SetCaptureLoopback(SoundDeviceId input, SoundDeviceId output);
/// A function of time (seconds since the input's open) and channel, giving samples in [-1, 1].
/// It runs on the machine's own thread while the sound hardware is locked: it must not call
/// the machine.
ZELSIM_API bool SetCaptureFunction(SoundDeviceId input, std::function<float(double seconds, unsigned channel)> source);
/// Samples the input records next, interleaved with `channels` per frame; silence after them.
ZELSIM_API bool SupplyCaptureSamples(SoundDeviceId input, const std::vector<float>& interleaved, WORD channels);
/// Silence.
ZELSIM_API bool SetCaptureSilent(SoundDeviceId input);

// ---------------------------------------------------------------------------------------------
// COM, endpoints and notifications.
//
// The audio endpoints, DirectSound's devices and WM_DEVICECHANGE all follow the sound devices
// above. Every COM entry point and method has its call site for FailCall, named as the function
// ("CoCreateInstance", "DllGetClassObject") or as "Interface::Method" ("IPropertyStore::GetValue",
// "IKsPropertySet::Get"); a planted error with the top bit set is answered as the HRESULT, any
// other as HRESULT_FROM_WIN32 of it. UnregisterEndpointNotificationCallback, while it waits for a
// call into the client to return, counts in OpenCounts::blocked.

/// Plants a value for one property of a device's endpoint, served in place of the machine's own
/// (VT_EMPTY: the property is absent) until cleared; texts and blobs are copied. Registered
/// endpoint clients hear of it through OnPropertyValueChanged, as when a driver changes one.
/// False for an unknown device or a value of a type the machine cannot copy.
ZELSIM_API bool SetEndpointProperty(SoundDeviceId device, const PROPERTYKEY& key, const PROPVARIANT& value);
/// Removes every planted property value, without notifications.
ZELSIM_API void ClearEndpointProperties();

/// How many device notifications (WM_DEVICECHANGE sends and endpoint-client calls) are queued or
/// being delivered now. A WM_DEVICECHANGE is delivered only once the window's thread looks at its
/// queue, so a test pumps its messages until this is 0 (with a deadline).
ZELSIM_API std::size_t PendingNotifications();

/// Sets what GetSystemDirectoryA answers (and where LoadLibraryA looks for the machine's
/// libraries); an empty path restores the machine's own. A path of MAX_PATH units or more shows a
/// caller that treats a result of its buffer's size or more as failure.
ZELSIM_API void SetSystemDirectory(const std::string& path);

/// Serves an in-process class of the test's own through CoCreateInstance: `maker` is called on the
/// creating thread with the interface id asked for and answers as a class factory's
/// CreateInstance would. It replaces any class of the same id, the machine's own included, until
/// UnregisterComClassForTest, after which CoCreateInstance answers REGDB_E_CLASSNOTREG for it.
ZELSIM_API void RegisterComClassForTest(const CLSID& classId, std::function<HRESULT(REFIID, void**)> maker);
ZELSIM_API void UnregisterComClassForTest(const CLSID& classId);

// ---------------------------------------------------------------------------------------------
// The registry.
//
// Each registry function has its call site for FailCall under its own name ("RegOpenKeyExA",
// "RegCloseKey", ...); the planted error is the LSTATUS that the call answers, and the failed
// call changes nothing (a failed RegCloseKey leaves the handle open). The store is the process's
// and outlives every test: a test removes what it wrote, with RegDeleteTreeA.

}  // namespace zelwin32::sim
