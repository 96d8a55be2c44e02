#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace zelaudiodevice {

/// A trace category at one level. Whether it is on is asked of the core library again only when
/// the core library's trace-change counter has moved, so a line that is off costs a comparison.
/// Any thread.
class TraceCategory {
public:
    constexpr TraceCategory(const char* name, int level) noexcept : mName(name), mLevel(level) {}

    bool IsOn() const noexcept;
    /// Writes "<thread> <category> <level> " and the text, ended by "\r\n", as one UTF-8 line.
    void Write(const std::string& text) const;

private:
    const char* mName;
    int mLevel;
    mutable std::atomic<std::uint32_t> mSeenChangeCount{0};
    mutable std::atomic<bool> mKnown{false};
    mutable std::atomic<bool> mOn{false};
};

/// The library's categories.
extern TraceCategory kTraceLibrary;  // "zelaudiodevice", level 6
extern TraceCategory kTraceDropout;  // "Dropout", level 6
extern TraceCategory kTraceAsio;     // "AsioAudioDevice", level 5

}  // namespace zelaudiodevice

/// Traces a line built with <<, formatting it only when the category is on.
#define ZEL_TRACE(category, streamed)                                                                                  \
    do {                                                                                                               \
        if ((category).IsOn()) {                                                                                       \
            std::ostringstream zelTraceText_;                                                                          \
            zelTraceText_ << streamed;                                                                                 \
            (category).Write(zelTraceText_.str());                                                                     \
        }                                                                                                              \
    } while (false)
