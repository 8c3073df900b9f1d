#include "core/day_log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "core/data_folder.h"
#include "core/journal.h"

HookSlot<void(const std::string&)> netLogHook;

std::wstring logsDir() { return dataDir() + L"\\logs"; }

namespace {

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the sequence at s[i] that a log line must not carry: C0 controls
// and DEL (1), C1 controls U+0080..U+009F (2), U+2028 and U+2029 (3); 0 else.
std::size_t breakerAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto d = static_cast<unsigned char>(s[i + 1]);
        if (d >= 0x80 && d <= 0x9F) return 2;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(s[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

}  // namespace

void appendLogText(std::string& out, std::string_view text, std::size_t maxBytes) {
    bool cut = false;
    if (text.size() > maxBytes) {
        // Back to the start of the character that straddles the limit; text
        // that is not UTF-8 (four continuation bytes in a row) is cut as bytes.
        std::size_t n = maxBytes;
        for (int back = 0; back < 4 && n > 0 && isCont(static_cast<unsigned char>(text[n])); ++back) --n;
        if (isCont(static_cast<unsigned char>(text[n]))) n = maxBytes;
        text = text.substr(0, n);
        cut = true;
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t b = breakerAt(text, i);
        if (b == 0) {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        out.push_back(' ');
        i += b;
        run = i;
    }
    out.append(text.substr(run));
    if (cut) out.append("…");
}

std::string logText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 3);
    appendLogText(out, text, maxBytes);
    return out;
}

LocalStamp localNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    LocalStamp s;
    s.year = tm.tm_year + 1900;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    s.hour = tm.tm_hour;
    s.minute = tm.tm_min;
    s.second = tm.tm_sec;
    s.ms = static_cast<int>(ms % 1000);
    return s;
}

DayLog::DayLog() : DayLog(logsDir, localNow) {}

DayLog::DayLog(DirFn dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}

DayLog::~DayLog() { close(); }

void DayLog::close() {
    std::lock_guard<std::mutex> lk(mu_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    day_ = -1;
}

void DayLog::write(std::string_view text, bool important) { dayLog().append(text, important); }

void DayLog::append(std::string_view text, bool important) {
    // The time is read before the lock, so two threads' lines may be a few
    // milliseconds out of order; holding the lock while asking the clock
    // would only lengthen the wait of every other writer.
    const LocalStamp t = clock_();
    std::lock_guard<std::mutex> lk(mu_);
    if (!file_ || day_ != t.day) {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        day_ = -1;
        const std::wstring dir = dir_();
        makeDir(dir);
        char name[32];
        std::snprintf(name, sizeof name, "\\%04d-%02d-%02d.log", t.year, t.month, t.day);
        file_ = openFile(dir + std::wstring(name, name + std::char_traits<char>::length(name)), "ab");
        if (!file_) return;   // dropped; the next line tries again
        day_ = t.day;
    }
    char head[32];
    const int n = std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d %s", t.hour, t.minute,
                                t.second, t.ms, important ? "! " : "");
    std::string line;
    line.reserve(static_cast<std::size_t>(n) + std::min(text.size(), maxLogTextBytes) + 5);
    line.append(head, static_cast<std::size_t>(n));
    appendLogText(line, text, maxLogTextBytes);
    line.append("\r\n");
    // One fwrite per line keeps a line whole; the flush keeps the file
    // complete up to the last line before a crash.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

DayLog& dayLog() {
    // Never destroyed: threads still write while the process exits.
    static DayLog* log = new DayLog();
    return *log;
}

std::string NetLogFold::take(std::string_view source, std::string_view text, int64_t nowMs) {
    std::string key;
    key.reserve(std::min(source.size(), maxNetTextBytes) + 1 + std::min(text.size(), maxNetTextBytes) + 6);
    appendLogText(key, source, maxNetTextBytes);
    const std::size_t sourceBytes = key.size();
    key.push_back('|');
    appendLogText(key, text, maxNetTextBytes);
    auto it = recs_.find(key);
    if (it == recs_.end()) {
        if (recs_.size() >= maxKeys && !byAge_.empty()) {
            auto oldest = byAge_.begin();
            recs_.erase(recs_.find(oldest->second));
            byAge_.erase(oldest);
        }
        it = recs_.emplace(std::move(key), Rec{}).first;
        it->second.order = nextOrder_++;
        byAge_.emplace(it->second.order, it->first);
    }
    Rec& r = it->second;
    // The window runs from the last time the key was logged, not from its
    // last occurrence: a text repeated every second is logged once a minute.
    if (r.lastMs != 0 && nowMs - r.lastMs < windowMs) {
        ++r.suppressed;
        return {};
    }
    const std::string_view k = it->first;
    std::string line;
    line.reserve(k.size() + 1 + 48);
    line.append(k.substr(0, sourceBytes)).append(": ").append(k.substr(sourceBytes + 1));
    if (r.suppressed > 0)
        line.append(" (и ещё ").append(std::to_string(r.suppressed)).append(" раз за минуту до этого)");
    r.lastMs = nowMs;
    r.suppressed = 0;
    byAge_.erase(r.order);
    r.order = nextOrder_++;
    byAge_.emplace(r.order, it->first);
    return line;
}

namespace {
std::mutex& netLogMutex() {
    static std::mutex* mu = new std::mutex;
    return *mu;
}
NetLogFold& netLogFold() {
    static NetLogFold* fold = new NetLogFold;
    return *fold;
}
}  // namespace

void netLogAt(std::string_view source, std::string_view text, int64_t nowMs) {
    std::string line;
    {
        std::lock_guard<std::mutex> lk(netLogMutex());
        // A tick of 0 would read as "never logged"; the uptime counter is
        // far past it, but a test clock may start there.
        line = netLogFold().take(source, text, nowMs == 0 ? 1 : nowMs);
    }
    // Outside the lock: the hook may take the journal's or the log's mutex.
    if (!line.empty() && netLogHook) netLogHook(line);
}

void netLog(std::string_view source, std::string_view text) { netLogAt(source, text, uptimeMs()); }

void routeNetLine(const std::string& line, Journal& journal) {
    if (line.find("заблокирован") != std::string::npos || line.find("отложены") != std::string::npos)
        journal.add(line, true, false, {});
    else
        DayLog::write(line, false);
}

void installLogHooks(Journal& journal) {
    journal.listener = [](const std::string& text, bool error) { DayLog::write(text, error); };
    netLogHook = [&journal](const std::string& line) { routeNetLine(line, journal); };
}

void writeStartLines(std::string_view version, bool restarted) {
    std::string s = "=== Vantrel Dovarin ";
    s.append(version).append(" запущен ===");
    DayLog::write(s, false);
    if (restarted) DayLog::write("Запущен снова Windows после падения программы", true);
}

void writeExitLine() { DayLog::write("=== закрыто ===", false); }

int pruneOldLogs(const std::wstring& dir, std::filesystem::file_time_type now) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int removed = 0;
    const auto keep = std::chrono::seconds(logKeepSeconds);
    for (fs::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;   // the dumps folder stays
        const auto when = it->last_write_time(fec);
        if (fec || now - when <= keep) continue;
        if (fs::remove(it->path(), fec) && !fec) ++removed;
    }
    return removed;
}

int pruneOldLogs() { return pruneOldLogs(logsDir(), std::filesystem::file_time_type::clock::now()); }
