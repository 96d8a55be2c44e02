#pragma once

// What the manager's tests share: a receiver that writes down what it hears, a fixture with a
// scripted machine and an initialized library, and a pump of the main thread's event loop.

#include <chrono>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <gtest/gtest.h>

#include "ScriptedDevice.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/Messages.h"
#include "zelcore/Threads.h"

namespace zelaudiodevice::test {

/// The short name of a message type in the transcripts of RecordingReceiver.
inline const char* ShortTypeName(MessageType type)
{
    static const char* const kNames[] = {"group",    "list", "died",    "select",  "rate",    "block", "clock",
                                         "channels", "name", "changed", "latency", "dropout", "string"};
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(kNames) ? kNames[index] : "other";
}

/// Writes down every message it hears, one line each: "begin group", "change rate 48000",
/// "end rate 1", with the text in quotes when there is one. onBegin and onEnd see whether a
/// begin or end was outermost.
class RecordingReceiver : public AudioDeviceMessageReceiver {
public:
    explicit RecordingReceiver(bool listen = true) : AudioDeviceMessageReceiver(listen) {}

    std::vector<std::string> lines;
    boost::function<void(bool outermost, MessageType type)> onEnd;    // called from the end handler
    boost::function<void(bool outermost, MessageType type)> onBegin;  // called from the begin handler

    /// The lines joined by "; ".
    std::string Transcript() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += (text.empty() ? "" : "; ") + line;
        return text;
    }
    void Clear() { lines.clear(); }
    bool Heard(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    using AudioDeviceMessageReceiver::HasChanged;
    using AudioDeviceMessageReceiver::IsListening;
    using AudioDeviceMessageReceiver::StartListening;
    using AudioDeviceMessageReceiver::StopListening;

protected:
    void OnAudioIOBeginMessage(bool outermost, MessageType type, long data, String text) override
    {
        lines.push_back(Line("begin", type, data, text, false));
        if (onBegin)
            onBegin(outermost, type);
    }
    void OnAudioIOEndMessage(bool outermost, MessageType type, long data, String text) override
    {
        lines.push_back(Line("end", type, data, text, true));
        if (onEnd)
            onEnd(outermost, type);
    }
    void OnAudioIOProcessChange(MessageType type, long data, String text) override
    {
        lines.push_back(Line("change", type, data, text, true));
    }

private:
    static std::string Line(const char* what, MessageType type, long data, const String& text, bool withData)
    {
        std::string line = std::string(what) + " " + ShortTypeName(type);
        if (withData)
            line += " " + std::to_string(data);
        else if (data != 0)
            line += " data " + std::to_string(data);
        if (!text.empty())
            line += " \"" + zelcore::utility::UTF16to8(text) + "\"";
        return line;
    }
};

/// Runs the main thread's event loop until `done` or the deadline; answers `done`.
inline bool PumpUntil(const boost::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    return zelcore::threads::RunEventLoopUntil(done, static_cast<std::uint32_t>(deadline.count()));
}

/// Runs what is queued for the main thread now.
inline void Pump()
{
    zelcore::threads::ProcessPendingEvents();
}

/// A scripted machine and an initialized library; shut down at the end.
class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() { Initialize(); }
    ~ManagerTest() override { Shutdown(); }

    AudioDevicePtr Current() const { return AudioDevicePtr(dynamic_cast<AudioDevice*>(GetCurrentDevice().get())); }

    ScriptedMachine mMachine;
};

}  // namespace zelaudiodevice::test
