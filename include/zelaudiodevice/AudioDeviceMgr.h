#pragma once

#include <vector>

#include "zelaudiodevice/AudioDeviceAccessor.h"
#include "zelaudiodevice/AudioDeviceClassAccessor.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/DevicePort.h"
#include "zelaudiodevice/ErrorCode.h"
#include "zelaudiodevice/Export.h"
#include "zelcore/String.h"

/// The library's exported functions. All of them belong to the host's main thread: the thread
/// that called Initialize and runs an event loop. Before Initialize and after Shutdown they give
/// their answers for "no manager": kNotInitialized (2), false, an empty value or -1.
namespace zelaudiodevice {

/// The identifiers of the null, the stacked and the MME device classes.
ZELAUDIODEVICE_API extern const unsigned long kNullDeviceClassIdentifier;   // 'null'
ZELAUDIODEVICE_API extern const unsigned long kMultiDeviceClassIdentifier;  // 'mult'
ZELAUDIODEVICE_API extern const unsigned long kMMEDeviceClassIdentifier;    // 'mme ', the default class

/// Fills the error texts, starts the idle ticks, creates the manager with its classes and
/// registers the console commands. Opens no device. A second Initialize without Shutdown is a
/// contract failure. When the system refuses a thread or a window that the library needs, it
/// throws std::system_error and leaves the library uninitialized; it may be called again.
ZELAUDIODEVICE_API void Initialize();
/// Closes the current device, releases the classes and stops the idle ticks.
ZELAUDIODEVICE_API void Shutdown();

ZELAUDIODEVICE_API long GetMinimalIOBlocksize();      // 16
ZELAUDIODEVICE_API long GetMaximalIOBlocksize();      // 8192
ZELAUDIODEVICE_API long GetInputChannelCountLimit();  // 2
/// 6000 and 192000.
ZELAUDIODEVICE_API void GetSupportedSampleRateRange(float& minRate, float& maxRate);

/// Appends the class identifiers (ASIO, null, MME, stacked) and answers the vector's size.
ZELAUDIODEVICE_API long GetDeviceClassList(std::vector<unsigned long>& classes);
ZELAUDIODEVICE_API AudioDeviceClassAccessorPtr GetDeviceClass(const unsigned long& classID);
ZELAUDIODEVICE_API zelcore::utility::String GetDeviceClassName(const unsigned long& classID);
/// Replaces `devices` with the class's devices that pass `filter` and answers their number.
ZELAUDIODEVICE_API long GetDeviceInfoMap(const unsigned long& classID, DeviceInfoMap& devices, InputOutputType filter);

/// The current device (never null while initialized). Also safe on other threads.
ZELAUDIODEVICE_API AudioDeviceAccessorPtr GetCurrentDevice();
/// Lets the first default class load its remembered devices and answers what it answers;
/// kNoDeviceAvailable (3) when no class is the default.
ZELAUDIODEVICE_API ErrorCode LoadDefaultDevice();
/// Hands the stored settings to every class, marks `classID` as the default class and loads its
/// remembered devices inside a group change. Answers the class's own failure, else the
/// reopening's (as GetErrorOccuredDuringLastGroupChange), else kNoOutputDeviceAvailable (4) for
/// empty settings or kSettingsChanged (6) when no working output results.
ZELAUDIODEVICE_API ErrorCode SetIOSettings(const unsigned long& classID, const zelcore::utility::String& settings);
/// The settings string for the host to store.
ZELAUDIODEVICE_API zelcore::utility::String GetIOSettings();
/// Closes the current device (a null copy with its identity takes its place) and opens `uid` of
/// the class inside one kNewDeviceSelected scope. Without `force`, the device that is already
/// open answers 0 at once. kDeviceUIDInvalid (19) for an empty UID, kDeviceFailedToOpen (7) for
/// an unknown class or no device, otherwise the class's error; after a failure the null copy
/// stays current. Inside a group change the wish is only recorded.
ZELAUDIODEVICE_API ErrorCode SelectDevice(const unsigned long& classID, const zelcore::utility::String& uid,
                                          bool force);
/// A stacked device over an input and an output device of one class, with the current device's
/// block size and rate. kDeviceUIDInvalid (19) for an unknown class, kDeviceFailedToOpen (7) when
/// no device results, otherwise the class's error; the null copy then stays current.
ZELAUDIODEVICE_API ErrorCode SelectMultiDevice(const unsigned long& classID, const zelcore::utility::String& inputUID,
                                               const zelcore::utility::String& outputUID, bool inputIsMaster,
                                               const zelcore::utility::String& inputName,
                                               const zelcore::utility::String& outputName);
ZELAUDIODEVICE_API ErrorCode SelectMultiDevice(const unsigned long& classID, const zelcore::utility::String& inputUID,
                                               const zelcore::utility::String& outputUID, bool inputIsMaster,
                                               const zelcore::utility::String& inputName,
                                               const zelcore::utility::String& outputName, long ioBlockSize,
                                               float sampleRate);
/// Opens the current stacked device again with the block size and rate that its class lists;
/// 0 and nothing done for any other device, kDeviceUIDInvalid (19) when no class lists it.
ZELAUDIODEVICE_API ErrorCode ReloadCurrentDevice();
/// Closes the current device; a null copy with its identity takes its place.
ZELAUDIODEVICE_API void ReleaseCurrentDevice();
/// Change the block size or the rate as a group change: the device is closed, takes the value
/// and is reopened at the group's end. They answer the setter's own result; the reopening's
/// lands in GetErrorOccuredDuringLastGroupChange. Called while a scope of another kind is open,
/// they break a contract: call them with no scope open or inside a group change of your own.
ZELAUDIODEVICE_API ErrorCode SetIOBlockSize(long frames);
ZELAUDIODEVICE_API ErrorCode SetSampleRate(float rate);
/// The result of the last group change's reopening; 0 while one is running.
ZELAUDIODEVICE_API ErrorCode GetErrorOccuredDuringLastGroupChange();
ZELAUDIODEVICE_API bool IsNullAudioDevice(bool isInput);
ZELAUDIODEVICE_API bool IsAudioDeviceWorking(bool isInput);

ZELAUDIODEVICE_API ChannelMap GetDeviceChannelMap(bool isInput);
ZELAUDIODEVICE_API void SetDeviceChannelMaps(const ChannelMap& input, const ChannelMap& output);
ZELAUDIODEVICE_API DevicePortSet GetPortList(bool isInput, bool includeDefaultOutput);
ZELAUDIODEVICE_API DevicePortPtr GetPort(long portID, bool isInput);
ZELAUDIODEVICE_API long GetDefaultStereoInputPortID();
ZELAUDIODEVICE_API long GetDefaultStereoOutputPortID();
ZELAUDIODEVICE_API long GetDefault51OutputPortID();

}  // namespace zelaudiodevice
