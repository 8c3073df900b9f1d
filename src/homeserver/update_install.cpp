// The installation of the file waiting beside the program, the kept
// versions and the rollback to one of them. UI thread.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/update_state.h"
#include "homeserver/update.h"
#include "homeserver/update_os.h"
#include "homeserver/update_steps.h"
#include "net/hash.h"

namespace {

constexpr std::size_t prefixChars = 15;   // "VantrelDovarin_"
constexpr wchar_t prevText[] = L"prev";
constexpr wchar_t prevLabel[] = L"предыдущая";

// Every kept program file of the versions folder by the naming rules, the
// running version left out, highest code first; unchecked.
std::vector<UpdVersion> keptFiles() {
    std::vector<UpdVersion> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fsPath(versionsDir()), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::wstring name = fileNameOf(it->path());
        if (name.size() < prefixChars + 4 || name.compare(0, prefixChars, upd::keptPrefix) != 0 ||
            name.compare(name.size() - 4, 4, L".exe") != 0)
            continue;
        const std::wstring text = name.substr(prefixChars, name.size() - prefixChars - 4);
        if (text == toWide(appVersion)) continue;
        UpdVersion v;
        v.path = versionsDir() + L"\\" + name;
        if (text == prevText) {
            v.code = 0;
            v.label = prevLabel;
        } else {
            v.code = updVersionCode(text);
            v.label = text;
        }
        out.push_back(std::move(v));
    }
    std::stable_sort(out.begin(), out.end(), [](const UpdVersion& a, const UpdVersion& b) { return a.code > b.code; });
    return out;
}

// The valid signed records of the versions folder by version name.
std::map<std::string, UpdOffer> records() {
    std::map<std::string, UpdOffer> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fsPath(versionsDir()), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = toUtf8(fileNameOf(it->path()));
        if (name.size() <= prefixChars + 4 || name.compare(name.size() - 4, 4, ".sig") != 0) continue;
        const UpdOffer r = upd::recordOf(readFile(versionsDir() + L"\\" + toWide(name)));
        if (r.code != 0 && name == toUtf8(upd::keptPrefix) + r.name + ".sig") out[r.name] = r;
    }
    return out;
}

// The SHA-256 of kept files, by path, while their size and time stay: the
// list is read again every few seconds by the settings page.
struct Digest {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    std::string sha256;
};
std::mutex digestMu;
std::map<std::wstring, Digest> digests;   // under digestMu

std::string fileSha256(const std::wstring& path, std::uintmax_t& size) {
    std::error_code ec;
    const auto p = fsPath(path);
    size = std::filesystem::file_size(p, ec);
    if (ec) return {};
    const auto time = std::filesystem::last_write_time(p, ec);
    if (ec) return {};
    {
        std::lock_guard lock(digestMu);
        const auto it = digests.find(path);
        if (it != digests.end() && it->second.size == size && it->second.time == time) return it->second.sha256;
    }
    const std::string bytes = readFile(path);
    if (bytes.size() != size) return {};
    const std::string digest = hexOf(sha256(bytesOf(bytes)));
    std::lock_guard lock(digestMu);
    digests[path] = {size, time, digest};
    return digest;
}

// The record that vouches for a kept file: the record of its own version, or
// for the previous-program file any record of the same bytes.
bool vouched(const UpdVersion& v, const std::map<std::string, UpdOffer>& recs, UpdOffer& record) {
    std::uintmax_t size = 0;
    const std::string digest = fileSha256(v.path, size);
    if (digest.empty()) return false;
    for (const auto& [name, r] : recs) {
        if (v.code != 0 && toWide(name) != v.label) continue;
        if (r.sha256 == digest && static_cast<std::uintmax_t>(r.size) == size) {
            record = r;
            return true;
        }
    }
    return false;
}

void journalError(const std::string& text) { appJournal.add(text, true); }

}  // namespace

