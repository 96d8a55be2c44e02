// The machine's one instance, its handle table, its open counts and the text conversions.
#include "Machine.h"

#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

// Handle values step by four as on Windows and are never used twice, so that a closed handle
// stays invalid instead of naming a later object.
constexpr std::uintptr_t kHandleStep = 4;

}  // namespace

Machine& Machine::Get()
{
    // Initialisation of a function-local static runs once even when threads race here, so the
    // first callers all get the same instance.
    static Machine* machine = new Machine;
    return *machine;
}

// Takes no lock itself, so the caller must hold the machine lock. The first handle is 0x100, the
// next 0x104.
HANDLE Machine::AddHandle(std::shared_ptr<KernelObject> object)
{
    const std::uintptr_t value = nextHandle;
    nextHandle += kHandleStep;
    handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The returned reference keeps the object alive even if its handle is closed afterwards. The
// pseudo handles -1 and -2 are not multiples of four, so they give null.
std::shared_ptr<KernelObject> Machine::FindHandle(HANDLE handle) const
{
    const auto found = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == handles.end() ? nullptr : found->second;
}

// Fixes the end as a point in time, so that repeated wake-ups in BlockUntil do not lengthen the
// wait. With 0 milliseconds BlockUntil still tests its condition once before it gives up.
Deadline Deadline::After(DWORD milliseconds)
{
    Deadline deadline;
    if (milliseconds != INFINITE) {
        deadline.infinite = false;
        deadline.at = Clock::now() + std::chrono::milliseconds(milliseconds);
    }
    return deadline;
}

OpenCounts CountOpen()
{
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    OpenCounts counts;
    counts.handles = machine.handles.size();
    counts.threads = machine.liveThreads;
    counts.windows = machine.windows.size();
    counts.blocked = machine.blocked;
    // The two calls below require the lock to be free, so their figures may be slightly later than
    // those above.
    lock.unlock();
    CountOpenSound(counts);
    CountOpenCom(counts);
    return counts;
}

std::string ToUtf8(const char16_t* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (const char16_t* unit = text; *unit != 0; ++unit) {
        char32_t code = *unit;
        const bool high = code >= 0xD800 && code <= 0xDBFF;
        // A high surrogate is not the terminator, so unit[1] is at worst the closing zero, which
        // fails the range test.
        if (high && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0
            // 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (unit[1] - 0xDC00);
            ++unit;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // A lone D800 also lands here and becomes ED A0 80, which strict UTF-8 decoders
            // reject.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::u16string ToU16(const WCHAR* text)
{
    // Constructing a string from a null pointer is undefined, so null becomes empty text.
    return text == nullptr ? std::u16string() : std::u16string(text);
}

}  // namespace zelwin32::sim
