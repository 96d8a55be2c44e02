#pragma once

#include "zelaudiodevice/ErrorCode.h"

namespace zelaudiodevice {

/// Fills the error-text table from the localizer, overwriting what is there. First step of
/// Initialize; main thread.
void InitErrorCodeStrings();

/// The table's entry for `code` := the localizer's text for `key`.
void SetErrorCodeString(ErrorCode code, const char* key);

}  // namespace zelaudiodevice
