#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

#include "zelcore/String.h"

namespace zelaudiodevice {

/// One DirectSound device of one direction, in enumeration order.
struct DirectSoundDeviceRecord {
    zelcore::utility::String mGUIDText;       // the DirectSound GUID's text, not upper-cased here
    zelcore::utility::String mDescription;    // the full device name
    zelcore::utility::String mInterfaceName;  // the device-interface path of the driver's device
    std::uint32_t mWaveDeviceID = 0;          // the waveOut (render) or waveIn (capture) number
};

/// What DirectSound knows of the wave devices beyond their 31-character caps names: stable GUIDs,
/// full descriptions, interface paths and the render devices' rate ranges. dsound.dll is loaded
/// from the system directory at first use; without it every lookup answers "not found".
/// Main thread only: one search runs at a time.
class DirectSoundHelper : private boost::noncopyable {
public:
    /// The process's single helper, made on first use; deleted when the library unloads.
    static DirectSoundHelper* Instance();
    /// Deletes the single helper (library unload).
    static void DeleteInstance();

    virtual ~DirectSoundHelper();

    bool GetDeviceGUID(unsigned long waveDeviceID, bool isCapture, zelcore::utility::String& guidText);
    bool GetDeviceDescription(const zelcore::utility::String& guidText, bool isCapture,
                              zelcore::utility::String& description);
    /// The secondary-buffer rate range of a render device whose driver reports continuous rates.
    bool GetSampleRateRange(unsigned long waveDeviceID, bool isCapture, unsigned long& minRate, unsigned long& maxRate);
    /// All devices of one direction; answers their number.
    long GetDeviceList(bool isCapture, std::vector<DirectSoundDeviceRecord>& out);

    class Impl;

private:
    DirectSoundHelper();
    std::unique_ptr<Impl> mImpl;
};

}  // namespace zelaudiodevice
