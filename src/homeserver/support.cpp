#include "homeserver/support.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "core/support_text.h"
#include "core/thread_guard.h"
#include "core/ui_wake.h"
#include "core/update_state.h"
#include "homeserver/report_upload.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "net/proxies.h"

std::atomic<int> repPending{0};
std::mutex repMutex;
int repPeriod = 0;

namespace {
std::condition_variable turnCv;
uint64_t nextTurn = 0;   // under repMutex
uint64_t servedTurn = 0; // the turn that may run now; under repMutex
}  // namespace

uint64_t repTakeTurn() {
    std::lock_guard lock(repMutex);
    return nextTurn++;
}

RepHooks& repHooks() {
    static RepHooks h;
    return h;
}

namespace {

constexpr int zstdLevel = 12;
constexpr int maxReports = 3;           // crash and hang reports in one report
constexpr int64_t twoHoursSec = 7200;
constexpr int64_t dayBeforeSec = 79200; // the same moment on the day before, less the two hours

// The upload of the report whose turn it is (no other report runs).
std::function<bool(std::uint64_t, std::uint64_t)> uploadFn;

int64_t daySecNow() {
    if (repHooks().daySec) return repHooks().daySec();
    std::tm t{};
    if (!localFields(nowMs() / 1000, t)) return 0;
    return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

int64_t tickNow() { return repHooks().tickMs ? repHooks().tickMs() : uptimeMs(); }

std::wstring sentListPath() { return logsDir() + L"\\support-sent.txt"; }

bool maskMatch(std::wstring_view mask, std::wstring_view name) {
    if (mask.empty()) return name.empty();
    if (mask[0] == L'*') {
        for (std::size_t i = 0; i <= name.size(); ++i)
            if (maskMatch(mask.substr(1), name.substr(i))) return true;
        return false;
    }
    if (name.empty()) return false;
    if (mask[0] != L'?' && std::towlower(mask[0]) != std::towlower(name[0])) return false;
    return maskMatch(mask.substr(1), name.substr(1));
}

// Seconds of the day of a day-log line's stamp ("HH:MM:SS..."), -1 when the
// line has none.
int64_t stampSec(std::string_view line) {
    if (line.size() < 8 || line[0] < '0' || line[0] > '9' || line[2] != ':' || line[5] != ':') return -1;
    const auto two = [&](std::size_t at) {
        const char a = line[at], b = line[at + 1];
        return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : -1;
    };
    const int h = two(0), m = two(3), s = two(6);
    if (h < 0 || m < 0 || s < 0) return -1;
    return h * 3600 + m * 60 + s;
}

std::set<std::string> sentNames() {
    std::set<std::string> out;
    const std::string text = readFile(sentListPath());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.insert(line);
        at = end + 1;
    }
    return out;
}

std::string trimmedEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// The day logs of the report and their gathered text (older day first).
void attachLogs(RepReport& report, int period, std::string& gathered) {
    const int64_t now = daySecNow();
    const auto logs = repLogFiles(L"????-??-??.log", 3);
    std::size_t take = logs.empty() ? 0 : 1;
    if (logs.size() > 1 && (period == 2 || (period == 0 && now <= twoHoursSec - 1))) take = 2;
    for (std::size_t i = 0; i < take; ++i) {
        std::string part = maskSecrets(logTail(readFile(logs[i].second), dayLogTailBytes));
        if (period == 0) part = repLogFrom(part, i == 0 ? std::max<int64_t>(0, now - twoHoursSec) : now + dayBeforeSec);
        gathered = part + gathered;
        repAddFile(report, toUtf8(logs[i].first), part);
    }
}

// The crash and hang reports not sent before, at most three; their names.
std::vector<std::string> attachReports(RepReport& report, int period) {
    const std::set<std::string> sent = sentNames();
    std::vector<std::string> fresh;
    for (const wchar_t* mask : {L"crash-*.txt", L"hang-*.txt"}) {
        for (const auto& [name, path] : repLogFiles(mask, period == 2 ? 2 : 1)) {
            if (static_cast<int>(fresh.size()) >= maxReports) return fresh;
            const std::string n = toUtf8(name);
            if (sent.count(n)) continue;
            repAddFile(report, n, maskSecrets(logTail(readFile(path), reportTailBytes)));
            fresh.push_back(n);
        }
    }
    return fresh;
}

// The report is over: the menu's bar goes with the last one, and the main
// loop's next tick repaints what changed.
void finish() {
    if (--repPending <= 0) repProgress = -1;
    wakeUi();
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> repLogFiles(const std::wstring& mask, int days) {
    namespace fs = std::filesystem;
    struct Found {
        fs::file_time_type time;
        std::wstring name;
    };
    std::vector<Found> found;
    const std::wstring dir = logsDir();
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
    std::error_code ec;
    for (fs::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_directory(fec)) continue;
        const std::wstring name = fileNameOf(it->path());
        if (!maskMatch(mask, name)) continue;
        const auto time = it->last_write_time(fec);
        if (fec || time < oldest) continue;
        found.push_back({time, name});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.time > b.time; });
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (const Found& f : found) out.emplace_back(f.name, dir + L"\\" + f.name);
    return out;
}

