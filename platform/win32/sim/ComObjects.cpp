// COM itself: per-thread initialization, the class table behind CoCreateInstance, task memory
// and property values, class ids from their text, and the counts of what is alive.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "Com.h"
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

/// How COM stands on one thread: the number of successful initializations not yet undone, and
/// the threading model of the first.
struct ComThreadState {
    unsigned initializations = 0;
    bool multithreaded = false;
};
// Each thread has its own copy, so no lock guards it, and initializing COM on one thread does
// nothing for another.
thread_local ComThreadState tCom;

struct ClassTable {
    std::mutex lock;
    // Each class id appears once at most, because RegisterComClass replaces the maker of an id it
    // already finds.
    std::vector<std::pair<CLSID, ComClassMaker>> classes;  // guarded by lock
};

ClassTable& Classes()
{
    // Never destroyed: threads still running at exit may create objects.
    static ClassTable* table = new ClassTable;
    return *table;
}

/// Task memory is counted, so that a test sees a string or a blob that was never freed.
std::atomic<std::size_t> gTaskBlocks{0};

// The bit is set for the apartment model and clear for the multithreaded one. Other COINIT flags
// play no part in the comparison of models.
constexpr DWORD kThreadingModelMask = COINIT_APARTMENTTHREADED;

}  // namespace

// The count is handed out by reference, so whoever creates or destroys an object changes it
// directly. Like the class table, it is never destroyed and stays usable during exit.
std::atomic<std::size_t>& LiveComObjects()
{
    static std::atomic<std::size_t>* live = new std::atomic<std::size_t>(0);
    return *live;
}

void RegisterComClass(const CLSID& classId, ComClassMaker maker)
{
    ClassTable& table = Classes();
    std::lock_guard guard(table.lock);
    for (auto& [id, existing] : table.classes) {
        if (id == classId) {
            // The last registration wins; objects already made are not touched.
            existing = std::move(maker);
            return;
        }
    }
    table.classes.emplace_back(classId, std::move(maker));
}

void UnregisterComClass(const CLSID& classId)
{
    ClassTable& table = Classes();
    std::lock_guard guard(table.lock);
    std::erase_if(table.classes, [&](const auto& entry) { return entry.first == classId; });
}

void RegisterComClassForTest(const CLSID& classId, std::function<HRESULT(REFIID, void**)> maker)
{
    RegisterComClass(classId, std::move(maker));
}

// Removes the id altogether. A maker that the test's registration replaced does not come back.
void UnregisterComClassForTest(const CLSID& classId)
{
    UnregisterComClass(classId);
}

bool IsComInitializedHere()
{
    return tCom.initializations > 0;
}

// Adds one initialization without a call site, so it is neither counted as a call nor open to an
// injected fault. A thread that is already initialized keeps its model.
void InitializeComOnMachineThread()
{
    if (tCom.initializations++ == 0)
        tCom.multithreaded = true;
}

