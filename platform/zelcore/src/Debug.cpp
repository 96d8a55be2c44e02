#include "zelcore/Debug.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zelwin32/Win32.h"

namespace zelcore::debug {
namespace {

constexpr const char* kTraceVariable = "ZEL_TRACE";
constexpr const char* kContractBreakVariable = "ZEL_CONTRACT_BREAK";
constexpr std::string_view kEveryCategory = "*";
constexpr int kEveryLevel = INT_MAX;
constexpr char kEntrySeparator = ',';
constexpr char kLevelSeparator = ':';

// Every write to standard error of this library takes this lock, so that lines of different
// threads never interleave.
std::mutex& OutputMutex()
{
    static std::mutex mutex;
    return mutex;
}

void WriteLine(std::string_view text)
{
    std::lock_guard lock(OutputMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

struct TraceEntry {
    std::string category;
    int level;
};

// Parses "category:level,other:level"; an entry without a level means every level, and an
// entry whose level is no number is ignored.
std::vector<TraceEntry> ParseTraceChoice(std::string_view choice)
{
    std::vector<TraceEntry> entries;
    while (!choice.empty()) {
        const std::size_t comma = choice.find(kEntrySeparator);
        const std::string_view entry = choice.substr(0, comma);
        choice = comma == std::string_view::npos ? std::string_view() : choice.substr(comma + 1);

        const std::size_t colon = entry.find(kLevelSeparator);
        const std::string_view category = TrimBlanks(entry.substr(0, colon));
        if (category.empty())
            continue;
        int level = kEveryLevel;
        if (colon != std::string_view::npos) {
            const std::string_view levelText = TrimBlanks(entry.substr(colon + 1));
            if (!levelText.empty()) {
                const auto [end, error] = std::from_chars(levelText.data(), levelText.data() + levelText.size(), level);
                if (error != std::errc() || end != levelText.data() + levelText.size())
                    continue;
            }
        }
        entries.push_back({std::string(category), level});
    }
    return entries;
}

// The chosen categories. The environment is read when the settings are first needed.
class TraceSettings {
public:
    TraceSettings()
    {
        if (const char* choice = std::getenv(kTraceVariable))
            Set(choice);
    }

    void Set(std::string_view choice)
    {
        std::vector<TraceEntry> entries = ParseTraceChoice(choice);
        std::lock_guard lock(mMutex);
        mEntries = std::move(entries);
        mAnyOn.store(!mEntries.empty(), std::memory_order_release);
        mChangeCount.fetch_add(1, std::memory_order_acq_rel);
    }

    std::uint32_t ChangeCount() const noexcept { return mChangeCount.load(std::memory_order_acquire); }

    bool Enabled(std::string_view category, int level, bool useDefault) const
    {
        // Tracing is off almost always; that answer takes no lock.
        if (!mAnyOn.load(std::memory_order_acquire))
            return false;
        std::lock_guard lock(mMutex);
        const TraceEntry* fallback = nullptr;
        for (const TraceEntry& entry : mEntries) {
            if (entry.category == category)
                return entry.level >= level;
            if (entry.category == kEveryCategory)
                fallback = &entry;
        }
        return useDefault && fallback != nullptr && fallback->level >= level;
    }

private:
    mutable std::mutex mMutex;
    std::vector<TraceEntry> mEntries;  // guarded by mMutex
    std::atomic<bool> mAnyOn{false};
    std::atomic<std::uint32_t> mChangeCount{0};
};

TraceSettings& Settings()
{
    static TraceSettings settings;
    return settings;
}

}  // namespace

bool BreakAfterContractDialog(const char* expression, const char* file, int line)
{
    std::string message = "Contract violation: ";
    message += expression != nullptr ? expression : "(no expression)";
    message += " at ";
    message += file != nullptr ? file : "(no file)";
    message += ':';
    message += std::to_string(line);
    message += '\n';
    WriteLine(message);
    const char* breakRequested = std::getenv(kContractBreakVariable);
    return breakRequested != nullptr && *breakRequested != '\0' && IsDebuggerAttached();
}

bool IsDebuggerAttached()
{
    return IsDebuggerPresent() != FALSE;
}

void BreakIntoDebugger()
{
    DebugBreak();
}

void SetTraceCategories(std::string_view choice)
{
    Settings().Set(choice);
}

std::uint32_t TraceChangeCount()
{
    return Settings().ChangeCount();
}

bool TraceEnabled(std::string_view category, int level, bool useDefault)
{
    return Settings().Enabled(category, level, useDefault);
}

void Trace(std::string_view utf8Line)
{
    WriteLine(utf8Line);
}

}  // namespace zelcore::debug
