#pragma once

#include <cstdint>
#include <map>

#include "zelaudiodevice/Export.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// The result of every public operation that can fail. The values are stable: hosts store and
/// compare them.
enum ErrorCode : std::int32_t {
    kNoError = 0,
    kUnknown = 1,
    kNotInitialized = 2,
    kNoDeviceAvailable = 3,
    kNoOutputDeviceAvailable = 4,
    kNoInputDeviceAvailable = 5,
    kSettingsChanged = 6,
    kDeviceFailedToOpen = 7,
    kDeviceFailedToCloseProperly = 8,
    kDeviceFailedToStart = 9,
    kDeviceFailedToStop = 10,
    kDeviceExclusivelyTakenByAnotherProcess = 11,
    kDeviceMemoryAllocationFailed = 12,
    kDeviceSampleRateNotSupported = 13,
    kDeviceFailedToSetIOBuffersize = 14,
    kDeviceFailedToSetSampleRate = 15,
    kDeviceFailedToRestart = 16,
    kDeviceFailedToSetClockSource = 17,
    kDeviceFailedToStartIsAlreadyRunning = 18,
    kDeviceUIDInvalid = 19,
    kDeviceFeatureNotSupported = 20,
    kParameterOutOfRange = 21,
    kCreateOutputDeviceThreadFailed = 22,
    kSetDeviceThreadPriorityFailed = 23,
    kMMEDeviceBadWaveFormat = 24,
    kMMEDeviceAlreadyAllocated = 25,
    kMMEDeviceGenericError = 26,
    kMMEDeviceQueryWaveFormatError = 27,
};

/// The fixed texts of devices.
enum AudioDeviceStringType : std::int32_t {
    kNotWorkingDeviceString = 0,  // " (Not working)": appended to the name of a device that was closed
    kMultiDeviceString = 1,       // "Multi Device": the name of a stacked device
    kInternalClockString = 2,     // "Internal": the default clock-source name
};

/// The localized text of an error code; empty for a value outside 0-27 and before the first
/// Initialize. Main thread.
ZELAUDIODEVICE_API zelcore::utility::String GetDisplayStringFromErrorCode(ErrorCode code);

/// A copy of every error text, ordered by value: 28 entries after Initialize, none before.
ZELAUDIODEVICE_API std::map<ErrorCode, zelcore::utility::String> GetErrorCodeStringMap();

/// The localized device text of `type`, resolved anew on every call; empty for an unknown type.
/// Needs no Initialize.
ZELAUDIODEVICE_API zelcore::utility::String GetAudioDeviceString(AudioDeviceStringType type);

}  // namespace zelaudiodevice
