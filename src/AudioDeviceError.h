#pragma once

#include <exception>

#include "zelaudiodevice/ErrorCode.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// Carries an error code out of device construction; the manager turns it into the answer to
/// the host. It never crosses the library's boundary.
class AudioDeviceError : public std::exception {
public:
    AudioDeviceError() = default;
    explicit AudioDeviceError(ErrorCode code) : mCode(code) {}
    AudioDeviceError(ErrorCode code, const zelcore::utility::String& message) : mMessage(message), mCode(code) {}
    AudioDeviceError(const AudioDeviceError&) = default;
    AudioDeviceError& operator=(const AudioDeviceError&) = default;
    ~AudioDeviceError() override = default;

    virtual ErrorCode GetErrorCode() const { return mCode; }
    virtual zelcore::utility::String GetMessage() const { return mMessage; }

private:
    zelcore::utility::String mMessage;
    ErrorCode mCode = kUnknown;
};

}  // namespace zelaudiodevice
