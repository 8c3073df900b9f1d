// The built signer program on Windows, started as the terminal starts it
// (hidden, its standard input and output on pipes): every reply line ends in
// a line feed alone, and a byte 0x1A in a request does not end its input.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "built_file.h"
#include "core/json.h"

namespace {

// Runs the program with `input` on its standard input and returns all it
// wrote on its standard output; its exit code in `exitCode`.
std::string runSigner(const std::string& input, DWORD& exitCode) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0) || !CreatePipe(&outRead, &outWrite, &sa, 0)) return "";
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + testfiles::builtFile("dovarsigner.exe") + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    std::string out;
    if (started) {
        DWORD wrote = 0;
        WriteFile(inWrite, input.data(), DWORD(input.size()), &wrote, nullptr);
        CloseHandle(inWrite);
        char buf[4096];
        for (DWORD got = 0; ReadFile(outRead, buf, sizeof buf, &got, nullptr) && got > 0;) out.append(buf, got);
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        CloseHandle(inWrite);
    }
    CloseHandle(outRead);
    return out;
}

TEST(SignerProgram, RepliesEndInALineFeedAloneOnWindows) {
    DWORD exitCode = 99;
    const std::string out =
        runSigner(std::string("{\"op\":\"gen\"}\n{\"op\":\"x\x1a\"}\r\n{\"op\":\"gen\"}\n"), exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    std::size_t lines = 0;
    for (std::size_t at = 0, lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1, ++lines) {
        const J reply = J::parse(out.substr(at, lf - at));
        EXPECT_EQ(reply.kind, J::objKind);
        EXPECT_EQ(reply.has("err"), lines == 1) << out;
    }
    EXPECT_EQ(lines, 3u) << out;
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
