// The host's signer child: the program file run with one end of a socket
// pair as its standard input and output (a socket, so that a write to a
// child that is gone fails instead of raising SIGPIPE).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/data_folder.h"
#include "core/format.h"
#include "venues/signer_proc.h"

extern char** environ;

std::string hostSignerProgram;

namespace {

class PosixChild : public SignerChild {
public:
    PosixChild(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~PosixChild() override { end(); }

    bool running() override {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        if (r == pid_) reaped_ = true;
        return false;
    }
    bool write(std::string_view text) override {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int read(char* buf, int cap, int waitMs) override {
        pollfd p{fd_, POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, waitMs);
        while (r < 0 && errno == EINTR);
        if (r == 0) return -1;
        if (r < 0) return 0;
        ssize_t n;
        do n = ::recv(fd_, buf, static_cast<std::size_t>(cap), 0);
        while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<int>(n) : 0;
    }
    void end() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
    int fd_;
    bool reaped_ = false;
};

std::unique_ptr<SignerChild> startPosix(const std::wstring& path) {
    const std::string file = fsPath(path).string();
    // The program file as SignerProc wrote it lacks the execute bit.
    if (::access(file.c_str(), X_OK) != 0) ::chmod(file.c_str(), 0700);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, file.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, sv[0]);
}

}  // namespace

SignerEdge platformSignerEdge() {
    SignerEdge e;
    e.carried = [] { return hostSignerProgram.empty() ? std::string() : readFile(toWide(hostSignerProgram)); };
    e.start = startPosix;
    return e;
}
