// The installed-driver list: one subkey of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO per driver.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "zelasio/AsioHost.h"

namespace {

// The longest key name the registry holds, and its terminator.
constexpr DWORD kKeyNameRoom = 256;
// A value may change between asking for its size and reading it; so many tries are enough.
constexpr int kValueReadTries = 3;

/// Closes a registry key when it goes.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle()
    {
        if (mKey != nullptr)
            RegCloseKey(mKey);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    HKEY* Receive() { return &mKey; }
    HKEY Get() const { return mKey; }

private:
    HKEY mKey = nullptr;
};

/// A text value of the key, up to its first terminator; nullopt when it is absent, not text or
/// unreadable. A stored text need not end in a terminator.
std::optional<std::string> ReadText(HKEY key, const char* name)
{
    for (int attempt = 0; attempt < kValueReadTries; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        if (type != REG_SZ)
            return std::nullopt;
        std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            return std::nullopt;
        text[std::min<std::size_t>(size, text.size() - 1)] = '\0';
        return std::string(text.data());
    }
    return std::nullopt;
}

/// The class id of a text in braces.
std::optional<CLSID> ParseClsid(const std::string& text)
{
    // The text is 8-bit: a class id is plain ASCII, and any other byte fails to parse anyway.
    std::basic_string<WCHAR> wide;
    wide.reserve(text.size());
    for (const char c : text)
        wide += static_cast<WCHAR>(static_cast<unsigned char>(c));
    CLSID clsid{};
    if (wide.empty() || FAILED(CLSIDFromString(wide.c_str(), &clsid)))
        return std::nullopt;
    return clsid;
}

}  // namespace

AsioDriverList::AsioDriverList()
{
    KeyHandle drivers;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, zelasio::kAsioDriversKey, 0, KEY_READ, drivers.Receive()) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char name[kKeyNameRoom] = {};
        DWORD length = kKeyNameRoom;
        const LSTATUS status = RegEnumKeyExA(drivers.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        // A name too long for any registry key cannot be opened by it either.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        Entry entry;
        entry.name.assign(name, std::min<DWORD>(length, kKeyNameRoom - 1));
        KeyHandle driver;
        if (RegOpenKeyExA(drivers.Get(), entry.name.c_str(), 0, KEY_READ, driver.Receive()) == ERROR_SUCCESS) {
            const std::optional<std::string> clsid = ReadText(driver.Get(), "CLSID");
            if (const std::optional<CLSID> parsed = clsid ? ParseClsid(*clsid) : std::nullopt) {
                entry.clsid = *parsed;
                entry.hasClsid = true;
            }
        }
        mEntries.push_back(std::move(entry));
    }
}

AsioDriverList::~AsioDriverList() = default;

std::int32_t AsioDriverList::GetDriverCount() const
{
    return static_cast<std::int32_t>(mEntries.size());
}

std::int32_t AsioDriverList::GetDriverName(std::int32_t index, char* name, std::int32_t size) const
{
    if (index < 0 || index >= GetDriverCount() || name == nullptr || size < 1)
        return -1;
    const std::string& listed = mEntries[static_cast<std::size_t>(index)].name;
    const std::size_t copied = std::min(listed.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(name, listed.data(), copied);
    name[copied] = '\0';
    return 0;
}

std::int32_t AsioDriverList::GetDriverClsid(std::int32_t index, CLSID* clsid) const
{
    if (index < 0 || index >= GetDriverCount() || clsid == nullptr)
        return -1;
    const Entry& entry = mEntries[static_cast<std::size_t>(index)];
    if (!entry.hasClsid)
        return -1;
    *clsid = entry.clsid;
    return 0;
}
