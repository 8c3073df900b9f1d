// Program entry point: start-up in its fixed order over the Windows calls,
// the message loop, the main window's close and the quit path.
#include <windows.h>

#include <mmsystem.h>

#include <cwchar>

#include "accounts/acc.h"
#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/main_loop.h"
#include "app/clipboard.h"
#include "app/dialogs.h"
#include "app/layout_file.h"
#include "app/redraw.h"
#include "app/report_dialog.h"
#include "app/retro_server_dlg.h"
#include "app/single_instance.h"
#include "app/update_ask.h"
#include "app/startup.h"
#include "app/windows.h"
#include "app/workers.h"
#include "core/crash.h"
#include "core/dates.h"
#include "features/clusters/cls_store.h"
#include "features/deals/deals_view.h"
#include "features/algos/algo_edit.h"
#include "homeserver/relay_routes.h"
#include "core/data_folder.h"
#include "core/globals.h"
#include "core/hang_watch.h"
#include "core/ui_wake.h"
#include "marketdata/feed_starter.h"
#include "marketdata/instrument_lists.h"
#include "settings/state_files.h"
#include "settings/tg_bot_state.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "venues/signer_proc.h"

namespace {
HINSTANCE instance = nullptr;
HWND modelessDlg = nullptr;   // the open modeless dialog, messages go to it first


void dpiAwareness() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    auto set = user ? reinterpret_cast<SetContext>(
                          reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                    : nullptr;
    if (set) set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));   // per monitor, version 2
}

[[noreturn]] void quitPath() {
    QuitSys q;
    q.clusterFlush = [] {
        if (!clsStore().folder().empty()) clusterFlush(static_cast<std::uint32_t>(nowMs() / 60000));
    };
    q.signerEnd = [] { signerProc().shutdown(); };
    q.timerEnd = [] { timeEndPeriod(1); };
    q.terminate = [] { TerminateProcess(GetCurrentProcess(), 0); };
    runSteps(quitSteps(q));
    ExitProcess(0);
}

LoopSys loopSys() {
    LoopSys s;
    s.takeMessage = [] {
        MSG m;
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return Msg::None;
        if (m.message == WM_QUIT) return Msg::Quit;
        if (modelessDlg && IsDialogMessageW(modelessDlg, &m)) return Msg::Dispatched;
        if (HWND report = static_cast<HWND>(reportDlg.load()); report && IsDialogMessageW(report, &m))
            return Msg::Dispatched;
        if (HWND retro = static_cast<HWND>(retroServerDlg.load()); retro && IsDialogMessageW(retro, &m))
            return Msg::Dispatched;
        static const UINT openRetroServer = RegisterWindowMessageW(retroServerOpenMsg);
        if (m.message == openRetroServer && openRetroServer != 0) {
            retroServerDialog();
            return Msg::Dispatched;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
        return Msg::Dispatched;
    };
    s.waitInput = [] { MsgWaitForMultipleObjects(0, nullptr, FALSE, 8, 0x1CFF); };
    s.startFeeds = startFeeds;
    s.relayCheck = home::relayCheck;
    s.quitPath = [] { quitPath(); };
    s.invalidateAll = invalidateAll;
    s.getMessage = [](void* dialog, int& quitCode) {
        MSG m;
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            quitCode = static_cast<int>(m.wParam);
            return Msg::Quit;
        }
        if (got < 0) return Msg::None;
        if (dialog && IsDialogMessageW(static_cast<HWND>(dialog), &m)) return Msg::Dispatched;
        TranslateMessage(&m);
        DispatchMessageW(&m);
        return Msg::Dispatched;
    };
    s.postQuit = [](int code) { PostQuitMessage(code); };
    s.updateAsk = [] {
        LoopSys own = loopSys();   // the offer window's loop takes its messages the same way
        updateAsk([&own](const UpdAskView& v) { return updAskWindow(own, v); }, updAskBox);
    };
    return s;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR cmdLine, int) {
    instance = inst;
    touchGlobals();         // the program-wide objects are linked in
    registerThemeSlots();   // the theme registry is full before anything draws
    StartupSys sys;
    const bool updated = cmdLine && std::wcsstr(cmdLine, L"--updated") != nullptr;
    sys.singleInstance = [updated] {
        return takeSingleInstance(platformInstanceOs(), dataDir(), updated ? updatedStartWaitMs : 0);
    };
    fillStartupSlots(sys);
    sys.dpiAwareness = dpiAwareness;
    sys.timerBegin = [] { timeBeginPeriod(1); };
    sys.renderFactories = [] { startRender(); };   // with the dashed stroke
    sys.textFormats = [] {
        fontsRebuild();
        makeFixedFormats();
    };
    sys.registerClass = [] { registerWinClass(); };
    sys.crashHandlers = [] {
        SetUnhandledExceptionFilter(crashFilter);
        AddVectoredExceptionHandler(1, heapCorruptionHandler);
        dataDir();   // creates the data folder
        prepareCrashReports();
    };
    sys.enableWerDumps = enableWerDumps;
    sys.restarted = cmdLine && std::wcsstr(cmdLine, L"/restarted") != nullptr;
    sys.restartRegistration = [] { RegisterApplicationRestart(L"/restarted", RESTART_NO_REBOOT | RESTART_NO_PATCH); };
    sys.askRisk = [](const std::wstring& caption, const std::wstring& text) {
        return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND) ==
               IDOK;
    };
    sys.threadId = [] { return static_cast<std::uint32_t>(GetCurrentThreadId()); };
    sys.caretTimer = [] { SetTimer(nullptr, 0, 530, [](HWND, UINT, UINT_PTR, DWORD) { caretTimer(); }); };
    sys.tickTimers = [] {
        for (Win* w : winList)
            if (w->main) SetTimer(static_cast<HWND>(w->hwnd), tickTimerId, 50, nullptr);
    };
    sys.startWatchdog = [] {
        HangWatch& hw = hangWatch();
        hw.uiThreadId = GetCurrentThreadId();
        hw.heartbeat.exchange(GetTickCount64());
        hw.start(appVersion);
    };
    sys.runLoop = [] {
        LoopSys loop = loopSys();
        runLoop(loop);
    };
    if (!runSteps(startSteps(sys))) {   // the risk warning was refused
        workers().stopAll(workersQuitWaitMs);
        return 0;
    }
    quitPath();
}
