#include "venues/signer_proc.h"

#include <chrono>

#include "core/data_folder.h"
#include "net/clock.h"

std::function<J(const J& request)> signerHook;

SignerProc& signerProc() {
    static SignerProc* proc = new SignerProc();   // never destroyed: the exit ends the child itself
    return *proc;
}

J lighterCall(const J& request) {
    if (!signerHook) throw LiveError("Lighter: нет подписчика");
    J reply = signerHook(request);
    const std::string err = reply.get("err").str();
    if (!err.empty()) throw LiveError("Lighter: " + err);
    return reply;
}

SignerProc::SignerProc(SignerEdge edge) : edge_(std::move(edge)) {}

std::wstring SignerProc::programPath() { return dataDir() + L"\\dovarsigner.exe"; }

void SignerProc::cleanup() {
    if (child_) child_->end();
    child_.reset();
    buf_.clear();
}

J SignerProc::failed(const char* text) { return J::object({{"err", J(text)}}); }

bool SignerProc::ensure() {
    if (child_ && child_->running()) return true;
    cleanup();
    const std::string bytes = edge_.carried ? edge_.carried() : std::string();
    if (bytes.empty() || !edge_.start) return false;
    // Only the carried bytes are ever run: a file that differs from them in
    // any byte (whatever its size) is replaced before the start.
    const std::wstring path = programPath();
    if (readFile(path) != bytes) {
        if (!writeFileAtomic(path, bytes)) return false;
        if (readFile(path) != bytes) return false;
    }
    child_ = edge_.start(path);
    return child_ != nullptr;
}

J SignerProc::call(const J& request) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ensure()) return failed("подписчик Lighter не запустился");
    std::string line = request.dump();
    line += '\n';
    if (!child_->write(line)) {
        cleanup();
        return failed("подписчик Lighter завершился");
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(replyWaitMs);
    char chunk[4096];
    for (;;) {
        const std::size_t lf = buf_.find('\n');
        if (lf != std::string::npos) {
            J reply = J::parse(std::string_view(buf_).substr(0, lf));
            buf_.erase(0, lf + 1);
            return reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int n = left > 0 ? child_->read(chunk, static_cast<int>(sizeof chunk), static_cast<int>(left)) : -1;
        if (n < 0) {
            cleanup();
            return failed("подписчик Lighter не ответил");
        }
        if (n == 0 || buf_.size() + static_cast<std::size_t>(n) > maxReplyBytes) {
            cleanup();
            return failed("подписчик Lighter завершился");
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool SignerProc::running() {
    std::lock_guard<std::mutex> lock(mu_);
    return child_ && child_->running();
}

void SignerProc::shutdown() {
    if (child_) child_->end();
    child_.reset();
    buf_.clear();
}