int32_t updVersionCode(std::wstring_view text) {
    int32_t parts[3] = {0, 0, 0};
    int n = 0;
    for (const wchar_t c : text) {
        if (c == L'.') {
            if (n < 2) ++n;   // digits after a third dot continue the third number
        } else if (c >= L'0' && c <= L'9') {
            if (parts[n] < 100000) parts[n] = parts[n] * 10 + (c - L'0');
        }
    }
    const int64_t code = int64_t(parts[0]) * 10000 + int64_t(parts[1]) * 100 + parts[2];
    return static_cast<int32_t>(std::min<int64_t>(code, 2000000000));
}

std::vector<UpdVersion> updVersions() {
    const std::map<std::string, UpdOffer> recs = records();
    std::vector<UpdVersion> out;
    for (UpdVersion& v : keptFiles()) {
        UpdOffer r;
        if (vouched(v, recs, r)) out.push_back(std::move(v));
    }
    return out;
}

void updInstall() {
    const std::wstring program = upd::programPath(), fresh = upd::newPath(), old = upd::oldPath();
    // The file beside the program is installed only as the signed record
    // has it, checked right before the swap: the folder may be written by
    // others between the download or the copy and now.
    const UpdOffer expect = upd::pending();
    const std::string bytes = readFile(fresh);
    if (expect.code == 0 || static_cast<int64_t>(bytes.size()) != expect.size ||
        hexOf(sha256(bytesOf(bytes))) != expect.sha256)
        return upd::failed("файл повреждён (контрольная сумма не совпала)", true);

    updos::copy(program, upd::keptPath(toWide(appVersion), L".exe"));
    const std::vector<UpdVersion> kept = keptFiles();
    for (std::size_t i = updKeptVersions; i < kept.size(); ++i) {
        updos::remove(kept[i].path);
        if (kept[i].code != 0) updos::remove(upd::keptPath(kept[i].label, L".sig"));
    }

    updos::remove(old);
    // The program goes back only when it was moved away: what stands in the
    // ".old" place when the first move fails is not the program.
    if (!updos::move(program, old)) return upd::failed("не удалось заменить файл программы", true);
    if (!updos::move(fresh, program)) {
        updos::move(old, program);
        return upd::failed("не удалось заменить файл программы", true);
    }
    upd::setPending({});

    const bool closing = updHooks().closeForUpdate && updHooks().closeForUpdate();
    if (!closing) {
        journalError("Обновление установлено — заработает после перезапуска программы (сейчас закрытие отменено)");
        return;
    }
    const bool started = updHooks().startProgram ? updHooks().startProgram(program, L"--updated")
                                                 : updos::start(program, L"--updated");
    if (!started) DayLog::write("Обновление: новая версия не запустилась — запустите программу снова", true);
}

void updRollback(const std::wstring& label, const std::wstring& path) {
    // Only a kept file that a signed record vouches for, and only from the
    // versions folder's own list.
    const std::map<std::string, UpdOffer> recs = records();
    UpdOffer record;
    bool listed = false;
    for (const UpdVersion& v : keptFiles()) {
        if (v.path != path || v.label != label) continue;
        listed = vouched(v, recs, record);
        break;
    }
    if (!listed) return journalError("Откат: версия " + toUtf8(label) + " не подтверждена подписью");

    const std::wstring running = toWide(appVersion);
    const std::wstring text = L"Вернуть версию " + label + L" (сейчас " + running +
                              L")?\n\nПрограмма перезапустится; окна, настройки и ключи останутся. Версия " + running +
                              L" сохранится — к ней можно вернуться так же. Сама программа на неё больше не "
                              L"обновится — только по «Проверить».";
    if (!updHooks().ask || !updHooks().ask(text, L"Vantrel Dovarin — откат")) return;
    if (!updos::copy(path, upd::newPath())) return journalError("Откат: файл версии не скопирован");
    updSkip = versionCode;
    writeFileAtomic(dataDir() + L"\\updskip.txt", std::to_string(versionCode) + "\n");
    DayLog::write(std::string("Откат: ") + appVersion + " → " + toUtf8(label), false);
    upd::setPending(record);
    updInstall();
}

void updRollbackClick(const UpdVersion& entry) {
    updRollback(entry.label, entry.path);
    updVersionsChanged = true;
}
