// The host build's file steps of the installer on its own file system; a
// process start runs the program with the one argument.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/data_folder.h"
#include "core/format.h"
#include "homeserver/update_os.h"

// Declared here because the standard headers need not declare it; start() passes it on, so the new
// program gets this process's environment.
extern char** environ;

namespace updos {

bool exists(const std::wstring& path) {
    // The error_code overload keeps this from throwing: a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return std::filesystem::exists(fsPath(path), ec);
}

bool move(const std::wstring& from, const std::wstring& to) {
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    if (!ec) return true;
    // rename() cannot cross file systems, so that one error falls back to copy and removal. If the
    // removal fails, the result is false although `to` is already replaced.
    if (ec != std::errc::cross_device_link) return false;
    if (!copy(from, to)) return false;
    return remove(from);
}

bool copy(const std::wstring& from, const std::wstring& to) {
    std::error_code ec;
    return std::filesystem::copy_file(fsPath(from), fsPath(to), std::filesystem::copy_options::overwrite_existing, ec);
}

bool remove(const std::wstring& path) {
    std::error_code ec;
    // False also when there was nothing at the path to delete.
    return std::filesystem::remove(fsPath(path), ec);
}

Write writeUnshared(const std::wstring& path, std::string_view bytes) {
    const int fd = ::open(fsPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return Write::CannotCreate;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is tried again; a partial one advances `done`, and the loop sends
        // the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Ok needs the full length and a successful fsync, so bytes left only in the cache are not
    // reported as written.
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? Write::Ok : Write::Short;
}

bool start(const std::wstring& path, const std::wstring& args) {
    const std::string program = fsPath(path).string(), arg = toUtf8(args);
    // `args` stays one argument, spaces included; nothing splits it.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0;
}

}  // namespace updos
