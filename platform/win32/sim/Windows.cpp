// Window classes and windows. A window belongs to the thread that made it: only that thread
// destroys it, its procedure runs on that thread, and it goes when that thread ends.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Calls.h"
#include "Machine.h"

namespace zelwin32::sim {

namespace {

// Window handles are even and never used twice, so that a destroyed window stays invalid.
constexpr std::uintptr_t kWindowHandleStep = 2;

// Atoms of registered classes come from this range, as string atoms on Windows.
constexpr ATOM kFirstClassAtom = 0xC000;
constexpr ULONG_PTR kAtomLimit = 0x10000;  // a class "name" below this is an atom

bool IsAtom(LPCWSTR name)
{
    return reinterpret_cast<ULONG_PTR>(name) < kAtomLimit;
}

ATOM AtomOf(LPCWSTR name)
{
    return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
}

char16_t FoldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Class names compare without regard to case, as atoms do on Windows (here for ASCII letters).
bool SameClassName(const std::u16string& a, const WCHAR* b)
{
    std::size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return b[i] == 0;
}

/// The class a name or an atom names. Machine lock held.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name)
{
    Machine& machine = Machine::Get();
    const auto found = std::find_if(machine.classes.begin(), machine.classes.end(), [&](const auto& c) {
        return IsAtom(name) ? c->atom == AtomOf(name) : SameClassName(c->name, name);
    });
    return found == machine.classes.end() ? nullptr : *found;
}

/// A free atom: the range is small, so atoms of unregistered classes are used again.
ATOM NewAtomLocked()
{
    Machine& machine = Machine::Get();
    for (;;) {
        const ATOM atom = machine.nextAtom;
        machine.nextAtom = machine.nextAtom == 0xFFFF ? kFirstClassAtom : static_cast<ATOM>(machine.nextAtom + 1);
        if (std::none_of(machine.classes.begin(), machine.classes.end(),
                         [&](const auto& c) { return c->atom == atom; }))
            return atom;
    }
}

void RemoveWindowLocked(const Window& window)
{
    Machine& machine = Machine::Get();
    if (machine.windows.erase(reinterpret_cast<std::uintptr_t>(window.handle)) == 0)
        return;
    --window.windowClass->windows;
    // Messages still queued for the window are never delivered.
    PurgeWindowMessagesLocked(*window.owner, window.handle);
}

std::vector<std::shared_ptr<Window>> ChildrenLocked(HWND parent)
{
    std::vector<std::shared_ptr<Window>> children;
    for (const auto& [handle, window] : Machine::Get().windows)
        if (window->parent == parent && !window->destroying)
            children.push_back(window);
    return children;
}

LRESULT Call(Lock& lock, const Window& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    lock.unlock();
    const LRESULT result = window.procedure(window.handle, message, wParam, lParam);
    lock.lock();
    return result;
}

/// WM_DESTROY to the window and then to its children, WM_NCDESTROY to the children and then to
/// the window, as Windows orders them. Machine lock held; released around each call.
void DestroyTree(Lock& lock, const std::shared_ptr<Window>& window)
{
    window->destroying = true;
    Call(lock, *window, WM_DESTROY, 0, 0);
    for (const std::shared_ptr<Window>& child : ChildrenLocked(window->handle))
        if (!child->destroying)
            DestroyTree(lock, child);
    Call(lock, *window, WM_NCDESTROY, 0, 0);
    RemoveWindowLocked(*window);
}

/// Where a window keeps the value of a Get/SetWindowLongPtrW index; false for an index the
/// window does not have.
bool IsValidIndex(const Window& window, int index)
{
    if (index == GWLP_USERDATA)
        return true;
    return index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window.extraBytes.size();
}

LONG_PTR ReadIndex(const Window& window, int index)
{
    if (index == GWLP_USERDATA)
        return window.userData;
    LONG_PTR value = 0;
    std::memcpy(&value, window.extraBytes.data() + index, sizeof value);
    return value;
}

void WriteIndex(Window& window, int index, LONG_PTR value)
{
    if (index == GWLP_USERDATA)
        window.userData = value;
    else
        std::memcpy(window.extraBytes.data() + index, &value, sizeof value);
}

}  // namespace

std::shared_ptr<Window> FindWindowLocked(HWND window)
{
    Machine& machine = Machine::Get();
    const auto found = machine.windows.find(reinterpret_cast<std::uintptr_t>(window));
    return found == machine.windows.end() ? nullptr : found->second;
}

std::shared_ptr<Window> FindWindowOrFail(HWND window)
{
    std::shared_ptr<Window> found = FindWindowLocked(window);
    if (found == nullptr)
        SetError(ERROR_INVALID_WINDOW_HANDLE);
    return found;
}

// The window whose value at `index` is asked for; null, with the last error set, when the window
// or the index does not exist. Under the machine's lock.
std::shared_ptr<Window> FindIndexedWindowLocked(HWND window, int index)
{
    std::shared_ptr<Window> found = FindWindowOrFail(window);
    if (found == nullptr)
        return nullptr;
    if (!IsValidIndex(*found, index)) {
        SetError(ERROR_INVALID_INDEX);
        return nullptr;
    }
    return found;
}

bool IsSelfOrDescendantLocked(HWND window, HWND ancestor)
{
    for (std::shared_ptr<Window> w = FindWindowLocked(window); w != nullptr; w = FindWindowLocked(w->parent))
        if (w->handle == ancestor)
            return true;
    return false;
}

void DiscardThreadWindowsLocked(ThreadState& thread)
{
    // The thread is gone, so its window procedures are not called.
    std::vector<std::shared_ptr<Window>> owned;
    for (const auto& [handle, window] : Machine::Get().windows)
        if (window->owner.get() == &thread)
            owned.push_back(window);
    for (const std::shared_ptr<Window>& window : owned)
        RemoveWindowLocked(*window);
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // Classes are known by name alone: the machine has one module.
    static CallSite& call = CallSite::Named("RegisterClassExW");
    if (call.Fails())
        return 0;
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->cbClsExtra < 0 ||
        windowClass->cbWndExtra < 0 || windowClass->lpszClassName == nullptr || IsAtom(windowClass->lpszClassName)) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    if (FindClassLocked(windowClass->lpszClassName) != nullptr) {
        SetError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto made = std::make_shared<WindowClass>();
    made->name = windowClass->lpszClassName;
    made->atom = NewAtomLocked();
    made->procedure = windowClass->lpfnWndProc;
    made->windowExtraBytes = windowClass->cbWndExtra;
    machine.classes.push_back(made);
    return made->atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    static CallSite& call = CallSite::Named("UnregisterClassW");
    if (call.Fails())
        return FALSE;
    if (className == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<WindowClass> found = FindClassLocked(className);
    if (found == nullptr) {
        SetError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (found->windows > 0) {
        SetError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(machine.classes, found);
    return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    static CallSite& call = CallSite::Named("CreateWindowExW");
    if (call.Fails())
        return nullptr;
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    const std::shared_ptr<WindowClass> windowClass = className == nullptr ? nullptr : FindClassLocked(className);
    if (windowClass == nullptr) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent != nullptr && parent != HWND_MESSAGE && FindWindowOrFail(parent) == nullptr)
        return nullptr;
    EnsureQueueLocked(self);
    auto window = std::make_shared<Window>();
    window->handle = reinterpret_cast<HWND>(machine.nextWindow);
    machine.nextWindow += kWindowHandleStep;
    window->windowClass = windowClass;
    window->procedure = windowClass->procedure;
    window->owner = self;
    window->parent = parent;
    window->extraBytes.resize(static_cast<std::size_t>(windowClass->windowExtraBytes));
    machine.windows.emplace(reinterpret_cast<std::uintptr_t>(window->handle), window);
    ++windowClass->windows;

    CREATESTRUCTW create{parameter,  instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    // A procedure that answers FALSE to WM_NCCREATE or -1 to WM_CREATE refuses the window: it
    // gets only WM_NCDESTROY then.
    const bool accepted = Call(lock, *window, WM_NCCREATE, 0, createParam) != FALSE &&
                          Call(lock, *window, WM_CREATE, 0, createParam) != -1;
    if (FindWindowLocked(window->handle) == nullptr)
        return nullptr;  // it destroyed itself meanwhile
    if (!accepted) {
        window->destroying = true;
        Call(lock, *window, WM_NCDESTROY, 0, 0);
        RemoveWindowLocked(*window);
        return nullptr;
    }
    return window->handle;
}

BOOL WINAPI DestroyWindow(HWND window)
{
    static CallSite& call = CallSite::Named("DestroyWindow");
    if (call.Fails())
        return FALSE;
    Machine& machine = Machine::Get();
    const std::shared_ptr<ThreadState>& self = Self();
    Lock lock(machine.lock);
    const std::shared_ptr<Window> found = FindWindowOrFail(window);
    if (found == nullptr)
        return FALSE;
    if (found->owner != self) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!found->destroying)
        DestroyTree(lock, found);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window)
{
    static CallSite& call = CallSite::Named("IsWindow");
    call.Count();
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    return FindWindowLocked(window) != nullptr ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM)
{
    static CallSite& call = CallSite::Named("DefWindowProcW");
    call.Count();
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    // Like Windows, a success leaves the last error alone: a caller that must tell a previous
    // value of 0 from a failure clears the last error first.
    static CallSite& call = CallSite::Named("SetWindowLongPtrW");
    if (call.Fails())
        return 0;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<Window> found = FindIndexedWindowLocked(window, index);
    if (found == nullptr)
        return 0;
    const LONG_PTR previous = ReadIndex(*found, index);
    WriteIndex(*found, index, value);
    return previous;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index)
{
    static CallSite& call = CallSite::Named("GetWindowLongPtrW");
    if (call.Fails())
        return 0;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<Window> found = FindIndexedWindowLocked(window, index);
    if (found == nullptr)
        return 0;
    return ReadIndex(*found, index);
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    static CallSite& call = CallSite::Named("GetWindowThreadProcessId");
    if (call.Fails())
        return 0;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    const std::shared_ptr<Window> found = FindWindowOrFail(window);
    if (found == nullptr)
        return 0;
    if (processId != nullptr)
        *processId = static_cast<DWORD>(getpid());
    return found->owner->id;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName)
{
    // The machine knows one module, the program itself; its handle is an address inside it.
    static CallSite& call = CallSite::Named("GetModuleHandleW");
    if (call.Fails())
        return nullptr;
    static char programModule;
    if (moduleName != nullptr) {
        SetError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(&programModule);
}
