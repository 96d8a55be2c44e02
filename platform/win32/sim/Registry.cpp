// The registry: one store of keys and values in memory, shared by the process, the handles that
// name its keys, and the Reg*A calls on them.
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Calls.h"
#include "Com.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

// Handle values step by four and are never used twice, so that a closed handle stays invalid.
// They lie apart from the machine's other handles, so that one is never taken for another.
constexpr std::uintptr_t kFirstKeyHandle = 0x3C000000;
constexpr std::uintptr_t kKeyHandleStep = 4;
constexpr std::size_t kRootCount = 4;  // HKEY_CLASSES_ROOT to HKEY_USERS

// Windows counts FILETIME in 100 ns units from 1601; the host's clock counts from 1970.
constexpr std::int64_t kFileTimeAtUnixEpoch = 116444736000000000;

// What a generic right gives on a key.
constexpr REGSAM kGenericAll = 0x10000000u;

/// A name as the registry compares it: ASCII letters upper-cased. Windows keeps a key's subkeys
/// sorted by this form, which is the order they enumerate in.
std::string Folded(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

FILETIME Now()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    const std::int64_t ticks =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count() +
        kFileTimeAtUnixEpoch;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

struct Value {
    std::string name;  // as written
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;       // as written
    Key* parent = nullptr;  // null for a root and for a deleted key
    bool deleted = false;   // taken out of the store; handles to it answer ERROR_KEY_DELETED
    FILETIME lastWrite{};
    std::map<std::string, std::shared_ptr<Key>> subkeys;  // by folded name
    std::map<std::string, Value> values;                  // by folded name; "" is the default value
};

struct OpenKey {
    std::shared_ptr<Key> key;
    REGSAM access = 0;
};

struct Store {
    std::mutex lock;
    // All guarded by lock.
    std::array<std::shared_ptr<Key>, kRootCount> roots;
    std::unordered_map<std::uintptr_t, OpenKey> handles;
    std::uintptr_t nextHandle = kFirstKeyHandle;

    Store()
    {
        for (std::shared_ptr<Key>& root : roots)
            root = std::make_shared<Key>();
    }
};

Store& TheStore()
{
    // Never destroyed: threads still running at exit may call the registry.
    static Store* store = new Store;
    return *store;
}

/// The root that a predefined key names; nullopt for any other handle.
std::optional<std::size_t> PredefinedRoot(HKEY handle)
{
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(handle) - reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT);
    return offset < kRootCount ? std::optional<std::size_t>(offset) : std::nullopt;
}

/// The key a handle names and what it may do there.
struct Target {
    std::shared_ptr<Key> key;
    REGSAM access = 0;
    bool predefined = false;
};

/// The key that `handle` names. Store lock held.
LSTATUS Resolve(Store& store, HKEY handle, Target& target)
{
    if (const std::optional<std::size_t> root = PredefinedRoot(handle)) {
        target = {store.roots[*root], KEY_ALL_ACCESS, true};
        return ERROR_SUCCESS;
    }
    const auto found = store.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == store.handles.end())
        return ERROR_INVALID_HANDLE;
    if (found->second.key->deleted)
        return ERROR_KEY_DELETED;
    target = {found->second.key, found->second.access, false};
    return ERROR_SUCCESS;
}

/// The parts of a subkey path; a null path has none.
LSTATUS SplitPath(LPCSTR path, std::vector<std::string_view>& parts)
{
    parts.clear();
    if (path == nullptr)
        return ERROR_SUCCESS;
    const std::string_view text(path);
    if (!text.empty() && text.front() == '\\')
        return ERROR_BAD_PATHNAME;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\\', begin), text.size());
        if (end > begin)
            parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return ERROR_SUCCESS;
}

/// The key at `parts` below `from`; null when one is missing. Store lock held.
std::shared_ptr<Key> Walk(std::shared_ptr<Key> from, const std::vector<std::string_view>& parts)
{
    for (const std::string_view part : parts) {
        const auto found = from->subkeys.find(Folded(part));
        if (found == from->subkeys.end())
            return nullptr;
        from = found->second;
    }
    return from;
}

