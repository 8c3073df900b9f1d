// Starts the program for the journeys test and answers questions about its
// windows while the test drives it with real input through the X server.
// Accepts a first-run risk warning, reports the main window, then reads
// commands, one a line:
//   list   every visible top-level window of the program:
//          "WIN class l t r b cl ct cr cb title" (window and client area in
//          screen pixels, the title in UTF-8), then "END"
//   idle   "IDLE" once the main window answered a message (the input queued
//          before has been taken), "HUNG" after a minute
//   close  WM_CLOSE to the main window, then as "wait"
//   wait   waits for the program to end: "EXIT n"
//   kill   ends the program: "EXIT n"
//   clip   the clipboard's Unicode text: "CLIP <text in UTF-8>", or "NOCLIP"
//          when it holds none (or cannot be opened)
//   put <text in UTF-8>   puts the text on the clipboard: "PUT", or "NOPUT"
//          when the clipboard cannot be opened (the test types what the
//          keyboard map lacks by pasting it)
//   retrosrv   asks the program to open the replay-from-server dialog (its
//          opener's message): "POSTED", or "NOPOST"
//   texts <title in UTF-8>   the texts of the child windows of the program's
//          window of that title (a message box's question and buttons):
//          "TEXT <text in UTF-8>" each (line breaks as "\r" and "\n",
//          a backslash as "\\"), then "END"
// journey_probe --seal <file> seals its input (until the end of stdin) for
// the Windows user, as the program seals keys.dat, writes it to the file and
// prints "SEALED" (the test gives a data folder its keys before the start).
// Usage: journey_probe <program>. Lines out at the start: "RISK" (when asked),
// "OPEN l t r b", "CLIENT l t r b", "ALIVE" (or "HUNG"); "FAIL <why>" and
// exit code 1 on a failure.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "app/probe_start.h"
#include "app/retro_server_dlg.h"
#include "core/sealed.h"

namespace {
std::string utf8(const wchar_t* s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return "";
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

struct Listing {
    DWORD pid = 0;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND h, LPARAM lp) {
    auto* l = reinterpret_cast<Listing*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == l->pid && IsWindowVisible(h)) l->found.push_back(h);
    return TRUE;
}

void clip() {
    std::string text;
    bool have = false;
    // Another program may hold the clipboard for a moment.
    for (int attempt = 0; attempt < 20 && !have; ++attempt) {
        if (!OpenClipboard(nullptr)) {
            Sleep(50);
            continue;
        }
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                text = utf8(p);
                have = true;
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
        break;
    }
    if (have)
        std::printf("CLIP %s\n", text.c_str());
    else
        std::printf("NOCLIP\n");
    std::fflush(stdout);
}

void list(DWORD pid) {
    Listing l;
    l.pid = pid;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&l));
    for (HWND h : l.found) {
        wchar_t cls[128] = {}, title[512] = {};
        GetClassNameW(h, cls, 128);
        GetWindowTextW(h, title, 512);
        RECT r{}, c{};
        GetWindowRect(h, &r);
        GetClientRect(h, &c);
        POINT o{0, 0};
        ClientToScreen(h, &o);
        std::printf("WIN %s %ld %ld %ld %ld %ld %ld %ld %ld %s\n", utf8(cls).c_str(), r.left, r.top, r.right, r.bottom,
                    o.x, o.y, o.x + c.right, o.y + c.bottom, utf8(title).c_str());
    }
    std::printf("END\n");
    std::fflush(stdout);
}
}  // namespace

// A control's own text: GetWindowText of another process's window gives only
// the caption the system keeps, which an edit field does not update, so the
// control is asked itself. Line breaks and backslashes are escaped ("\r",
// "\n", "\\"): one text stays one line of the answer.
BOOL CALLBACK childText(HWND h, LPARAM) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length) || length == 0) return TRUE;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_NORMAL, 5000, &got) ||
        got == 0)
        return TRUE;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(got), text.size() - 1));
    std::wstring line;
    for (const wchar_t c : text) {
        if (c == L'\\')
            line += L"\\\\";
        else if (c == L'\r')
            line += L"\\r";
        else if (c == L'\n')
            line += L"\\n";
        else
            line += c;
    }
    std::printf("TEXT %s\n", utf8(line.c_str()).c_str());
    return TRUE;
}

void texts(DWORD pid, const char* title) {
    std::string want(title);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    Listing l;
    l.pid = pid;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&l));
    for (HWND h : l.found) {
        wchar_t t[512] = {};
        GetWindowTextW(h, t, 512);
        if (utf8(t) == want) EnumChildWindows(h, childText, 0);
    }
    std::printf("END\n");
    std::fflush(stdout);
}

int sealInput(const wchar_t* file) {
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    const Bytes sealed = seal(Bytes(text.begin(), text.end()), sealKeysDescription);
    if (sealed.empty()) return probeFail("sealing failed");
    std::FILE* f = _wfopen(file, L"wb");
    if (!f) return probeFail("the sealed file cannot be written");
    const bool ok = std::fwrite(sealed.data(), 1, sealed.size(), f) == sealed.size();
    if (std::fclose(f) != 0 || !ok) return probeFail("the sealed file cannot be written");
    std::printf("SEALED\n");
    std::fflush(stdout);
    return 0;
}

void put(const char* text, HWND owner) {
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    bool done = false;
    for (int attempt = 0; attempt < 20 && !done && n > 0; ++attempt) {
        if (!OpenClipboard(owner)) {
            Sleep(50);
            continue;
        }
        EmptyClipboard();
        if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(n) * sizeof(wchar_t))) {
            if (auto* p = static_cast<wchar_t*>(GlobalLock(h))) {
                MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, p, n);
                GlobalUnlock(h);
                done = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
            }
            if (!done) GlobalFree(h);
        }
        CloseClipboard();
    }
    std::printf(done ? "PUT\n" : "NOPUT\n");
    std::fflush(stdout);
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--seal") == 0) return sealInput(argv[2]);
    if (argc < 2) return probeFail("usage: journey_probe <program>");
    ProbeRun run;
    if (!probeStart(argv[1], L"Vantrel Dovarin", run)) return 1;
    HANDLE process = run.process;
    HWND main = static_cast<HWND>(run.main);
    DWORD_PTR answer = 0;

    // The clipboard's owner when the probe puts text there.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "put ", 4) == 0) {
            put(line + 4, owner);
        } else if (std::strncmp(line, "texts ", 6) == 0) {
            texts(run.pid, line + 6);
        } else if (std::strncmp(line, "list", 4) == 0) {
            list(run.pid);
        } else if (std::strncmp(line, "clip", 4) == 0) {
            clip();
        } else if (std::strncmp(line, "retrosrv", 8) == 0) {
            const bool ok = PostMessageW(main, RegisterWindowMessageW(retroServerOpenMsg), 0, 0) != 0;
            std::printf(ok ? "POSTED\n" : "NOPOST\n");
            std::fflush(stdout);
        } else if (std::strncmp(line, "idle", 4) == 0) {
            const bool ok = IsWindow(main) && SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer);
            std::printf(ok ? "IDLE\n" : "HUNG\n");
            std::fflush(stdout);
        } else if (std::strncmp(line, "close", 5) == 0 || std::strncmp(line, "wait", 4) == 0 ||
                   std::strncmp(line, "kill", 4) == 0) {
            if (line[0] == 'c') PostMessageW(main, WM_CLOSE, 0, 0);
            if (line[0] == 'k') TerminateProcess(process, 3);
            return probeAwaitExit(run);
        }
    }
    TerminateProcess(process, 3);
    return probeFail("input ended before the program did");
}
