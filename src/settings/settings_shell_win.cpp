// Windows edge of the settings code: common file boxes, the question box and
// the restart through the command interpreter.
#include <windows.h>
#include <commdlg.h>

#include "core/data_folder.h"
#include "settings/settings_shell.h"

namespace {

constexpr DWORD pathChars = 260;

// "label\0pattern\0...\0\0" as the file boxes take it.
std::wstring filterText(const std::vector<FileFilter>& filters) {
    std::wstring s;
    for (const auto& f : filters) {
        s += f.label;
        s += L'\0';
        s += f.pattern;
        s += L'\0';
    }
    s += L'\0';
    return s;
}

class WinShell final : public SettingsShell {
public:
    std::wstring pickOpenPath(void* owner, const std::vector<FileFilter>& filters) override {
        const std::wstring filter = filterText(filters);
        wchar_t path[pathChars] = {};
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = static_cast<HWND>(owner);
        ofn.lpstrFilter = filter.c_str();
        ofn.lpstrFile = path;
        ofn.nMaxFile = pathChars;
        ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
        return GetOpenFileNameW(&ofn) ? std::wstring(path) : std::wstring();
    }

    std::wstring pickSavePath(void* owner, const std::vector<FileFilter>& filters, const std::wstring& defaultExt,
                              const std::wstring& fileName) override {
        const std::wstring filter = filterText(filters);
        wchar_t path[pathChars] = {};
        fileName.copy(path, pathChars - 1);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = static_cast<HWND>(owner);
        ofn.lpstrFilter = filter.c_str();
        ofn.lpstrFile = path;
        ofn.nMaxFile = pathChars;
        ofn.lpstrDefExt = defaultExt.c_str();
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        return GetSaveFileNameW(&ofn) ? std::wstring(path) : std::wstring();
    }

    bool askYesNo(void* owner, const std::wstring& question) override {
        return askYesNoAs(owner, question, questionCaption);
    }
    bool askYesNoAs(void* owner, const std::wstring& question, const std::wstring& caption) override {
        HWND box = owner ? static_cast<HWND>(owner) : GetForegroundWindow();
        return MessageBoxW(box, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
    }

    void restartProgram() override {
        // The interpreter waits about two seconds (three echo requests to the
        // loopback address) so that this instance has ended before the next
        // one reads the data folder. It is named by its full path, never
        // looked up on the search path.
        wchar_t sys[MAX_PATH] = {};
        const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            const std::wstring cmd = std::wstring(sys) + L"\\cmd.exe";
            std::wstring line = L"\"" + cmd + L"\" /c ping -n 3 127.0.0.1 >nul & start \"\" \"" + exePath() + L"\"";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESHOWWINDOW;
            si.wShowWindow = SW_HIDE;
            PROCESS_INFORMATION pi{};
            if (CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi)) {
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
            }
        }
        // Ends this instance whether or not the interpreter started: the
        // pending files are applied whenever the program starts next.
        PostQuitMessage(0);
    }
};

}  // namespace

SettingsShell& systemSettingsShell() {
    static WinShell shell;
    return shell;
}
