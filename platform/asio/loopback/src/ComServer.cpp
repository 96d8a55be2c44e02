// zelasioloopback.dll as an in-process COM server: its class factory, the entry points that COM
// and regsvr32 call, and the class's keys under HKEY_CLASSES_ROOT.
#include <atomic>
#include <new>
#include <string>

#include "LoopbackDriver.h"

namespace zelasio::loopback {

namespace {

using detail::RegistryKey;

constexpr HRESULT kSelfRegistrationFailed = static_cast<HRESULT>(0x80040201u);  // SELFREG_E_CLASS
constexpr DWORD kLongPath = 32768;

std::atomic<LONG> gObjects{0};  // drivers and class factories alive
std::atomic<LONG> gLocks{0};    // IClassFactory::LockServer

std::wstring ModulePath()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &module))
        return {};
    std::wstring path(kLongPath, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), kLongPath);
    if (length == 0 || length >= kLongPath)
        return {};
    path.resize(length);
    return path;
}

bool SetText(HKEY key, const wchar_t* value, const std::wstring& text)
{
    return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ClassKey(const CLSID& clsid)
{
    return "CLSID\\" + detail::ClsidText(clsid);
}

class ClassFactory final : private IClassFactory {
public:
    explicit ClassFactory(const CLSID& clsid) : mClsid(clsid) { ++gObjects; }
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return mRefs.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = mRefs.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object != nullptr)
            *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return detail::CreateDriver(mClsid, iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        gLocks += lock ? 1 : -1;
        return S_OK;
    }

private:
    ~ClassFactory() { --gObjects; }

    const CLSID mClsid;
    std::atomic<ULONG> mRefs{1};
};

}  // namespace

namespace detail {

bool RegisterDriverClass(const std::string& name, const CLSID& clsid)
{
    const std::wstring path = ModulePath();
    if (path.empty())
        return false;
    RegistryKey classKey;
    RegistryKey server;
    const std::string serverKey = ClassKey(clsid) + "\\InprocServer32";
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, classKey.Receive(), nullptr) != ERROR_SUCCESS ||
        RegCreateKeyExA(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, server.Receive(), nullptr) != ERROR_SUCCESS ||
        !SetText(classKey.Get(), nullptr, Widen(name)) || !SetText(server.Get(), nullptr, path) ||
        !SetText(server.Get(), L"ThreadingModel", L"Apartment")) {
        UnregisterDriverClass(clsid);
        return false;
    }
    return true;
}

void UnregisterDriverClass(const CLSID& clsid)
{
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
}

void DriverObjectMade()
{
    ++gObjects;
}

void DriverObjectDestroyed()
{
    --gObjects;
}

bool PlantedFaultFires(Operation, const char*)
{
    return false;
}

}  // namespace detail

}  // namespace zelasio::loopback

using namespace zelasio::loopback;

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (detail::FindHardwareOfClass(clsid) == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) ClassFactory(clsid);
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return gObjects.load() == 0 && gLocks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return Install(kLoopbackName, kLoopbackClsid) ? S_OK : kSelfRegistrationFailed;
}

HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // The class key too when this process never installed the name itself.
    Uninstall(kLoopbackName);
    detail::UnregisterDriverClass(kLoopbackClsid);
    return S_OK;
}

}  // extern "C"
