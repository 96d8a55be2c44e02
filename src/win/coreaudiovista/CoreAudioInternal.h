#pragma once

// What the notification client shares with the endpoint functions; not exported.

#include <map>

#include "zelcore/String.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice {

/// Owns one PROPVARIANT: initialised empty, cleared when it goes.
class ScopedPropVariant {
public:
    ScopedPropVariant() noexcept { PropVariantInit(&mValue); }
    ~ScopedPropVariant() { PropVariantClear(&mValue); }
    ScopedPropVariant(const ScopedPropVariant&) = delete;
    ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

    PROPVARIANT* Receive() noexcept
    {
        PropVariantClear(&mValue);
        return &mValue;
    }
    const PROPVARIANT& Get() const noexcept { return mValue; }

private:
    PROPVARIANT mValue;
};

namespace support {

/// The type of an endpoint property's current value, read through a new enumerator that is
/// created as an in-process server; false when any step fails. The value itself is not kept.
bool ReadEndpointProperty(const zelcore::utility::String& endpointID, const PROPERTYKEY& key, VARTYPE& type);

/// The upper-cased text after the last "{" of an endpoint or instance ID, cut at the first "}"
/// that follows; without "{" the whole text, without a following "}" the rest after the "{".
zelcore::utility::String GetEndpointGUIDText(const zelcore::utility::String& endpointID);

/// Every wave device of one direction with the endpoint GUID text cut from its function
/// instance ID; devices whose ID cannot be read are left out.
void MapWaveDevicesToEndpointIds(bool isInput, std::map<unsigned long, zelcore::utility::String>& out);

}  // namespace support
}  // namespace zelaudiodevice
