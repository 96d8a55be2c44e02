#pragma once

#include <cstddef>

#include "zelasio/AsioInterface.h"

namespace zelaudiodevice {

/// How the device moves one channel's half between a driver's sample type and floats. Types
/// without a conversion give silence in both directions.
struct AsioSampleFormat {
    ASIOSampleType type;
    const char* traceText;
    std::size_t bytesPerSample;
    /// Driver to float; null when the input is heard as silence.
    void (*toFloat)(const void* source, float* target, long frames);
    /// Float to driver; null when the output half gets silence. A NaN becomes 0 in the integer
    /// types; the rest is limited to the type's range.
    void (*fromFloat)(const float* source, void* target, long frames);
    bool readInPlace;  // the driver's half already holds floats that the ring can take as they are
};

/// The entry of a sample type; null for a type that the table does not know (its halves are
/// never written).
const AsioSampleFormat* FindAsioSampleFormat(ASIOSampleType type);

/// The type's name in traces; empty for a type outside the table.
const char* AsioSampleTypeText(ASIOSampleType type);

}  // namespace zelaudiodevice
