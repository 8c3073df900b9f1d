// The Lighter signer child: the carried signer program, written into the
// data folder as "\dovarsigner.exe" and run as a hidden child process, takes
// one compact JSON request line on its standard input and answers one JSON
// line on its standard output. SignerProc keeps the child (started at the
// first request, started again after it died) and one mutex held for a whole
// request and its reply, so requests of different threads never interleave.
// The platform edge (signer_proc_win.cpp: resource 2 of RT_RCDATA,
// CreateProcessW and pipes; signer_proc_posix.cpp: a host program with a
// socket pair for the sanitizer runs) sits behind SignerEdge.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"

// One running child and the terminal's ends of its pipes.
class SignerChild {
public:
    virtual ~SignerChild() = default;
    // A wait of zero on the process: true while it runs.
    virtual bool running() = 0;
    // The whole text in one write; false when it fails.
    virtual bool write(std::string_view text) = 0;
    // Up to cap bytes of the child's output: the count read; 0 when the
    // output ended or failed; -1 when nothing came within waitMs.
    virtual int read(char* buf, int cap, int waitMs) = 0;
    // Closes the terminal's ends, terminates the child with exit code 0 and
    // closes its handle; nothing when already ended.
    virtual void end() = 0;
};

struct SignerEdge {
    // The carried program's bytes; empty when there is none.
    std::function<std::string()> carried;
    // Starts the program file with the pipes as its standard input and
    // output; null when it cannot be started.
    std::function<std::unique_ptr<SignerChild>(const std::wstring& path)> start;
};

// The platform's edge (signer_proc_win.cpp, signer_proc_posix.cpp).
SignerEdge platformSignerEdge();

// The host build has no resources: the bytes of this file stand for the
// carried program (empty: none). Set by tests before the first request.
extern std::string hostSignerProgram;

class SignerProc {
public:
    explicit SignerProc(SignerEdge edge = platformSignerEdge());
    SignerProc(const SignerProc&) = delete;
    SignerProc& operator=(const SignerProc&) = delete;

    // One request and its reply, under the mutex. A missing, dead or silent
    // child never raises: it comes back as a reply with "err".
    J call(const J& request);
    // Makes sure a child runs; true when one runs after the call. The
    // program file is compared with the carried bytes before every start and
    // replaced (a temporary file renamed over) when they differ.
    bool ensure();
    // The exit's end of the child: no lock taken, the process ends after it.
    void shutdown();
    // True while a child runs (tests).
    bool running();
    // The data folder's program file.
    static std::wstring programPath();

    // The longest wait for a reply line; then the child is ended.
    int replyWaitMs = 10000;
    // A child that writes this much without a line feed is ended.
    static constexpr std::size_t maxReplyBytes = std::size_t(1) << 20;

private:
    void cleanup();
    J failed(const char* text);

    std::mutex mu_;
    SignerEdge edge_;
    std::unique_ptr<SignerChild> child_;
    std::string buf_;
};

// The program's one signer child.
SignerProc& signerProc();

// The way to the signer: empty until start-up installs SignerProc::call on
// signerProc().
extern std::function<J(const J& request)> signerHook;

// The reply of signerHook; raises LiveError "Lighter: нет подписчика" without
// a hook and "Lighter: " + the reply's "err" when that text is not empty.
J lighterCall(const J& request);
