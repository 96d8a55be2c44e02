#pragma once

#include <cstdint>

#include <boost/function.hpp>

#include "zelaudiodevice/Export.h"
#include "zelcore/String.h"

// Endpoint lookups and endpoint-change notifications of the Windows audio endpoints (Vista and
// later). Endpoints are named by their GUID text: hyphenated, without braces, in either case.
// Every function creates its own device enumerator, so it may run on any thread on which COM
// is initialized; before Vista each answers false and changes nothing.

namespace zelaudiodevice::support {

/// An endpoint's engine format, as read by GetAudioEndpointFormat and handed with
/// format-change notifications.
struct ZELAUDIODEVICE_API DeviceFormatProperty {
    zelcore::utility::String mDeviceID;  // the GUID text that was asked for, as it was given
    std::uint32_t mSampleRate = 0;       // Hz
    std::uint32_t mNumChannels = 0;
};

/// True on Vista and later, where every wave device is backed by an endpoint.
ZELAUDIODEVICE_API bool IsCoreAudioVistaAvailable();

/// The friendly name of the active endpoint with this GUID; false when it is not found or has
/// no name (name untouched).
ZELAUDIODEVICE_API bool GetAudioEndpointDeviceName(const zelcore::utility::String& deviceGUID,
                                                   zelcore::utility::String& name);

/// The sample rate of the endpoint's engine format; false when it cannot be read.
ZELAUDIODEVICE_API bool GetAudioEndpointSampleRate(const zelcore::utility::String& deviceGUID, unsigned long& rate);

/// The endpoint's engine format; false (format untouched) when it cannot be read.
ZELAUDIODEVICE_API bool GetAudioEndpointFormat(const zelcore::utility::String& deviceGUID,
                                               DeviceFormatProperty& format);

/// The endpoint GUID text of a wave device, cut from its function instance ID and upper-cased.
ZELAUDIODEVICE_API bool GetAudioEndpointDeviceGUID(unsigned long waveDeviceID, bool isInput,
                                                   zelcore::utility::String& guid);

}  // namespace zelaudiodevice::support

namespace zelaudiodevice {

/// Handed with a name-change notification.
struct ZELAUDIODEVICE_API ChangedDeviceInfo {
    zelcore::utility::String mDeviceID;  // the endpoint's GUID text, upper-cased
    zelcore::utility::String mName;      // the new friendly name
};

}  // namespace zelaudiodevice

namespace zelaudiodevice::imm {

/// The first argument of the notification callback.
enum ChangedWhat : std::int32_t {
    kEndpointDeviceChanged = 1,    // value: new state bits, 1 (default changed), 2 (added), 3 (removed);
                                   // data: the endpoint ID text (const WCHAR*), empty when
                                   // no device is left to take a default role
    kEndpointPropertyChanged = 2,  // value 1: data is a const ChangedDeviceInfo*;
                                   // value 2: data is a const support::DeviceFormatProperty*
};

/// Runs on the system's notification threads. The pointers in data are valid only during the call.
using NotificationCallback = boost::function<void(ChangedWhat what, std::uint64_t value, std::int64_t data)>;

/// A non-empty callback installs the process's single endpoint notification client (installing
/// a second one without removing the first is a contract error); an empty callback removes it
/// (removing when none is installed is a contract error). Main thread.
///
/// Answers true when a client is installed afterwards: false before Vista (where it does nothing
/// and trips no contract), false when the client could not register (notifications stay off,
/// silently), and false after a removal. So a caller removes only after an install that answered
/// true.
///
/// Removal waits until a callback that is running on a notification thread has returned, and no
/// callback starts after it; once it returns, whatever the callback uses may be destroyed. Hence
/// the callback must not install or remove, and the remover must not hold a lock that the
/// callback takes: either would wait for itself.
ZELAUDIODEVICE_API bool SetNotificationCallback(const NotificationCallback& callback);

}  // namespace zelaudiodevice::imm