void repAddFile(RepReport& report, const std::string& name, const std::string& data) {
    if (data.empty()) return;
    std::string z(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(z.data(), z.size(), data.data(), data.size(), zstdLevel);
    if (ZSTD_isError(n)) return;
    report.files.push(J::object({{"name", name + ".zst"}, {"zlen", J(static_cast<unsigned long long>(n))}}));
    report.blob.append(z.data(), n);
}

bool repProgressFn(std::uint64_t sent, std::uint64_t total) {
    if (uploadFn) return uploadFn(sent, total);
    repProgress = uploadPercent(sent, total);
    return true;
}

std::string repLogFrom(const std::string& log, int64_t fromSec) {
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const int64_t sec = stampSec(std::string_view(log).substr(at, end - at));
        if (sec >= fromSec) return at == 0 ? log : "…(журнал с " + log.substr(at, 5) + ")\r\n" + log.substr(at);
        at = end + 1;
    }
    return {};
}

std::pair<std::string, std::string> repExCoin(const std::string& text) {
    const std::size_t cut = text.find_first_of(" :/");
    if (cut == std::string::npos) return {text, ""};
    return {text.substr(0, cut), text.substr(cut + 1)};
}

void repSend(std::string description, std::string exCoin, bool attachLog, int period, uint64_t turn) {
    {
        std::unique_lock lock(repMutex);
        turnCv.wait(lock, [turn] { return servedTurn == turn; });
    }
    repProgress = 0;
    std::string error;
    try {
        RepReport report;
        std::string gathered;
        std::vector<std::string> fresh;
        if (attachLog) {
            attachLogs(report, period, gathered);
            fresh = attachReports(report, period);
        }
        SrvRpc rpc;
        const std::vector<std::wstring> list = serverList("data", homeDataDefault());
        bool open = false;
        error = rpcNoLinkText;
        for (std::size_t i = 0; i < list.size() && !open; ++i) {
            std::string why;
            open = rpc.connect(list[i], why, i + 1 == list.size() ? SrvRpc::lastConnectMs : SrvRpc::connectMs,
                               SrvRpc::dataPort, homeDataPin());
            if (!open) error = why;
        }
        if (!open) throw SrvRpcError(error);
        const auto [ex, sym] = repExCoin(exCoin);
        const J args = J::object({{"dev", machineId()},
                                  {"ver", appVersion},
                                  {"build", "common"},
                                  {"text", description},
                                  {"ex", ex},
                                  {"sym", sym},
                                  {"summary", attachLog ? logDigest(gathered, digestKinds) : std::string()},
                                  {"files", report.files},
                                  {"bin", J(static_cast<unsigned long long>(report.blob.size()))}});
        const int64_t start = tickNow();
        J r;
        if (report.blob.empty()) {
            r = rpc.call("wreport", args);
        } else {
            uploadFn = uploadProgress(repProgress, tickNow);
            try {
                r = rpc.upload("wreport", args, report.blob, repProgressFn);
            } catch (...) {
                uploadFn = nullptr;
                throw;
            }
            uploadFn = nullptr;
        }
        if (!r.get("ok").truthy()) throw SrvRpcError(r.get("e").str());
        const std::string n = r.get("n").str();
        char took[64];
        std::snprintf(took, sizeof took, " (%.0f КБ за %.0f с)", report.blob.size() / 1024.0,
                      (tickNow() - start) / 1000.0);
        DayLog::write("Техподдержка: отправлено, № " + n + took, false);
        if (!fresh.empty()) {
            if (std::FILE* f = openFile(sentListPath(), "ab")) {
                for (const std::string& name : fresh) std::fprintf(f, "%s\n", name.c_str());
                std::fclose(f);
            }
        }
        appJournal.add("Техподдержка: обращение № " + n + " отправлено. Спасибо — разберём и ответим.");
    } catch (const std::exception& e) {
        std::string text = std::string("Техподдержка: не отправлено — ") + e.what();
        if (attachLog && (period == 1 || period == 2)) text += ". Попробуйте с журналом «за 2 часа» или без журнала";
        appJournal.add(text, true);   // its line in the day log is an important one
    }
    {
        std::lock_guard lock(repMutex);
        ++servedTurn;
    }
    turnCv.notify_all();
    finish();
}

std::string repSubmit(const std::string& description, const std::string& exCoin, bool attachLog, int periodChoice,
                      int routeChoice) {
    std::string text = trimmedEnd(description);
    if (text.empty()) return repBlankHint;
    repPeriod = std::clamp(periodChoice, 0, 2);
    const int32_t row = routeChoice - 1;
    bool changed = false;
    {
        std::lock_guard lock(proxyListMutex);
        const bool valid = row == -1 || (row >= 0 && row < static_cast<int32_t>(proxyList.size()));
        if (valid && row != updProxy) {
            updProxy = row;
            changed = true;
        }
    }
    if (changed) proxiesSave();
    ++repPending;
    int idle = -1;
    repProgress.compare_exchange_strong(idle, 0);
    const int period = repPeriod;
    const uint64_t turn = repTakeTurn();
    try {
        startDetached([text = std::move(text), exCoin, attachLog, period, turn]() mutable {
            runGuarded("техподдержка", [&] { repSend(std::move(text), std::move(exCoin), attachLog, period, turn); });
        });
    } catch (const std::exception& e) {
        appJournal.add(std::string("Техподдержка: не отправлено — ") + e.what(), true);
        {
            std::lock_guard lock(repMutex);   // the turn passes on to the next report
            ++servedTurn;
        }
        turnCv.notify_all();
        finish();
    }
    return {};
}
