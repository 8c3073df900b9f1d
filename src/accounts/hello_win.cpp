// Windows Hello user consent through the Windows Runtime: the verifier class's
// activation factory, its window-bound request (else the plain one), and a
// wait on the operation's status. The runtime's entry points are looked up in
// combase.dll at the call, so a system without them (or without the class,
// as under Wine) answers -1 and the password prompt follows.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <string>

#include "accounts/hello.h"
#include "accounts/hello_win.h"

namespace {

using HStr = struct HStrOpaque*;

// Interfaces of the runtime, in vtable order.
struct Inspectable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HStr* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(int* level) = 0;
};

// IUserConsentVerifierInterop
struct UserConsentVerifierInterop : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE RequestVerificationForWindowAsync(HWND owner, HStr message, REFIID riid,
                                                                        void** operation) = 0;
};

// IUserConsentVerifierStatics
struct UserConsentVerifierStatics : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE CheckAvailabilityAsync(void** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestVerificationAsync(HStr message, void** operation) = 0;
};

// IAsyncOperation<UserConsentVerificationResult>
struct VerificationOperation : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(void** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(std::int32_t* result) = 0;
};

// IAsyncInfo
struct AsyncInfo : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(std::int32_t* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

const IID iidInterop = {0x39e050c3, 0x4e74, 0x441a, {0x8d, 0xc0, 0xb8, 0x11, 0x04, 0xdf, 0x94, 0x9c}};
const IID iidStatics = {0xaf4f3f91, 0x564c, 0x4ddc, {0xb8, 0xb5, 0x97, 0x34, 0x47, 0x62, 0x7c, 0x65}};
const IID iidOperation = {0xfd596ffd, 0x2318, 0x558f, {0x9d, 0xbe, 0xd2, 0x1d, 0xf4, 0x37, 0x64, 0xa5}};
const IID iidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr wchar_t verifierClass[] = L"Windows.Security.Credentials.UI.UserConsentVerifier";
constexpr int roInitSingleThreaded = 0;

struct Runtime {
    HRESULT(WINAPI* initialize)(int type) = nullptr;
    void(WINAPI* uninitialize)() = nullptr;
    HRESULT(WINAPI* factory)(HStr classId, REFIID iid, void** out) = nullptr;
    HRESULT(WINAPI* createString)(const wchar_t* text, UINT32 length, HStr* out) = nullptr;
    HRESULT(WINAPI* deleteString)(HStr s) = nullptr;
    bool ok() const { return initialize && uninitialize && factory && createString && deleteString; }
};

template <class F>
void entry(HMODULE m, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

const Runtime& runtime() {
    static const Runtime rt = [] {
        Runtime r;
        if (HMODULE m = LoadLibraryW(L"combase.dll")) {
            entry(m, "RoInitialize", r.initialize);
            entry(m, "RoUninitialize", r.uninitialize);
            entry(m, "RoGetActivationFactory", r.factory);
            entry(m, "WindowsCreateString", r.createString);
            entry(m, "WindowsDeleteString", r.deleteString);
        }
        return r;
    }();
    return rt;
}

int resultOf(VerificationOperation* op) {
    AsyncInfo* info = nullptr;
    if (FAILED(op->QueryInterface(iidAsyncInfo, reinterpret_cast<void**>(&info))) || !info) return -1;
    const int status = helloWait(systemHelloWait([info](int& s) {
        std::int32_t v = 0;
        const HRESULT hr = info->get_Status(&v);
        s = v;
        return SUCCEEDED(hr);
    }));
    info->Release();
    std::int32_t result = -1;
    if (status != 1 || FAILED(op->GetResults(&result))) return -1;
    return result;
}

}  // namespace

std::optional<int> pumpThreadMessages() {
    std::optional<int> quit;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            quit = static_cast<int>(m.wParam);
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return quit;
}

HelloWait systemHelloWait(std::function<bool(int& status)> status) {
    HelloWait w;
    w.status = std::move(status);
    w.pumpMessages = pumpThreadMessages;
    w.sleepMs = [](int ms) { Sleep(static_cast<DWORD>(ms)); };
    w.postQuit = [](int code) { PostQuitMessage(code); };
    return w;
}

int helloVerify(void* owner, std::wstring_view caption) {
    const Runtime& rt = runtime();
    if (!rt.ok()) return -1;
    // The UI thread may already be in a multi-threaded apartment: then it stays as it is.
    const bool uninit = SUCCEEDED(rt.initialize(roInitSingleThreaded));
    int result = -1;
    HStr cls = nullptr;
    HStr text = nullptr;
    const std::wstring message(caption);
    if (SUCCEEDED(rt.createString(verifierClass, static_cast<UINT32>(std::size(verifierClass) - 1), &cls)) &&
        SUCCEEDED(rt.createString(message.c_str(), static_cast<UINT32>(message.size()), &text))) {
        VerificationOperation* op = nullptr;
        UserConsentVerifierInterop* interop = nullptr;
        if (SUCCEEDED(rt.factory(cls, iidInterop, reinterpret_cast<void**>(&interop))) && interop) {
            if (FAILED(interop->RequestVerificationForWindowAsync(static_cast<HWND>(owner), text, iidOperation,
                                                                  reinterpret_cast<void**>(&op))))
                op = nullptr;
            interop->Release();
        }
        if (!op) {
            UserConsentVerifierStatics* statics = nullptr;
            if (SUCCEEDED(rt.factory(cls, iidStatics, reinterpret_cast<void**>(&statics))) && statics) {
                if (FAILED(statics->RequestVerificationAsync(text, reinterpret_cast<void**>(&op)))) op = nullptr;
                statics->Release();
            }
        }
        if (op) {
            result = resultOf(op);
            op->Release();
        }
    }
    if (text) rt.deleteString(text);
    if (cls) rt.deleteString(cls);
    if (uninit) rt.uninitialize();
    return result;
}
