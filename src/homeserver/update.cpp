/*
 * Asks the server for a newer version and keeps the small pieces the download, installation and
 * rollback share: paths, status text, the pending record and the signature test. The timer and the
 * user's click both go through updCheck, which claims the shared state by compare-exchange and
 * runs the request on a detached thread. The answer is written back only if the state still says
 * checking, so a check never overrides a download that began meanwhile. An offer is stored only
 * after its key, signature and name pass, and a record read from disk goes through the same
 * signature test.
 */
#include "homeserver/update.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "core/update_state.h"
#include "homeserver/home_config.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "homeserver/update_os.h"
#include "homeserver/update_steps.h"
#include "net/hash.h"
#include "net/secp256k1.h"

std::atomic<bool> updManual{false};
int64_t updNextCheck = 0;
std::atomic<bool> updVersionsChanged{false};
std::atomic<int> updThreads{0};

UpdHooks& updHooks() {
    static UpdHooks h;
    return h;
}

namespace {

std::mutex keyMu;
std::optional<std::string> keyOverride;   // under keyMu

std::mutex pendingMu;
UpdOffer pendingRecord;    // under pendingMu

int64_t tickNow() { return updHooks().tickMs ? updHooks().tickMs() : uptimeMs(); }

std::wstring skipPath() { return dataDir() + L"\\updskip.txt"; }

// A state check's result replaces the checking state only: a download the
// user started meanwhile keeps its own.
bool settle(int32_t state) {
    // A failed exchange writes the found state into its first argument, so the expected value
    // needs a fresh local on each call.
    int32_t expect = updChecking;
    return updState.compare_exchange_strong(expect, state);
}

// True when the user asked for the running check: it was his, or he asked
// while an automatic one ran (read after the check settled, see updCheck).
bool asked(bool manual) { return manual || updManual.load(); }

// Does nothing once the state has left checking. An automatic check's failure shows in the status
// line alone; the journal gets it only when the user asked.
void checkFailed(const std::string& text, bool manual) {
    if (!settle(updFailed)) return;
    upd::status("Обновление: " + text);
    if (asked(manual)) appJournal.add("Обновление: " + text, true);
}

// The offer of a "wupdate" reply; code 0 when the reply is no object.
UpdOffer offerOf(const J& r) {
    UpdOffer o;
    if (r.kind != J::objKind) return o;
    const double code = r.get("code").num(0);
    // Converting a double outside the target range is undefined, so the bound is tested first; 2e9
    // lies below the int32_t limit of 2147483647. NaN, infinity and larger values become 0, the
    // code of no offer.
    o.code = std::isfinite(code) && std::fabs(code) < 2e9 ? static_cast<int32_t>(code) : 0;
    const auto whole = [](const J& v) {
        const double d = v.num(0);
        return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<int64_t>(d) : int64_t(0);
    };
    o.name = r.get("name").str();
    o.notes = r.get("notes").str();
    o.sha256 = r.get("sha256").str();
    o.size = whole(r.get("size"));
    o.zsize = whole(r.get("zsize"));
    o.sig = r.get("sig").str();
    return o;
}

void runCheck(bool manual) {
    SrvRpc rpc;
    std::string err;
    if (!rpc.open(err)) return checkFailed(err, manual);
    J r;
    try {
        r = rpc.call("wupdate", srvIdent(J::object({{"code", versionCode}})));
    } catch (const std::exception& e) {
        return checkFailed(e.what(), manual);
    }
    const UpdOffer o = offerOf(r);
    const int norm = updCodeNorm(o.code);
    if (r.kind == J::objKind && norm > versionCode) {
        // After a rollback updSkip holds the code of the version that was left, so automatic
        // checks stay quiet until something higher appears. A manual check ignores it.
        if (manual || updCodeNorm(updSkip.load()) < norm) {
            // Nothing of an offer is kept, or downloaded later, unless the
            // update key vouches for it.
            if (updSignKey().empty()) return checkFailed(updNoKeyText, manual);
            if (!updOfferSigned(o)) return checkFailed(updBadSigText, manual);
            if (!upd::plainVersionName(o.name)) return checkFailed(updBadNameText, manual);
            // Stored before the state changes, so whoever sees updNewer finds the offer already in
            // place.
            setUpdOffer(o);
            if (settle(updNewer)) upd::status("Есть новая версия " + o.name);
        } else if (settle(updLatest)) {
            upd::status("Версия " + o.name + " не предлагается (был откат) — «Проверить» покажет её");
        }
        return;
    }
    if (!settle(updLatest)) return;
    upd::status(std::string("Установлена последняя версия (") + appVersion + ")");
    if (asked(manual)) appJournal.add("Обновление: установлена последняя версия");
}

}  // namespace

