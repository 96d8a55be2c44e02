#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>

#include "zelaudiodevice/ErrorCode.h"
#include "zelaudiodevice/Export.h"
#include "zelcore/RefCountedObject.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// One device of a class as listed to the host (GetDeviceInfoMap, keyed by UID).
struct ZELAUDIODEVICE_API DeviceInfo {
    zelcore::utility::String mName;
    zelcore::utility::String mUID;
    long mNumInputs = 0;
    long mNumOutputs = 0;
    float mNominalSampleRate = 0.0f;  // Hz
    std::vector<long> mIOBlockSizes;
    std::vector<float> mSampleRates;
    std::vector<long> mClockSourceIndices;                    // ASIO only
    std::vector<zelcore::utility::String> mClockSourceNames;  // ASIO only
};

using DeviceInfoMap = std::map<zelcore::utility::String, DeviceInfo>;

/// Which devices GetDeviceInfoMap lists, by their channel counts.
enum InputOutputType : std::int32_t {
    kAnyInputOutput = 0,
    kInputOnly = 1,   // inputs and no outputs
    kHasInput = 2,    // at least one input
    kOutputOnly = 3,  // outputs and no inputs
    kHasOutput = 4,   // at least one output
};

/// A device class (a driver model) as the host sees it (GetDeviceClass). Main thread.
class ZELAUDIODEVICE_API AudioDeviceClassAccessor : public zelcore::utility::RefCountedObject,
                                                    private boost::noncopyable {
public:
    AudioDeviceClassAccessor();

    /// The four-character code: 'mme ', 'asio', 'null' or 'mult'.
    virtual unsigned long GetClassID() = 0;
    virtual zelcore::utility::String GetClassName() = 0;
    /// Adds the class's devices that pass `filter` to `devices`.
    virtual void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) = 0;
    virtual bool IsDefaultClass() = 0;
    virtual zelcore::utility::String GetDefaultDeviceName(bool isInput) = 0;
    virtual zelcore::utility::String GetDefaultDeviceUID(bool isInput) = 0;
    /// The remembered choice of the settings string.
    virtual zelcore::utility::String GetPreferredDeviceName(bool isInput) = 0;
    virtual zelcore::utility::String GetPreferredDeviceUID(bool isInput) = 0;
    /// False when the class does not list `uid`.
    virtual bool GetDeviceInfo(const zelcore::utility::String& uid, DeviceInfo& info) = 0;
    virtual ErrorCode GetDeviceSampleRate(const zelcore::utility::String& uid, float& rate) = 0;
    /// The name of a clock source; every class answers the internal clock's name.
    virtual zelcore::utility::String GetClockSourceName() = 0;
    virtual bool HasControlPanel() = 0;
    virtual void ShowControlPanel() = 0;
    /// The class's latency setting in milliseconds; 20 when the class has none.
    virtual ErrorCode GetLatency(long& milliseconds) = 0;
    virtual ErrorCode SetLatency(long milliseconds) = 0;
    virtual void SetInputEnabled(bool enabled) = 0;
    virtual void SetAutoStartInput(bool autoStart) = 0;
    virtual void SetAutoStartOutput(bool autoStart) = 0;

protected:
    ~AudioDeviceClassAccessor() override;
};

using AudioDeviceClassAccessorPtr = boost::intrusive_ptr<AudioDeviceClassAccessor>;

}  // namespace zelaudiodevice
