/*
 * Supplies the user-visible texts for error codes and for a few special device names. Error texts
 * are localized once, when InitErrorCodeStrings fills a shared map, and later lookups read only
 * that map; device strings are localized anew on each request. The error texts must therefore be
 * filled before they are asked for, and they keep the language of that moment until they are
 * filled again.
 */
#include "ErrorCodes.h"

#include "zelcore/Config.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

// Pairs a code with its localizer key. The key string holds a path and, after the equals sign, an
// English text; it is passed whole to the localizer.
struct ErrorCodeKey {
    ErrorCode code;
    const char* key;
};

// In the order of the library's key table; the text table is ordered by value all the same.
constexpr ErrorCodeKey kErrorCodeKeys[] = {
    {kNoError, "$$$/TrBackEnd/IO/Audio/NoError=No error"},
    {kUnknown, "$$$/TrBackEnd/IO/Audio/Unknown=An unknown error occurred."},
    {kNotInitialized, "$$$/TrBackEnd/IO/Audio/NotInitialized=The audio I/O manager has not been initialized."},
    {kDeviceFailedToOpen, "$$$/TrBackEnd/IO/Audio/DeviceFailedToOpen=The device could not be opened."},
    {kDeviceFailedToCloseProperly,
     "$$$/TrBackEnd/IO/Audio/DeviceFailedToCloseProperly=The device did not close properly."},
    {kDeviceFailedToStart, "$$$/TrBackEnd/IO/Audio/DeviceFailedToStart=The device did not start."},
    {kDeviceFailedToStartIsAlreadyRunning,
     "$$$/TrBackEnd/IO/Audio/DeviceFailedToStartIsAlreadyRunning=The device is already running."},
    {kDeviceFailedToStop, "$$$/TrBackEnd/IO/Audio/DeviceFailedToStop=The device did not stop."},
    {kDeviceExclusivelyTakenByAnotherProcess,
     "$$$/TrBackEnd/IO/Audio/DeviceExclusivelyTakenByAnotherProcess=The device is currently in use by another "
     "process. Close other applications and attempt to select the device again."},
    {kDeviceMemoryAllocationFailed, "$$$/TrBackEnd/IO/Audio/DeviceMemoryAllocationFailed=The allocation of device "
                                    "specific memory could not be completed."},
    {kDeviceSampleRateNotSupported, "$$$/TrBackEnd/IO/Audio/DeviceSampleRateNotSupported=The sample rate is not "
                                    "supported by the current audio device."},
    {kDeviceFailedToSetSampleRate,
     "$$$/TrBackEnd/IO/Audio/DeviceFailedToSetSampleRate=The device sample rate could not be set."},
    {kDeviceFailedToSetIOBuffersize,
     "$$$/TrBackEnd/IO/Audio/DeviceFailedToSetIOBuffersize=The device buffer size could not be set."},
    {kDeviceFailedToRestart, "$$$/TrBackEnd/IO/Audio/DeviceFailedToRestart=The device could not be restarted."},
    {kDeviceFailedToSetClockSource,
     "$$$/TrBackEnd/IO/Audio/DeviceFailedToSetClockSource=The device clock source could not be set."},
    {kDeviceUIDInvalid, "$$$/TrBackEnd/IO/Audio/DeviceUIDInvalid=The device identifier is invalid."},
    {kParameterOutOfRange, "$$$/TrBackEnd/IO/Audio/ParameterOutOfRange=The parameter is out of range."},
    {kNoDeviceAvailable, "$$$/TrBackEnd/IO/Audio/NoDeviceAvailable=No audio device is available."},
    {kNoOutputDeviceAvailable, "$$$/TrBackEnd/IO/Audio/NoOutputDeviceAvailable=No output device is available."},
    {kNoInputDeviceAvailable, "$$$/TrBackEnd/IO/Audio/NoInputDeviceAvailable=No input device is available."},
    {kSettingsChanged,
     "$$$/TrBackEnd/IO/Audio/SettingsChanged=The previous audio device configuration is no longer available."},
    {kCreateOutputDeviceThreadFailed,
     "$$$/TrBackEnd/IO/Audio/CreateOutputDeviceThreadFailed=The MME callback thread could not be created."},
    {kSetDeviceThreadPriorityFailed,
     "$$$/TrBackEnd/IO/Audio/SetDeviceThreadPriorityFailed=The MME callback thread priority could not be set."},
    {kMMEDeviceBadWaveFormat, "$$$/TrBackEnd/IO/Audio/MMEDeviceBadWaveFormat=MME device bad wave format error."},
    {kMMEDeviceAlreadyAllocated, "$$$/TrBackEnd/IO/Audio/MMEDeviceAlreadyAllocated=The device is currently "
                                 "unavailable because it is already in use."},
    {kMMEDeviceGenericError, "$$$/TrBackEnd/IO/Audio/MMEDeviceGenericError=MME device internal error."},
    {kMMEDeviceQueryWaveFormatError,
     "$$$/TrBackEnd/IO/Audio/MMEDeviceQueryWaveFormatError=MME device query wave format error."},
    {kDeviceFeatureNotSupported,
     "$$$/TrBackEnd/IO/Audio/DeviceFeatureNotSupported=Internal Error: The device does not support this feature."},
};
// The array takes its size from its rows, so adding or removing one stops the build until this
// number is changed too. Only the count is checked: a code listed twice would compile, and its
// later row would overwrite the earlier one when the table is filled.
static_assert(std::size(kErrorCodeKeys) == 28);

