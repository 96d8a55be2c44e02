#pragma once

#include <cstdint>
#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>

#include "zelaudiodevice/AudioDeviceStream.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/ErrorCode.h"
#include "zelaudiodevice/Export.h"
#include "zelcore/RefCountedObject.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// The host's I/O callback: (tick, priming, process). Called on the device's audio thread while
/// the device lock is held, once or more per hardware block.
/// - tick: the back end's time stamp for this block in ticks of the core library's
///   high-precision clock (0 in the MME output's priming call; for ASIO the driver's sample
///   position converted to ticks).
/// - priming: the device is not running yet (the MME output fills its buffers before starting).
/// - process: true when the callback is to move audio (read the input streams, write the output
///   streams); false for the single call made when no transfer was due.
/// The callback must not create, destroy or reconfigure streams, nor block.
using IOCallback = boost::function<void(std::uint64_t tick, bool priming, bool process)>;

/// The current device as the host sees it (GetCurrentDevice). Reference counted; hold it in a
/// boost::intrusive_ptr. Unless said otherwise, every operation belongs to the host's main
/// thread. After every device change the host makes its streams again and reinstalls its
/// callback on the new current device: the library never moves them.
class ZELAUDIODEVICE_API AudioDeviceAccessor : public zelcore::utility::RefCountedObject, private boost::noncopyable {
public:
    AudioDeviceAccessor();

    /// The four-character code of the device's class ('mme ', 'asio', 'null', 'mult').
    virtual unsigned long GetClassID() = 0;
    /// The class that serves one direction (a stacked device answers its sub-device class).
    virtual unsigned long GetClassIDForDirection(bool isInput) = 0;
    virtual zelcore::utility::String GetDeviceName(bool isInput) = 0;
    virtual zelcore::utility::String GetDeviceUID(bool isInput) = 0;
    virtual long GetNumChannels(bool isInput) = 0;
    /// Fills and answers `names`: one name per channel of the direction.
    virtual std::vector<zelcore::utility::String>& GetChannelNames(bool isInput,
                                                                   std::vector<zelcore::utility::String>& names) = 0;
    virtual float GetSampleRate() = 0;
    virtual bool IsSampleRateConsistent() = 0;
    /// The highest callback load (block time used / block time) since the last question; any thread.
    virtual double GetPeakLoad() = 0;
    virtual bool IsWorking() = 0;
    /// Any thread.
    virtual bool IsRunning() = 0;
    virtual bool HasResamplingStreams() = 0;
    /// Frames.
    virtual long GetLatency(bool isInput) = 0;
    virtual long GetIOBlockSize() = 0;
    virtual std::vector<long> GetSupportedIOBlockSizes() = 0;
    virtual std::vector<float> GetSupportedSampleRates() = 0;
    virtual void SetSupportedSampleRates(const std::vector<float>& rates) = 0;
    virtual void GetIOBlockSizeRange(long& minFrames, long& maxFrames) = 0;
    virtual void SetIOBlockSizeRange(long minFrames, long maxFrames) = 0;
    virtual zelcore::utility::String GetMasterDeviceUID() = 0;
    virtual bool IsInputMaster() = 0;
    virtual long GetClockSource(bool isInput) = 0;
    virtual zelcore::utility::String GetClockSourceName(long index, bool isInput) = 0;
    virtual bool HasClockSourceChoice(bool isInput) = 0;
    virtual void UpdateClockSources(bool isInput) = 0;
    virtual IOCallback GetIOCallback() = 0;
    /// Installs the callback (an empty one stops all calls) and answers the previous one. Waits
    /// at most for the block in progress.
    virtual IOCallback SetIOCallback(const IOCallback& callback) = 0;
    /// Seconds between the last block that `tick` saw and the latest one; `tick` is set to the
    /// latest. 0 when either is unknown.
    virtual double GetElapsedSeconds(std::uint64_t& tick) = 0;
    /// A stream over the mapped device channels at the host's rate `clientRate` (0: the
    /// device's rate). Null when a host channel is unrouted, names a channel the device lacks, or
    /// the device has no channels in that direction; also when `clientRate` is negative, not
    /// finite, or so far from the device's rate that one block cannot be converted.
    virtual boost::intrusive_ptr<AudioDeviceStream> CreateStream(bool isInput, const ChannelMap& map,
                                                                 float clientRate) = 0;
    /// Detaches a stream of this device; it reads nothing and writes nowhere afterwards. A
    /// stream the device does not hold is ignored.
    virtual void DestroyStream(const boost::intrusive_ptr<AudioDeviceStream>& stream) = 0;
    virtual void DestroyAllStreams() = 0;
    /// Empties the stream's rings.
    virtual void ResetStream(boost::intrusive_ptr<AudioDeviceStream> stream) = 0;
    virtual void ResetOutputStreams() = 0;
    /// The block size that the host should use for a stream at `clientRate`.
    virtual long GetClientBlockSize(float clientRate) = 0;
    virtual bool HardwareSettingsChanged() = 0;
    virtual ErrorCode StartInput() = 0;
    virtual ErrorCode StartOutput() = 0;
    virtual ErrorCode Stop() = 0;
    virtual bool IsOutputAutoStart() = 0;
    virtual bool IsSameDeviceForInputAndOutput() = 0;

protected:
    ~AudioDeviceAccessor() override;
};

using AudioDeviceAccessorPtr = boost::intrusive_ptr<AudioDeviceAccessor>;

}  // namespace zelaudiodevice