namespace upd {

std::wstring programPath() { return updHooks().programPath ? updHooks().programPath() : exePath(); }
std::wstring newPath() { return programPath() + L".new"; }
std::wstring oldPath() { return programPath() + L".old"; }
std::wstring keptPath(const std::wstring& name, const wchar_t* ext) {
    return versionsDir() + L"\\" + keptPrefix + name + ext;
}

void status(const std::string& text) { setUpdStatus(toWide(text)); }

void failed(const std::string& text, bool journal) {
    updState = updFailed;
    status("Обновление: " + text);
    if (journal) appJournal.add("Обновление: " + text, true);
}

void setPending(const UpdOffer& record) {
    std::lock_guard lock(pendingMu);
    pendingRecord = record;
}

UpdOffer pending() {
    std::lock_guard lock(pendingMu);
    return pendingRecord;
}

std::string recordText(const UpdOffer& o) { return updSignedText(o) + o.sig + "\n"; }

UpdOffer recordOf(const std::string& text) {
    // Six lines of the signed text, then the signature.
    std::size_t at = 0;
    std::string lines[7];
    for (std::string& line : lines) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return {};
        line = text.substr(at, end - at);
        at = end + 1;
    }
    // The seven lines must use up the whole text; bytes after the signature's newline make the
    // record invalid.
    if (lines[0] != "vd-update" || at != text.size()) return {};
    const auto number = [](const std::string& s, int64_t& out) {
        // At most 18 characters keep the value inside int64_t, so strtoll cannot overflow.
        if (s.empty() || s.size() > 18) return false;
        for (std::size_t i = s[0] == '-' ? 1 : 0; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        out = std::strtoll(s.c_str(), nullptr, 10);
        return true;
    };
    UpdOffer o;
    int64_t code = 0;
    if (!number(lines[1], code) || !number(lines[4], o.size) || !number(lines[5], o.zsize)) return {};
    // The cast may drop high bits: 4294967297 becomes 1. The comparison with the rebuilt text
    // below then refuses the record, because "1" is not what was read.
    o.code = static_cast<int32_t>(code);
    o.name = lines[2];
    o.sha256 = lines[3];
    o.sig = lines[6];
    // Rebuilding the text admits one spelling per record: "007", "-0" or a lone "-" parse as
    // numbers but come back different.
    if (o.code == 0 || !plainVersionName(o.name) || updSignedText(o) + o.sig + "\n" != text || !updOfferSigned(o))
        return {};
    return o;
}

// The name becomes part of a file name in the versions folder, so only digits and single inner
// dots pass: "1.2.3" is accepted, "1..2", ".5" and "1/2" are not.
bool plainVersionName(const std::string& name) {
    if (name.empty() || name.size() > 24 || name.front() == '.' || name.back() == '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Index i - 1 is valid here, as a leading dot was refused above.
        if (c == '.' && name[i - 1] == '.') return false;
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

}  // namespace upd

std::string updSignKey() {
    std::lock_guard lock(keyMu);
    return keyOverride ? *keyOverride : std::string(updSignKeyText);
}

void setUpdKeyForTests(std::optional<std::string> publicKeyHex) {
    std::lock_guard lock(keyMu);
    keyOverride = std::move(publicKeyHex);
}

// The field order is also the line order recordOf reads back; changing it invalidates existing
// signatures and stored records.
std::string updSignedText(const UpdOffer& o) {
    return "vd-update\n" + std::to_string(o.code) + "\n" + o.name + "\n" + o.sha256 + "\n" + std::to_string(o.size) +
           "\n" + std::to_string(o.zsize) + "\n";
}

bool updOfferSigned(const UpdOffer& o) {
    const std::string key = updSignKey();
    // 128 hex digits stand for the 64 signature bytes required below. With no key, every offer is
    // refused.
    if (key.empty() || o.sig.size() != 128) return false;
    const Bytes sig = hexBytes(o.sig);
    return sig.size() == 64 && ecdsaVerify(sha256(bytesOf(updSignedText(o))), sig, hexBytes(key));
}

void updCheck(bool manual) {
    int32_t s = updState.load();
    for (;;) {
        if (s == updChecking && manual) {
            // The user asks while an automatic check runs: that check's result
            // is told as his own would be. The flag is set before the state is
            // read again and read by the check after it settled, so either the
            // check sees it or this finds the check ended and starts his.
            updManual = true;
            s = updState.load();
            if (s == updChecking) return;
            continue;
        }
        if (s == updChecking || s == updDownloading || s == updReady) return;
        // On failure, even a spurious one, s receives the current state and the tests above run
        // again on it.
        if (updState.compare_exchange_weak(s, updChecking)) break;
    }
    updManual = manual;
    upd::status("Проверка…");
    // Counted before the thread starts, so a waiter cannot see zero while a check is about to run;
    // the catch below takes it back if no thread came up.
    ++updThreads;
    try {
        startDetached([manual] {
            runGuarded("обновление: проверка", [manual] {
                try {
                    runCheck(manual);
                } catch (const std::exception& e) {
                    checkFailed(e.what(), manual);   // the state never stays at checking
                    throw;
                }
            });
            --updThreads;
        });
    } catch (const std::exception& e) {
        --updThreads;
        checkFailed(e.what(), manual);
    }
}

void updCheckClick() {
    if (updState.load() != updNewer) return updCheck(true);
    updShowReq = true;
    updShown = false;
}

void updTick() {
    const int64_t now = tickNow();
    // Zero marks the first call, which only schedules: a first tick at 10000 sets the check for
    // 13000.
    if (updNextCheck == 0) {
        updNextCheck = now + updFirstCheckMs;
        const FileHead skip = loadStateFile(skipPath());
        if (skip.opened && !skip.failed) {
            char* end = nullptr;
            const long v = std::strtol(skip.text.c_str(), &end, 10);
            // An unmoved end pointer means no digits were found; such text, or a value out of
            // range, leaves updSkip as it was.
            if (end != skip.text.c_str() && v > 0 && v < 2000000000) updSkip = static_cast<int>(v);
        }
        const std::wstring old = upd::oldPath();
        // updInstall leaves the replaced program at this path. If it cannot be moved to the
        // versions folder it is deleted.
        if (updos::exists(old) && !updos::move(old, upd::keptPath(L"prev", L".exe"))) updos::remove(old);
    }
    if (now >= updNextCheck) {
        // Counted from now, not from the missed due time, so a long pause brings one check instead
        // of a burst. A refused check also waits the full interval.
        updNextCheck = now + updCheckEveryMs;
        updCheck(false);   // refuses itself while a check, a download or an installation runs
    }
    const int32_t s = updState.load();
    // While checking, the request is kept because an offer may still come; any state but updNewer
    // after that drops it.
    if (updShowReq.load() && s != updChecking && s != updNewer) updShowReq = false;
}