/// The rights a handle is given: generic rights become the key's own, the view flags go.
REGSAM GrantedAccess(REGSAM asked)
{
    REGSAM granted = asked & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY | GENERIC_READ | GENERIC_WRITE | kGenericAll);
    if ((asked & GENERIC_READ) != 0)
        granted |= KEY_READ;
    if ((asked & GENERIC_WRITE) != 0)
        granted |= KEY_WRITE;
    if ((asked & kGenericAll) != 0)
        granted |= KEY_ALL_ACCESS;
    return granted;
}

HKEY AddHandle(Store& store, std::shared_ptr<Key> key, REGSAM access)
{
    const std::uintptr_t value = store.nextHandle;
    store.nextHandle += kKeyHandleStep;
    store.handles.emplace(value, OpenKey{std::move(key), GrantedAccess(access)});
    return reinterpret_cast<HKEY>(value);
}

bool Allows(const Target& target, REGSAM needed)
{
    return (target.access & needed) == needed;
}

/// Marks a key and everything below it deleted and lets go of its contents. Store lock held.
void MarkDeleted(Key& key)
{
    key.deleted = true;
    key.parent = nullptr;
    for (auto& [name, subkey] : key.subkeys)
        MarkDeleted(*subkey);
    key.subkeys.clear();
    key.values.clear();
}

/// Takes a key, and everything below it, out of the store. Store lock held.
void Detach(const std::shared_ptr<Key>& key)
{
    Key* parent = key->parent;
    parent->subkeys.erase(Folded(key->name));
    parent->lastWrite = Now();
    MarkDeleted(*key);
}

/// Runs `use(store, from)` with the store locked on the key that `handle` names; without
/// calling it, answers why the handle names no key.
template <class Use>
LSTATUS OnKey(HKEY handle, Use&& use)
{
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    Target from;
    if (const LSTATUS status = Resolve(store, handle, from); status != ERROR_SUCCESS)
        return status;
    return use(store, from);
}

}  // namespace