struct DeviceStringKey {
    AudioDeviceStringType type;
    const char* key;
};

// The space after the equals sign in the first row belongs to the string, so tidying it away would
// change the text.
constexpr DeviceStringKey kDeviceStringKeys[] = {
    {kNotWorkingDeviceString, "$$$/TrBackEnd/IO/Audio/AudioDeviceString/NotWorkingDevice= (Not working)"},
    {kMultiDeviceString, "$$$/TrBackEnd/IO/Audio/AudioDeviceString/MultiDevice=Multi Device"},
    {kInternalClockString, "$$$/TrBackEnd/IO/Audio/AudioDeviceString/InternalClock=Internal"},
};

// Lives until the library is unloaded; Shutdown leaves it filled.
std::map<ErrorCode, String>& ErrorTexts()
{
    // Built on the first call, so the map exists whenever a function here needs it, whatever the
    // order in which static objects are set up. It has no lock; filling it must not overlap with a
    // read on another thread.
    static std::map<ErrorCode, String> texts;
    return texts;
}

}  // namespace

void SetErrorCodeString(ErrorCode code, const char* key)
{
    // The index operator adds a missing code and replaces the text of one already present, which
    // is why filling the table again refreshes it without clearing it first.
    ErrorTexts()[code] = zelcore::config::Localizer::Get().Localize(key);
}

void InitErrorCodeStrings()
{
    for (const ErrorCodeKey& entry : kErrorCodeKeys)
        SetErrorCodeString(entry.code, entry.key);
}

// Gives an empty string for a code without an entry, which before InitErrorCodeStrings means any
// code not set individually.
String GetDisplayStringFromErrorCode(ErrorCode code)
{
    const auto& texts = ErrorTexts();
    // A lookup with find leaves the map unchanged, whereas the index operator would add an empty
    // entry for an unknown code and make it show up in GetErrorCodeStringMap.
    const auto found = texts.find(code);
    return found == texts.end() ? String() : found->second;
}

// Returns a copy, so the caller may change it freely and does not see later updates of the table.
std::map<ErrorCode, String> GetErrorCodeStringMap()
{
    return ErrorTexts();
}

// Does not use the error-text map, so it does not depend on InitErrorCodeStrings having run.
String GetAudioDeviceString(AudioDeviceStringType type)
{
    String text;
    // The loop runs through all rows, but each type occurs once, so at most one assignment
    // happens. A type without a row leaves the text as constructed.
    for (const DeviceStringKey& entry : kDeviceStringKeys)
        if (entry.type == type)
            text = zelcore::config::Localizer::Get().Localize(entry.key);
    return text;
}

}  // namespace zelaudiodevice
