#include "app/update_ask.h"

#include <vector>

#include "app/openers.h"
#include "app/windows.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "homeserver/update.h"
#include "ui/text_table.h"

namespace {

// -1, 0 or 1 as a is older, the same or newer than b (the shorter padded
// with zeros).
int compareVersions(const std::vector<int>& a, const std::vector<int>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string trimmedEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

void* lastMainWindow() {
    for (auto it = winList.rbegin(); it != winList.rend(); ++it)
        if ((*it)->main) return (*it)->hwnd;
    return nullptr;
}

}  // namespace

std::string updNotesShown(const std::string& notes, const std::string& offeredName) {
    const std::vector<int> running = versionParse(appVersion), offered = versionParse(offeredName);
    std::string newer, offer;
    bool anyHeader = false, inNewer = false, inOffer = false;
    std::size_t at = 0;
    while (at <= notes.size()) {
        std::size_t end = notes.find('\n', at);
        if (end == std::string::npos) end = notes.size();
        const std::string line = notes.substr(at, end - at);
        const std::vector<int> v = versionParse(line);
        if (!v.empty()) {
            anyHeader = true;
            inNewer = compareVersions(v, running) > 0;
            inOffer = !offered.empty() && compareVersions(v, offered) == 0;
        }
        if (inNewer) newer += line + "\n";
        if (inOffer) offer += line + "\n";
        if (end == notes.size()) break;
        at = end + 1;
    }
    if (!anyHeader) return notes;
    if (std::string t = trimmedEnd(newer); !t.empty()) return t;
    if (std::string t = trimmedEnd(offer); !t.empty()) return t;
    return notes;
}

void updateAsk(const UpdAskWindow& window, const UpdAskBox& box) {
    if (updState.load() == updNewer && !updShown && updShowReq.load()) {
        updShowReq = false;
        updShown = true;
        const UpdOffer o = updOfferCopy();
        UpdAskView v;
        v.owner = lastMainWindow();
        v.caption = tr(L"Vantrel Dovarin — обновление");
        v.label = L"Доступна версия " + toWide(o.name) + L" (у вас " + toWide(appVersion) + L")";
        v.notes = toWide(updNotesShown(o.notes, o.name));
        v.question = L"Обновить сейчас? Программа перезапустится, окна и настройки сохранятся.";
        int answer = window ? window(v) : 0;
        if (answer == 0) answer = box && box(v) ? 1 : 2;
        if (answer == 1) {
            updDownload();
        } else {
            setUpdStatus(L"Есть версия " + toWide(o.name) + L" — меню «Обновление»");
        }
    }
    if (updState.load() == updReady) {
        updState = updIdle;
        updInstall();
    }
}
