#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "AudioDeviceClass.h"
#include "win/asio/AsioAudioDevice.h"
#include "win/asio/AsioDeviceInfo.h"
#include "zelasio/AsioHost.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

// The keys of the class's part of the settings string (defined with the class's registration).
extern const zelcore::utility::String kAsioInputDeviceUIDKey;    // "tbe.io.audio.asio.inputdeviceuid"
extern const zelcore::utility::String kAsioInputDeviceNameKey;   // "tbe.io.audio.asio.inputdevicename"
extern const zelcore::utility::String kAsioOutputDeviceUIDKey;   // "tbe.io.audio.asio.outputdeviceuid"
extern const zelcore::utility::String kAsioOutputDeviceNameKey;  // "tbe.io.audio.asio.outputdevicename"
extern const zelcore::utility::String kAsioMasterDeviceKey;      // "tbe.io.audio.asio.masterdevice"
extern const zelcore::utility::String kAsioSampleRateKey;        // "tbe.io.audio.asio.samplerate"
extern const zelcore::utility::String kAsioIOBlockSizeKey;       // "tbe.io.audio.asio.ioblocksize"
extern const zelcore::utility::String kAsioMinIOBlockSizeKey;    // "tbe.io.audio.asio.min.ioblocksize"
extern const zelcore::utility::String kAsioMaxIOBlockSizeKey;    // "tbe.io.audio.asio.max.ioblocksize"
extern const zelcore::utility::String kAsioNumSampleRatesKey;    // "tbe.io.audio.asio.numsamplerates"
extern const zelcore::utility::String kAsioSampleRateValueKey;   // "tbe.io.audio.asio.srvalue", then "-" and i

/// The ASIO class's remembered choice: the base's devices, master and rate, and the block size,
/// its range and the rate list that went with them. Main thread.
class AsioAudioDeviceClassPrefs : public AudioDeviceClassPrefs {
public:
    static constexpr std::int32_t kDefaultIOBlockSize = 512;
    static constexpr std::int32_t kDefaultMinIOBlockSize = 16;
    static constexpr std::int32_t kDefaultMaxIOBlockSize = 8192;

    std::int32_t GetIOBlockSize() const { return mIOBlockSize; }
    void SetIOBlockSize(std::int32_t frames) { mIOBlockSize = frames; }
    void GetIOBlockSizeRange(std::int32_t& minFrames, std::int32_t& maxFrames) const;
    void SetIOBlockSizeRange(std::int32_t minFrames, std::int32_t maxFrames);
    std::vector<float> GetSampleRates() const { return mSampleRates; }
    void SetSampleRates(const std::vector<float>& rates) { mSampleRates = rates; }

    std::int32_t mIOBlockSize = kDefaultIOBlockSize;
    std::int32_t mMinIOBlockSize = kDefaultMinIOBlockSize;
    std::int32_t mMaxIOBlockSize = kDefaultMaxIOBlockSize;
    std::vector<float> mSampleRates;
};

/// The device class of the ASIO drivers ('asio'). It lists the installed drivers with placeholder
/// values, loads and probes one driver when a device is made for it (one driver is loaded at a
/// time), and remembers the user's choice.
///
/// Threads. Everything runs on the host's main thread except UpdateDeviceInfo, which a device
/// calls on the driver's thread while it handles a driver reset. The driver table is guarded by
/// the table mutex, which no operation holding it takes again.
class AsioAudioDeviceClass : public AudioDeviceClass {
public:
    static constexpr unsigned long kClassID = AsioAudioDevice::kClassID;  // 'asio', shared with its devices

    AsioAudioDeviceClass();
    ~AsioAudioDeviceClass() override;

    unsigned long GetClassID() override;
    zelcore::utility::String GetClassName() override;
    void GetDeviceInfoMap(DeviceInfoMap& devices, InputOutputType filter) override;
    bool IsDefaultClass() override;
    zelcore::utility::String GetDefaultDeviceName(bool isInput) override;
    zelcore::utility::String GetDefaultDeviceUID(bool isInput) override;
    zelcore::utility::String GetPreferredDeviceName(bool isInput) override;
    zelcore::utility::String GetPreferredDeviceUID(bool isInput) override;
    bool GetDeviceInfo(const zelcore::utility::String& uid, DeviceInfo& info) override;
    ErrorCode GetDeviceSampleRate(const zelcore::utility::String& uid, float& rate) override;
    bool HasControlPanel() override;
    void ShowControlPanel() override;
    std::vector<float> GetSupportedSampleRates(const zelcore::utility::String& uid) override;
    zelcore::utility::String GetIOSettings() override;
    ErrorCode SetIOSettings(const zelcore::utility::String& settings) override;
    ErrorCode LoadDefaultDevice() override;
    bool HandleDeviceListChange() override;
    void RebuildDeviceList() override;
    AudioDevicePtr CreateDeviceInstance(const CreateDeviceData& data) override;

    /// A driver reset's new rate and block size for the entry with this UID (letter case
    /// ignored); a rate that is not positive or a size below 1 is not taken. The driver's
    /// thread; takes the table mutex, never rescans.
    void UpdateDeviceInfo(const zelcore::utility::String& uid, float rate, std::int32_t blockSize);

    // ---- Read-only views, for diagnostics and tests ------------------------------------------
    const AsioAudioDeviceClassPrefs& GetPrefs() const { return *mPrefs; }  // main thread
    bool HasInputs() const { return mHasInputs; }
    bool HasOutputs() const { return mHasOutputs; }
    /// A copy of the driver table. Takes the table mutex.
    std::map<std::int32_t, AsioDeviceInfo> GetDriverTableCopy();

private:
    using DriverTable = std::map<std::int32_t, AsioDeviceInfo>;

    /// The driver that the latest device was made for, shared with that device's driver-changed
    /// function: it expires when the device goes.
    struct DeviceDriver {
        zelcore::utility::String uid;
        std::uint64_t load = 0;  // the loader's load number the device was made under
    };

    /// Rescans first when the list-empty flag is set (every table reader does).
    void RescanIfEmpty();
    /// The first entry whose UID equals `uid` without regard to letter case; null when none.
    /// Table mutex held.
    AsioDeviceInfo* FindEntry(const zelcore::utility::String& uid);
    /// Whether a device made for another driver than `uid` is alive with its driver still loaded
    /// for it. Table mutex held.
    bool IsAnotherDriverInUse(const zelcore::utility::String& uid) const;
    /// Stops the current driver and releases it.
    void ReleaseCurrentDriver();
    /// Loads the entry's driver and reads its values into `entry`; false when the driver cannot
    /// be loaded or initialized or answers what no driver may. Table mutex held.
    bool LoadAndProbe(AsioDeviceInfo& entry);
    /// The defaults that GetIOSettings falls back on when no device of this class is current.
    void ResetPrefsToDefaults();

    bool mListEmpty = true;
    std::unique_ptr<AsioAudioDeviceClassPrefs> mPrefs;
    DriverTable mDriverTable;  // guarded by mTableMutex
    bool mHasInputs = false;
    bool mHasOutputs = false;
    std::unique_ptr<AsioDrivers> mDrivers;
    std::weak_ptr<DeviceDriver> mDeviceDriver;  // guarded by mTableMutex
    boost::mutex mTableMutex;
};

/// The ASIO output sub-device of the current device when that is a stacked device; null
/// otherwise, also when the current device is a plain ASIO device. Main thread.
boost::intrusive_ptr<AsioAudioDevice> GetCurrentAsioDevice();

}  // namespace zelaudiodevice
