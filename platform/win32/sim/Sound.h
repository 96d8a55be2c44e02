// The sound hardware as the rest of the machine sees it: what the COM side (endpoints,
// DirectSound, device notifications, system information) reads, and the hook through which the
// hardware announces its changes. Internal to the machine's library.
//
// The sound model has a lock of its own, never held while it calls out or takes the machine lock.
// Every function here may be called from any thread, with or without the machine lock held.
#pragma once

#include <optional>
#include <string>

#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

/// What GetSystemDirectoryA answers; mmioOpenA knows "<this>\dsound.dll" by it.
inline constexpr char kSystemDirectory[] = "C:\\windows\\system32";

/// The interface path of the remote session's render device begins so.
inline constexpr char16_t kRemoteDesktopPathPrefix[] = u"\\\\?\\Root#RDPDR#";

/// A change of the hardware.
enum class SoundEvent {
    Arrival,        // a device was plugged in or added
    Removal,        // a device was unplugged or removed; the view still holds its texts
    Rename,         // its name changed (the view holds the new one)
    EngineFormat,   // its engine rate or channel count changed
    DefaultDevice,  // it became the preferred device of its direction
};

/// Defined by the COM side, which turns it into WM_DEVICECHANGE broadcasts and endpoint
/// notifications on threads of its own. The sound model calls it after every change, in the
/// order the changes happened, from the thread that made the change, with no lock held; it
/// should return soon.
void AnnounceSoundEvent(SoundEvent event, const SoundDeviceView& device);

/// The whole sound side now (the same as GetSoundMachine, without counting a call).
SoundMachineView SoundSnapshot();

/// The present device of a direction with that wave number; nullopt when there is none.
std::optional<SoundDeviceView> FindSoundDeviceByWaveNumber(SoundDirection direction, UINT waveNumber);

/// The device whose endpoint id (the function instance id) or endpoint GUID text equals
/// `text` (letter case ignored), present or not; nullopt when there is none.
std::optional<SoundDeviceView> FindSoundDeviceByEndpoint(const std::u16string& text);

}  // namespace zelwin32::sim