void CountOpenRegistry(OpenCounts& counts)
{
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    counts.registryKeys = store.handles.size();
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    static CallSite& call = CallSite::Named("RegOpenKeyExA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> parts;
    if (const LSTATUS status = SplitPath(subKey, parts); status != ERROR_SUCCESS)
        return status;
    return OnKey(key, [&](Store& store, const Target& from) -> LSTATUS {
        // A predefined key opened with no subkey is handed back itself, as on Windows.
        if (parts.empty() && from.predefined) {
            *result = key;
            return ERROR_SUCCESS;
        }
        std::shared_ptr<Key> found = Walk(from.key, parts);
        if (found == nullptr)
            return ERROR_FILE_NOT_FOUND;
        *result = AddHandle(store, std::move(found), access);
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, const LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition)
{
    static CallSite& call = CallSite::Named("RegCreateKeyExA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> parts;
    if (const LSTATUS status = SplitPath(subKey, parts); status != ERROR_SUCCESS)
        return status;
    return OnKey(key, [&](Store& store, const Target& from) -> LSTATUS {
        if (parts.empty() && from.predefined) {
            *result = key;
            if (disposition != nullptr)
                *disposition = REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        }
        // How far the path exists already; making the rest needs the right to make subkeys.
        std::shared_ptr<Key> current = from.key;
        std::size_t existing = 0;
        for (; existing < parts.size(); ++existing) {
            const auto found = current->subkeys.find(Folded(parts[existing]));
            if (found == current->subkeys.end())
                break;
            current = found->second;
        }
        const bool makesKeys = existing < parts.size();
        if (makesKeys && !Allows(from, KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        for (std::size_t part = existing; part < parts.size(); ++part) {
            auto made = std::make_shared<Key>();
            made->name = std::string(parts[part]);
            made->parent = current.get();
            made->lastWrite = Now();
            current->lastWrite = made->lastWrite;
            current->subkeys.emplace(Folded(parts[part]), made);
            current = std::move(made);
        }
        *result = AddHandle(store, std::move(current), access);
        if (disposition != nullptr)
            *disposition = makesKeys ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                             LPDWORD classLength, PFILETIME lastWriteTime)
{
    static CallSite& call = CallSite::Named("RegEnumKeyExA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (reserved != nullptr || name == nullptr || nameLength == nullptr ||
        (keyClass != nullptr && classLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    return OnKey(key, [&](Store&, const Target& from) -> LSTATUS {
        if (!Allows(from, KEY_ENUMERATE_SUB_KEYS))
            return ERROR_ACCESS_DENIED;
        if (index >= from.key->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        const Key& subkey = *std::next(from.key->subkeys.begin(), static_cast<std::ptrdiff_t>(index))->second;
        // The lengths count characters without the terminator, which needs room of its own.
        const std::size_t length = subkey.name.size();
        if (*nameLength <= length || (keyClass != nullptr && *classLength < 1))
            return ERROR_MORE_DATA;
        std::memcpy(name, subkey.name.c_str(), length + 1);
        *nameLength = static_cast<DWORD>(length);
        // The machine's keys have no class.
        if (keyClass != nullptr) {
            keyClass[0] = '\0';
            *classLength = 0;
        }
        if (lastWriteTime != nullptr)
            *lastWriteTime = subkey.lastWrite;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize)
{
    static CallSite& call = CallSite::Named("RegQueryValueExA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    return OnKey(key, [&](Store&, const Target& from) -> LSTATUS {
        if (!Allows(from, KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        const auto found = from.key->values.find(Folded(valueName == nullptr ? "" : valueName));
        if (found == from.key->values.end())
            return ERROR_FILE_NOT_FOUND;
        const Value& value = found->second;
        if (type != nullptr)
            *type = value.type;
        const auto size = static_cast<DWORD>(value.data.size());
        if (data != nullptr) {
            if (*dataSize < size) {
                *dataSize = size;
                return ERROR_MORE_DATA;
            }
            std::memcpy(data, value.data.data(), size);
        }
        if (dataSize != nullptr)
            *dataSize = size;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    static CallSite& call = CallSite::Named("RegSetValueExA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (data == nullptr && dataSize > 0)
        return ERROR_NOACCESS;
    return OnKey(key, [&](Store&, const Target& from) -> LSTATUS {
        if (!Allows(from, KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        const std::string name = valueName == nullptr ? std::string() : std::string(valueName);
        Value& value = from.key->values[Folded(name)];
        value.name = name;
        value.type = type;
        value.data.assign(data, data + dataSize);
        from.key->lastWrite = Now();
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    static CallSite& call = CallSite::Named("RegDeleteKeyA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (subKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts;
    if (const LSTATUS status = SplitPath(subKey, parts); status != ERROR_SUCCESS)
        return status;
    return OnKey(key, [&](Store&, const Target& from) -> LSTATUS {
        const std::shared_ptr<Key> target = Walk(from.key, parts);
        if (target == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // A root cannot go, nor a key that still has subkeys.
        if (target->parent == nullptr || !target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        Detach(target);
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    static CallSite& call = CallSite::Named("RegDeleteTreeA");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    std::vector<std::string_view> parts;
    if (const LSTATUS status = SplitPath(subKey, parts); status != ERROR_SUCCESS)
        return status;
    return OnKey(key, [&](Store&, const Target& from) -> LSTATUS {
        // Without a subkey the key itself stays and loses its subkeys and values, which its
        // handle must allow.
        if (subKey == nullptr) {
            if (!Allows(from, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE))
                return ERROR_ACCESS_DENIED;
            for (auto& [name, subkey] : from.key->subkeys)
                MarkDeleted(*subkey);
            from.key->subkeys.clear();
            from.key->values.clear();
            from.key->lastWrite = Now();
            return ERROR_SUCCESS;
        }
        const std::shared_ptr<Key> target = Walk(from.key, parts);
        if (target == nullptr)
            return ERROR_FILE_NOT_FOUND;
        if (target->parent == nullptr)
            return ERROR_ACCESS_DENIED;
        Detach(target);
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegCloseKey(HKEY key)
{
    static CallSite& call = CallSite::Named("RegCloseKey");
    if (const std::optional<DWORD> fault = call.TakeFault())
        return static_cast<LSTATUS>(*fault);
    if (PredefinedRoot(key).has_value())
        return ERROR_SUCCESS;
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    // A handle to a deleted key still closes.
    if (store.handles.erase(reinterpret_cast<std::uintptr_t>(key)) == 0)
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}