// The caller owns the copy and releases it with CoTaskMemFree. The result is null when the
// allocation fails, injected faults included.
LPWSTR CoTaskMemText(const std::u16string& text)
{
    // One unit more than the text, for the terminator: "abc" takes four.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy != nullptr)
        std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

void CountOpenComMemory(OpenCounts& counts)
{
    counts.comMemory = gTaskBlocks.load();
}

void CountOpenCom(OpenCounts& counts)
{
    counts.comObjects = LiveComObjects().load();
    CountOpenComMemory(counts);
    CountOpenNotifications(counts);
    CountOpenModules(counts);
    CountOpenRegistry(counts);
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

namespace {

HRESULT InitializeCom(CallSite& call, LPVOID reserved, DWORD coInit)
{
    // A fault is taken before the thread's state changes, so a failed call needs no matching
    // CoUninitialize.
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    if (reserved != nullptr)
        return E_INVALIDARG;
    const bool multithreaded = (coInit & kThreadingModelMask) == 0;
    if (tCom.initializations > 0) {
        // The count stays as it was, so this failure must not be matched by CoUninitialize, while
        // S_FALSE below must be.
        if (tCom.multithreaded != multithreaded)
            return RPC_E_CHANGED_MODE;
        ++tCom.initializations;
        return S_FALSE;
    }
    tCom.initializations = 1;
    // The model of an earlier, fully undone initialization may still be stored here; the first new
    // one overwrites it.
    tCom.multithreaded = multithreaded;
    return S_OK;
}

}  // namespace

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    static CallSite& call = CallSite::Named("CoInitializeEx");
    return InitializeCom(call, reserved, coInit);
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID reserved)
{
    static CallSite& call = CallSite::Named("CoInitialize");
    return InitializeCom(call, reserved, COINIT_APARTMENTTHREADED);
}

void STDAPICALLTYPE CoUninitialize()
{
    static CallSite& call = CallSite::Named("CoUninitialize");
    call.Count();
    // A surplus call is ignored; without the test the unsigned count would wrap and the thread
    // would pass for initialized.
    if (tCom.initializations > 0)
        --tCom.initializations;
}

HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object)
{
    static CallSite& call = CallSite::Named("CoCreateInstance");
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    if (!IsComInitializedHere())
        return CO_E_NOTINITIALIZED;
    // Every class of the machine is an in-process server without aggregation.
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    // The maker is copied under the lock and called after its release. It may therefore create or
    // register other classes without deadlocking on this non-recursive mutex, and an
    // unregistration on another thread cannot destroy it while it runs.
    ComClassMaker maker;
    {
        ClassTable& table = Classes();
        std::lock_guard guard(table.lock);
        for (const auto& [id, registered] : table.classes)
            if (id == classId)
                maker = registered;
    }
    // Empty when the id is unknown, and also when an empty maker was registered; calling it would
    // throw.
    if (!maker)
        return REGDB_E_CLASSNOTREG;
    return maker(iid, object);
}

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T bytes)
{
    static CallSite& call = CallSite::Named("CoTaskMemAlloc");
    if (call.TakeFault())
        return nullptr;
    // Like Windows, a request of 0 bytes gives a valid block.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    // Only a block really handed out is counted, to balance the decrement in CoTaskMemFree.
    if (block != nullptr)
        gTaskBlocks.fetch_add(1);
    return block;
}

void STDAPICALLTYPE CoTaskMemFree(LPVOID block)
{
    static CallSite& call = CallSite::Named("CoTaskMemFree");
    call.Count();
    if (block == nullptr)
        return;
    // The block must come from CoTaskMemAlloc, or the count no longer matches what is alive.
    gTaskBlocks.fetch_sub(1);
    std::free(block);
}

HRESULT STDAPICALLTYPE PropVariantClear(PROPVARIANT* value)
{
    static CallSite& call = CallSite::Named("PropVariantClear");
    call.Count();
    if (value == nullptr)
        return S_OK;
    // Each type listed keeps its data in one task block. Freeing it goes through CoTaskMemFree,
    // which also adds to that function's own call count.
    switch (value->vt) {
    case VT_LPWSTR:
        CoTaskMemFree(value->pwszVal);
        break;
    case VT_LPSTR:
        CoTaskMemFree(value->pszVal);
        break;
    case VT_BLOB:
        CoTaskMemFree(value->blob.pBlobData);
        break;
    case VT_CLSID:
        CoTaskMemFree(value->puuid);
        break;
    default:
        break;
    }
    // Resets the type to VT_EMPTY and drops the freed pointer, so clearing the same value twice
    // frees nothing the second time.
    PropVariantInit(value);
    return S_OK;
}

HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR text, LPCLSID classId)
{
    static CallSite& call = CallSite::Named("CLSIDFromString");
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    if (classId == nullptr)
        return E_INVALIDARG;
    if (text == nullptr) {
        *classId = GUID_NULL;
        return S_OK;
    }
    // Unlike the machine's other GUID texts, a class id needs its braces.
    const std::u16string_view view(text);
    // The empty test comes first because front and back need at least one character. A lone "{"
    // fails on its last character.
    if (view.empty() || view.front() != u'{' || view.back() != u'}')
        return CO_E_CLASSSTRING;
    // The braces go to the parser with the rest. On a malformed text the caller's id keeps its old
    // value.
    const std::optional<GUID> parsed = ParseGuid(view);
    if (!parsed.has_value())
        return CO_E_CLASSSTRING;
    *classId = *parsed;
    return S_OK;
}
