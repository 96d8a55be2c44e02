#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>
#include <boost/signals2/connection.hpp>

#include "zelaudiodevice/Export.h"
#include "zelcore/RefCountedObject.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// What a message is about.
enum MessageType : std::int32_t {
    kGroupChange = 0,        // a group of configuration changes (closes at begin, reopens at end)
    kDeviceListChanged = 1,  // a class's device list changed; until 2000 ms after the last report
    kDeviceDied = 2,         // a sub-device stopped working and was replaced by a null device
    kNewDeviceSelected = 3,  // a device is being selected or restarted
    kDeviceSampleRateChanged = 4,
    kDeviceIOBlockSizeChanged = 5,
    kDeviceClockSourceChanged = 6,
    kDeviceChannelConfigChanged = 7,  // the device's channels or the channel maps changed
    kDeviceNameChanged = 8,           // the text carries the new name
    kDeviceChanged = 9,               // a class reported a change of one device
    kDeviceClassLatencyChanged = 10,
    kDeviceDropout = 11,        // dropouts happened in the last dropout window
    kDeviceStringMessage = 12,  // a class passes a text to the host
};

/// Begin and end bracket a change; changes report results inside. Scopes nest.
enum MessageWhat : std::int32_t {
    kBeginMessage = 1,          // data 0
    kProcessChangeMessage = 2,  // data and text of the sender
    kEndMessage = 3,            // data 1 when the scope signalled success, else 0
};

/// A message scope: construction sends begin, SignalSuccess sends a change, destruction sends
/// end. Main thread, between Initialize and Shutdown (a contract failure otherwise).
class ZELAUDIODEVICE_API ScSignalBeginEnd : public zelcore::utility::RefCountedObject, private boost::noncopyable {
public:
    explicit ScSignalBeginEnd(MessageType type);
    ~ScSignalBeginEnd() override;
    void SignalSuccess(long value, zelcore::utility::String text);

private:
    MessageType mType;
    bool mSucceeded = false;
    std::int32_t mValue = 0;
    zelcore::utility::String mText;
};

/// The host derives from this to hear messages: they arrive synchronously on the main thread, in
/// the order receivers were constructed. Construct between Initialize and Shutdown (a contract
/// failure otherwise); a receiver that outlives the manager hears nothing more.
class ZELAUDIODEVICE_API AudioDeviceMessageReceiver {
public:
    AudioDeviceMessageReceiver();
    explicit AudioDeviceMessageReceiver(bool listen);
    virtual ~AudioDeviceMessageReceiver();
    AudioDeviceMessageReceiver(const AudioDeviceMessageReceiver&) = delete;
    AudioDeviceMessageReceiver& operator=(const AudioDeviceMessageReceiver&) = delete;

protected:
    /// `outermost`: the begin that opened, or the end that closed, the outermost scope heard.
    virtual void OnAudioIOBeginMessage(bool outermost, MessageType type, long data, zelcore::utility::String text);
    virtual void OnAudioIOEndMessage(bool outermost, MessageType type, long data, zelcore::utility::String text);
    virtual void OnAudioIOProcessChange(MessageType type, long data, zelcore::utility::String text);

    /// Whether a change of `type` was heard since the outermost begin.
    bool HasChanged(MessageType type) const;
    bool IsListening() const;
    void StartListening();
    void StopListening();
    MessageType GetOutermostType() const { return mOutermostType; }

private:
    void HandleAudioIOMessage(MessageWhat what, MessageType type, long data, zelcore::utility::String text);

    boost::signals2::scoped_connection mConnection;
    std::int32_t mNesting = 0;
    MessageType mOutermostType = kGroupChange;
    std::uint32_t mChangedMask = 0;
    bool mListening;
};

}  // namespace zelaudiodevice
