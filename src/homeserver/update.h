// The program's own updates: the version check at start and every five
// minutes with the signed offer it stores, the download of the offered
// program file in verified parts, its installation beside a kept copy of
// the running version, and the rollback to a kept version. The shared state
// is core/update_state.h's and the offer core/status_texts.h's. updTick,
// updCheck, updDownload, updInstall and the rollback are called on the UI
// thread; the check and the download run on detached threads of their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_texts.h"

// What the updater reaches beyond itself. The shell fills the first two at
// start-up; the others are seams of the tests (empty: the system's).
struct UpdHooks {
    // The normal exit with the update's reason: every main window asked to
    // close; true when the program is closing (the user did not cancel).
    std::function<bool()> closeForUpdate;
    // A Yes / No question on the last main window; true for Yes.
    std::function<bool(const std::wstring& text, const std::wstring& caption)> ask;
    std::function<int64_t()> tickMs;                 // empty: the uptime tick
    std::function<void(int64_t ms)> sleepMs;         // a part's waits between tries; empty: the thread sleeps
    std::function<std::wstring()> programPath;       // empty: exePath()
    std::function<bool(const std::wstring& path, const std::wstring& args)> startProgram;   // empty: updos::start
    int maxWorkers = 0;                              // benchmarks: fewer part workers; 0: updMaxWorkers
};
UpdHooks& updHooks();

constexpr int64_t updFirstCheckMs = 3000;
constexpr int64_t updCheckEveryMs = 300000;
constexpr int64_t updPartBytes = 524288;
constexpr int updMaxWorkers = 4;
constexpr int updPartTries = 4;
constexpr int updKeptVersions = 5;

// The running or last check was asked for by the user.
extern std::atomic<bool> updManual;
// Tick of the next automatic check; 0 before updTick's first call (UI thread).
extern int64_t updNextCheck;
// The kept versions changed (a rollback ran): the settings page reads the
// list again at once.
extern std::atomic<bool> updVersionsChanged;
// Check and download threads that have not ended yet (their last step is
// done once this drops; tests wait for it).
extern std::atomic<int> updThreads;

// ---- the check and the offer ------------------------------------------------

// The main tick's step: the first call reads updskip.txt and moves the
// program file an installation replaced to the versions folder; checks 3 s
// after start and then every 5 minutes; a request to see an offer lapses when
// a check ends without one.
void updTick();
// Starts a check unless one, a download or an installation is under way.
void updCheck(bool manual);
// The settings page's update control: a manual check, or with an offer
// stored the request to show it.
void updCheckClick();

// The text an offer's signature covers:
// "vd-update\n" code "\n" name "\n" sha256 "\n" size "\n" zsize "\n".
std::string updSignedText(const UpdOffer& o);
// The offer's "sig" verifies under the build's update key.
bool updOfferSigned(const UpdOffer& o);
// The build's update key (SEC1 hex; empty: the build has none). Tests set
// one of their own, or none ("": a build without a key; nullopt: the build's
// again); never read from a file.
std::string updSignKey();
void setUpdKeyForTests(std::optional<std::string> publicKeyHex);

inline constexpr char updNoKeyText[] = "в этой сборке нет ключа подписи — обновления отключены";
inline constexpr char updBadSigText[] = "подпись версии не подтверждена";
inline constexpr char updBadNameText[] = "сервер прислал версию без номера";

// ---- the download, the installation and the rollback ------------------------

// Starts the download of the stored offer unless none is stored or one runs.
void updDownload();
// The number of compressed parts of an offer and the workers that fetch them.
struct UpdParts {
    int64_t parts = 0;
    int workers = 0;
};
UpdParts updPartsOf(int64_t zsize, int maxWorkers = updMaxWorkers);

// Installs the file waiting beside the program (program path + ".new") once
// it matches the signed record it was written or copied from: the running
// version kept in the versions folder, the program file swapped, the program
// closed and started again with "--updated". UI thread.
void updInstall();

struct UpdVersion {
    int32_t code = 0;        // major x 10000 + minor x 100 + patch; 0 for the previous-program file
    std::wstring label;      // the version text, or "предыдущая"
    std::wstring path;
};
// The kept versions that a signed record of the versions folder vouches for,
// highest code first (the running version is not among them).
std::vector<UpdVersion> updVersions();
// A kept version's code from its text: up to three numbers separated by "."
// (other characters ignored, digits after a third dot continuing the third).
int32_t updVersionCode(std::wstring_view text);
// Asks, then installs that kept version; the running version is not offered
// again by automatic checks.
void updRollback(const std::wstring& label, const std::wstring& path);
// The settings page's "Вернуть " + label button.
void updRollbackClick(const UpdVersion& entry);
