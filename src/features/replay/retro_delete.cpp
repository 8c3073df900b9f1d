// The user's deletes of recordings: one recording, one deal's stretch,
// everything; files in use stay. UI thread.
#include <filesystem>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_reader.h"
#include "features/replay/rtr_writer.h"

std::function<bool(void* owner, const std::wstring& text)> retroAsk;

namespace {
constexpr std::int64_t dealMarginMs = 120000;

// With no question hook installed the answer is no, so nothing is deleted unasked.
bool ask(void* owner, const std::wstring& text) { return retroAsk && retroAsk(owner, text); }
}  // namespace

void retroDelete(void* owner, const RetroRec& r) {
    // Cut by position: "2025-03-07" gives day 07 and month 03; a shorter text leaves both empty.
    const std::wstring dd = r.day.size() >= 10 ? r.day.substr(8, 2) : L"";
    const std::wstring mm = r.day.size() >= 10 ? r.day.substr(5, 2) : L"";
    if (!ask(owner, L"Удалить запись " + r.symbol + L" (" + r.market + L") за " + dd + L"." + mm + L"?")) return;
    int stayed = 0;
    for (const std::wstring& file : r.files) {
        const std::string path = toUtf8(file);
        // A file in use is never tried; one whose removal fails counts as left behind too.
        if (recUsed(path) || !rtrRemove(path)) ++stayed;
    }
    if (stayed > 0) appJournal.add("Ретроспектива: часть записи пишется или открыта сейчас — она осталась", true);
    retroInfoDrop(r);
    retroIndexRefresh();
}

void retroDeleteTrade(void* owner, const RetroRec& r, const RetroDeal& d) {
    if (!ask(owner, L"Удалить эту сделку из записи " + r.symbol + L"? (её отрезок ± 2 мин)")) return;
    int inUse = 0;
    for (const std::wstring& file : r.files) {
        const std::string path = toUtf8(file);
        if (recUsed(path)) {
            ++inUse;
            continue;
        }
        // The cut goes to a file beside the recording, so the original stays whole until the
        // replacement succeeds.
        const std::string tmp = path + ".tmp";
        int kept = 0;
        // A deal from 600000 to 660000 cuts 480000 to 780000. kept tells a shortened recording
        // from one with nothing left.
        const bool cut = rtrCutRange(path, tmp, d.entryMs - dealMarginMs, d.exitMs + dealMarginMs, kept);
        if (cut && kept > 0) {
            if (!replaceFile(utf8Path(tmp), file)) rtrRemove(tmp);
        } else if (cut) {
            // The stretch covered every block: the file goes whole.
            rtrRemove(tmp);
            rtrRemove(path);
        } else {
            // The cut failed: the recording stays as it was and only the partial copy goes.
            rtrRemove(tmp);
        }
    }
    if (inUse > 0) appJournal.add("Ретроспектива: запись пишется или открыта сейчас — удалите позже", true);
    retroInfoDrop(r);
    retroIndexRefresh();
}

void retroDeleteAll(void* owner) {
    if (!ask(owner, L"Удалить все записи ретроспективы? (кроме тех, что пишутся или открыты сейчас)")) return;
    for (const RetroFile& f : retroFiles()) {
        const std::string path = toUtf8(f.path);
        // Files in use are passed over without a message, as the question already said they would
        // stay.
        if (!recUsed(path)) rtrRemove(path);
    }
    retroIndexRefresh();
}
