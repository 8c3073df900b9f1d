/*
 * Runs the settings window's single editable text field: opening it with a starting text,
 * committing it and dropping it. The shared setField holds the field's id, row, column and text;
 * fieldCommit takes it out, closes the field and sends the text by id to one handler. A handler
 * checks the text and then stores it in a list, the bot state or the ladder dialog's working copy,
 * or passes it to a hook; a bad text is mostly reported in the journal and the old value stays.
 * Opening a field commits the one open before it, so typed text is not lost by moving on. Secrets
 * go through the same path, with their buffers zeroed along the way.
 */
#include "settings/set_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/sealed.h"
#include "net/proxies.h"
#include "net/proxy_detect.h"
#include "settings/hot_keys_page.h"
#include "settings/lad_dlg.h"
#include "settings/state_files.h"
#include "settings/text_lines.h"
#include "settings/tg_bot_state.h"

SetField setField;
std::wstring settingsSearch;
bool presetNaming = false;
FieldHooks fieldHooks;

// The position in this table is the offset from fieldId::ladKey, so the order must match the field
// ids. The bounds of 15 in commitLadKey, openLadKey and fieldCommit must change with its length.
const char* const ladFieldKeys[15] = {"slPct",  "autoSl", "tpPct",  "slSlip", "pendSlip",
                                      "bigN",   "bigK",   "fullUsd", "bigUsd", "big2Usd",
                                      "rngMin", "rngMax", "clFull",  "dustUsd", "trailOff"};

namespace {

constexpr const char* tokenRefused = "Telegram-бот: это не токен — он вида 123456789:AA… (из @BotFather)";
constexpr const char* tokenStored = "Telegram-бот: токен сохранён (только на этом компьютере)";
constexpr const char* tokenNotStored = "Telegram-бот: токен не сохранён — хранилище ключей недоступно";
constexpr const char* pinRefused = "PIN бота — от 4 до 8 цифр";
constexpr const char* pinStored = "Telegram-бот: PIN задан";
constexpr const char* reportRefused = "Время отчёта — например 21:00";
constexpr const char* tooLong = "Слишком длинный текст — оставлено прежнее значение";
constexpr const char* controlChars = "Текст с управляющими символами — оставлено прежнее значение";
constexpr const char* notNumber = "Это не число — оставлено прежнее значение";
constexpr const char* badPort = "Порт прокси — число от 1 до 65535";

// Returns void so that a handler can report and leave in one statement, before it has stored
// anything.
void refuse(const char* text) { appJournal.add(text, true, false); }

// Zeroes the characters before the string lets go of them. The writes go through a volatile
// pointer because a compiler may drop plain writes to memory that is not read again.
void wipeUtf8(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The text is wiped before the assignment, since replacing the string alone would leave its
// characters in memory.
void closeField() {
    wipe(setField.text);
    setField = SetField{};
}

// Besides the ASCII blanks this takes the ideographic space U+3000 and the no-break space U+00A0,
// which often arrive with pasted text.
bool isSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0x3000 || c == 0xA0; }

std::wstring trimmed(std::wstring_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    return std::wstring(s.substr(a, b - a));
}

// Looks at single bytes, so it strips ASCII blanks only; a no-break space takes two bytes in UTF-8
// and stays.
std::string trimmedUtf8(std::string_view s) {
    std::size_t a = 0, b = s.size();
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && sp(s[a])) ++a;
    while (b > a && sp(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

// Covers the codes below 0x20, DEL and 0x80 to 0x9F. Tab and line breaks are among them, so a text
// that passes fits on one line of a state file.
bool hasControl(std::wstring_view s) {
    return std::any_of(s.begin(), s.end(), [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
}


// An empty text keeps the old name, without a journal entry.
void commitConnName(const SetField& f) {
    const std::wstring& t = f.text;
    if (t.empty()) return;
    if (t.size() > maxFieldChars) return refuse(tooLong);
    if (hasControl(t)) return refuse(controlChars);
    if (fieldHooks.connRename) fieldHooks.connRename(f.row, t);
}

// Turns the table cell into an entry name and hands the text over as pending. A cell for which
// keyEntry has no answer is ignored.
void commitApiKey(SetField& f) {
    if (!fieldHooks.keyEntry || !fieldHooks.keyPending) return;
    const std::optional<std::string> entry = fieldHooks.keyEntry(f.row, f.column);
    if (entry) fieldHooks.keyPending(*entry, f.text);
}

// An installed hook replaces the built-in detection; it does not run in addition to it.
void startDetect(int32_t row) {
    if (fieldHooks.proxyDetect) fieldHooks.proxyDetect(row);
    else proxyDetect(row, false);
}

// 1..65535 from decimal digits only.
std::optional<int32_t> portOf(std::wstring_view t) {
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (t.empty() || t.size() > 5) return std::nullopt;
    int32_t p = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return std::nullopt;
        p = p * 10 + (c - L'0');
    }
    if (p < 1 || p > 65535) return std::nullopt;
    return p;
}

// Checks the text completely before taking the lock, so a refused text leaves the proxy as it was.
// The password is the exception to trimming: the untrimmed `text` is stored, because blanks at its
// ends may belong to it.
void commitProxy(int32_t id, int32_t row, std::wstring text) {
    if (text.size() > maxFieldChars) {
        wipe(text);
        return refuse(tooLong);
    }
    const std::wstring t = trimmed(text);
    // A password is taken as typed; the file seals it. Other texts go into
    // proxies.txt as they are and must stay on their line.
    if (id != fieldId::proxyPassword && hasControl(t)) return refuse(controlChars);
    std::optional<int32_t> port;
    std::wstring host = t;
    if (id == fieldId::proxyHost) {
        const std::size_t colon = t.find(L':');
        if (colon != std::wstring::npos && t.find(L':', colon + 1) == std::wstring::npos && colon + 1 < t.size()) {
            port = portOf(t.substr(colon + 1));
            if (!port) return refuse(badPort);
            host = t.substr(0, colon);
        }
        if (std::any_of(host.begin(), host.end(), isSpace)) return refuse(controlChars);
    }
    // An empty port is allowed and is stored as 0 below, which openProxyField shows as an empty
    // field again.
    if (id == fieldId::proxyPort && !t.empty()) {
        port = portOf(t);
        if (!port) return refuse(badPort);
    }
    {
        std::lock_guard<std::mutex> lk(proxyListMutex);
        // The row is checked under the lock because the list may have become shorter since the
        // field was opened.
        if (row < 0 || row >= static_cast<int32_t>(proxyList.size())) return;
        ProxyDef& d = proxyList[row];
        switch (id) {
        case fieldId::proxyName: d.name = t; break;
        case fieldId::proxyHost:
            d.host = host;
            // A host typed without a port keeps the port already stored.
            if (port) d.port = *port;
            break;
        case fieldId::proxyPort: d.port = port.value_or(0); break;
        case fieldId::proxyLogin: d.user = t; break;
        case fieldId::proxyPassword:
            // The old password is zeroed before the new one overwrites it.
            wipe(d.password);
            d.password = text;
            d.sealedUnread = false;
            break;
        }
    }
    wipe(text);
    // Saving and detection run after the block above has released proxyListMutex, so they may take
    // it themselves.
    proxiesSave();
    if (id == fieldId::proxyHost || id == fieldId::proxyPort) startDetect(row);
}

// A row inside the list is replaced, or erased when the text holds no words, which moves later
// rows up by one. The row just past the end is the one for adding; a row beyond that is ignored.
void commitComboPair(int32_t row, const std::wstring& text) {
    if (text.size() > maxFieldChars * 4) return refuse(tooLong);
    if (hasControl(text)) return refuse(controlChars);
    const std::string line = toUtf8(text);
    const bool words = !splitUpper(line).empty();
    if (row >= 0 && row < static_cast<int32_t>(comboPairs.size())) {
        if (words) comboPairs[row] = line;
        else comboPairs.erase(comboPairs.begin() + row);
    } else if (row == static_cast<int32_t>(comboPairs.size())) {
        if (!words) return;
        comboPairs.push_back(line);
    } else {
        return;
    }
    comboPairsSave();
}

void commitPreset(const std::wstring& text) {
    // Cleared first, so naming mode ends even when the name turns out empty or nothing can save
    // it.
    presetNaming = false;
    const std::string name = presetNameOf(text);
    if (name.empty() || !fieldHooks.presetSave) return;
    const int32_t kind = fieldHooks.presetSave(name);
    static const char* const kinds[3] = {"Перекидка", "Прострелы", "Выход"};
    // A kind outside 0..2 must not index the table; the message then has empty brackets.
    const std::string k = kind >= 0 && kind <= 2 ? kinds[kind] : "";
    appJournal.add("Пресет «" + name + "» сохранён (" + k + ")", false, true);
}

// Takes its own copy of the text so it can wipe it, and wipes each converted form as soon as the
// next one exists or the token has been handed over.
void commitToken(std::wstring text) {
    std::string utf = toUtf8(text);
    wipe(text);
    std::string token = trimmedUtf8(utf);
    wipeUtf8(utf);
    if (!tokenValid(token)) {
        wipeUtf8(token);
        return refuse(tokenRefused);
    }
    // A missing hook counts as not stored, so the success message appears only after storeSecret
    // has returned true.
    const bool stored = fieldHooks.storeSecret && fieldHooks.storeSecret("tgbot.token", token);
    wipeUtf8(token);
    if (!stored) return refuse(tokenNotStored);
    {
        // The bot name belongs to the previous token. Both changes are made under one lock, so a
        // reader holding it sees the name and the generation change together.
        std::lock_guard<std::mutex> lk(tgBot.mu);
        tgBot.botName.clear();
        tgBot.tokenGeneration.fetch_add(1);
    }
    // Storing a token also switches the bot on. The bot's settings are saved only if that changed
    // something, as the token itself went to storeSecret.
    if (!tgBot.on) {
        tgBot.on = true;
        tgSave();
    }
    appJournal.add(tokenStored, false, true);
}

void commitPin(std::wstring text) {
    std::string utf = toUtf8(text);
    wipe(text);
    std::string pin = trimmedUtf8(utf);
    wipeUtf8(utf);
    // Checked as text, not as a number, so leading zeros count: "0042" is a valid PIN of four
    // digits.
    const bool ok = pin.size() >= 4 && pin.size() <= 8 &&
                    std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok) {
        wipeUtf8(pin);
        return refuse(pinRefused);
    }
    // Made before the lock is taken, so other users of the bot state do not wait for it; the typed
    // digits are wiped right after.
    TgPin fresh = pinMake(pin);
    wipeUtf8(pin);
    {
        std::lock_guard<std::mutex> lk(tgBot.mu);
        tgBot.pin = std::move(fresh);
        // Failed attempts and the lockout concerned the old PIN, so the new one starts without
        // them.
        tgBot.pinFails = 0;
        tgBot.pinLockUntil = 0;
    }
    tgSave();
    appJournal.add(pinStored, false, true);
}

void commitReportTime(std::wstring text) {
    std::string utf = toUtf8(text);
    wipe(text);
    // The starting values decide the short forms: "21" sets only the hour and means 21:00, while
    // text without a number leaves h at -1 and is refused.
    int h = -1, m = 0;
    const int read = utf.size() <= 16 ? std::sscanf(utf.c_str(), "%d:%d", &h, &m) : 0;
    if (read < 1 || h < 0 || h > 23 || m < 0 || m > 59) return refuse(reportRefused);
    // Minutes since midnight: 21:30 becomes 21 * 60 + 30 = 1290. openReportTime turns it back into
    // hours and minutes.
    tgState.reportAt = h * 60 + m;
    tgState.reportDays = 0;
    tgSave();
}

void commitAlgoValue(int32_t n, const std::wstring& text) {
    if (trimmed(text).empty()) return;
    const std::optional<double> v = typedNumber(text);
    if (!v) return refuse(notNumber);
    // A number below its limit is raised to it, not refused. Fields 2, 6 and the even ones from 10
    // to 20 cannot go below 0.01, field 5 not below 0.0001, the others not below 0: typing -5 into
    // field 12 gives 0.01.
    double lower = 0;
    if (n == 2 || n == 6) lower = 0.01;
    else if (n == 5) lower = 0.0001;
    else if (n >= 10 && n <= 21 && n % 2 == 0) lower = 0.01;
    double value = std::max(*v, lower);
    // These two fields hold whole numbers, and the cap of 2e9 keeps them within a 32-bit signed
    // integer.
    if (n == 3 || n == 4) value = std::round(std::min(value, 2e9));
    if (fieldHooks.algoValue) fieldHooks.algoValue(n, value);
}

void commitLadKey(int32_t n, const std::wstring& text) {
    if (n < 0 || n >= 15) return;
    const std::string scope = ladScopeKey();
    if (scope.empty()) return;
    // Emptying the field is how a scope gives up its own value and goes back to the inherited one.
    // This must come before the number check, which would refuse empty text.
    if (trimmed(text).empty()) {
        ladDlgRemove(scope, ladFieldKeys[n]);
        return;
    }
    const std::optional<double> v = typedNumber(text);
    if (!v) return refuse(notNumber);
    ladDlgSet(scope, ladFieldKeys[n], std::max(*v, 0.0));
}

// Volumes belong to a coin or a connection, so level 2 has nothing to edit. Empty, zero and
// negative input is dropped without a message; only text that is no number is reported.
void commitWorkVol(int32_t k, const std::wstring& text) {
    if (k < 0 || k >= 5 || ladDlg.level == 2 || trimmed(text).empty()) return;
    const std::optional<double> v = typedNumber(text);
    if (!v) return refuse(notNumber);
    if (!(*v > 0)) return;
    const std::string scope = ladScopeKey();
    if (scope.empty()) return;
    ladDlgSet(scope, "_v" + std::to_string(k), *v);
    // A volume typed for a coin also marks the coin as having its own set, so it no longer follows
    // the connection's volumes.
    if (ladDlg.level == 0) ladDlgSet(ladDlg.coinScope, "ownVols", 1);
}

}  // namespace

// Expects 1 to 20 digits, a colon, then at least 20 letters, digits, underscores or hyphens, with
// 100 characters in all at most. It checks the form only and asks no server.
bool tokenValid(std::string_view token) {
    const std::size_t p = token.find(':');
    if (p == std::string_view::npos || p < 1 || p > 20) return false;
    // The colon lies inside the token, so the subtraction cannot wrap below zero.
    if (token.size() - p - 1 < 20 || token.size() > 100) return false;
    for (std::size_t i = 0; i < p; ++i)
        if (token[i] < '0' || token[i] > '9') return false;
    for (std::size_t i = p + 1; i < token.size(); ++i) {
        const char c = token[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Control characters become spaces before trimming, so a line break at either end disappears and
// one in the middle leaves a space.
std::string presetNameOf(std::wstring_view typed) {
    std::wstring w(typed);
    for (wchar_t& c : w)
        if (c < 0x20 || c == 0x7F) c = L' ';
    std::string s = trimmedUtf8(toUtf8(trimmed(w)));
    if (s.size() > 60) {
        // The limit is 60 bytes, not characters, so the cut steps back to the start of a UTF-8
        // character. With one ASCII letter and then two-byte letters, byte 60 is the second half
        // of a letter, and the cut moves to 59.
        std::size_t cut = 60;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
    }
    return s;
}

// Accepts a decimal comma as well as a point, so "1,5" reads as 1.5. Empty, overlong, non-ASCII
// and non-finite input gives nullopt, so callers need no check for NaN or infinity.
std::optional<double> typedNumber(std::wstring_view text) {
    std::wstring t = trimmed(text);
    std::replace(t.begin(), t.end(), L',', L'.');
    if (t.empty() || t.size() > 64) return std::nullopt;
    for (wchar_t c : t)
        if (c > 0x7F) return std::nullopt;
    double v = 0;
    if (!parseDouble(toUtf8(t), v) || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Closes the field without storing its text, unlike fieldCommit.
void fieldDrop() {
    wipe(setField.text);   // keeps the zeroed buffer with the field
    setField.id = 0;
    setField.row = -1;
    setField.column = 0;
}

void fieldCommit() {
    // The field is taken out and closed before any handler runs. A handler that leads back to
    // fieldCommit therefore finds no open field and cannot commit the same text twice.
    SetField f = std::move(setField);
    closeField();
    const int32_t id = f.id;
    if (id == fieldId::connName) commitConnName(f);
    else if (id == fieldId::apiKey) commitApiKey(f);
    else if (id == fieldId::hotKeySearch) hotKeysPage().search = f.text;
    else if (id == fieldId::navSearch) settingsSearch = f.text;
    else if (id >= fieldId::proxyName && id <= fieldId::proxyPassword) commitProxy(id, f.row, f.text);
    else if (id == fieldId::comboPair) commitComboPair(f.row, f.text);
    else if (id == fieldId::presetName) commitPreset(f.text);
    else if (id == fieldId::tgToken) commitToken(f.text);
    else if (id == fieldId::tgPin) commitPin(f.text);
    else if (id == fieldId::reportTime) commitReportTime(f.text);
    else if (id >= fieldId::algoValue && id < fieldId::algoValue + 22) commitAlgoValue(id - fieldId::algoValue, f.text);
    else if (id >= fieldId::ladKey && id < fieldId::ladKey + 15) commitLadKey(id - fieldId::ladKey, f.text);
    else if (id >= fieldId::workVol && id < fieldId::workVol + 5) commitWorkVol(id - fieldId::workVol, f.text);
    // Handlers that take the text by value wipe only their own copy; this clears the one moved out
    // of the field.
    wipe(f.text);
}

// `text` is ready before the commit in here runs. A caller whose starting text could depend on the
// open field must therefore commit first and read the value afterwards; the second commit then
// finds nothing to do.
void fieldOpen(int32_t id, int32_t row, int32_t column, std::wstring text) {
    fieldCommit();
    setField.id = id;
    setField.row = row;
    setField.column = column;
    setField.text = std::move(text);
}

namespace {
// "%g" leaves out trailing zeros and shows up to six significant digits, so 0.5 appears as 0.5 and
// 250 as 250.
std::wstring shownNumber(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return toWide(b);
}
}  // namespace

void openProxyField(int32_t id, int32_t row) {
    fieldCommit();
    std::wstring text;
    {
        // Held only while the value is copied out; fieldOpen runs after it is released. A row
        // outside the list opens with empty text.
        std::lock_guard<std::mutex> lk(proxyListMutex);
        if (row >= 0 && row < static_cast<int32_t>(proxyList.size())) {
            const ProxyDef& d = proxyList[row];
            if (id == fieldId::proxyName) text = d.name;
            else if (id == fieldId::proxyHost) text = d.host;
            else if (id == fieldId::proxyPort) text = d.port ? std::to_wstring(d.port) : L"";
            else if (id == fieldId::proxyLogin) text = d.user;
            else if (id == fieldId::proxyPassword) text = d.password;
        }
    }
    fieldOpen(id, row, 0, std::move(text));
}

void openLadKey(int32_t n, double def) {
    if (n < 0 || n >= 15) return;
    fieldCommit();
    // Starts from the effective value, which may be inherited from a wider scope, while
    // commitLadKey writes to the current scope.
    fieldOpen(fieldId::ladKey + n, -1, 0, shownNumber(ladDlgEffective(ladScopeKey(), ladFieldKeys[n], def)));
}

void openWorkVol(int32_t k) {
    if (k < 0 || k >= 5) return;
    fieldCommit();
    // Unlike the keys above, a volume is read from the current scope alone, and a missing one
    // shows as 0.
    fieldOpen(fieldId::workVol + k, -1, k, shownNumber(ladDlgValue(ladScopeKey(), "_v" + std::to_string(k), 0)));
}

void openReportTime() {
    // A repeated click must not replace what is being typed with the stored time.
    if (setField.id == fieldId::reportTime) return;
    char b[16];
    // Keeps the stored minutes within one day, so the hour stays in 0..23 and the text fits the
    // buffer.
    const int at = std::clamp(tgState.reportAt, 0, 1439);
    std::snprintf(b, sizeof b, "%02d:%02d", at / 60, at % 60);
    fieldOpen(fieldId::reportTime, -1, 0, toWide(b));
}

void openNavSearch() {
    if (setField.id != fieldId::navSearch) fieldOpen(fieldId::navSearch, -1, 0, settingsSearch);
}

void openToken() {
    // Starts empty on purpose of the flow here: the stored token is not read back into the window,
    // so a new one is typed whole.
    if (setField.id != fieldId::tgToken) fieldOpen(fieldId::tgToken, -1, 0, L"");
}

void openPin() {
    if (setField.id != fieldId::tgPin) fieldOpen(fieldId::tgPin, -1, 0, L"");
}

// One button does both steps: the first press opens the field, the next one commits what was
// typed.
void pinButton() {
    if (setField.id == fieldId::tgPin) fieldCommit();
    else openPin();
}

void pasteApiKey(int32_t row, int32_t column, std::wstring clip) {
    if (clip.empty()) return;
    // When this very cell is being edited, the clipboard replaces its text and the field stays
    // open. Otherwise the open field is committed and the clipboard goes straight to keyPending,
    // without opening the cell.
    if (setField.id == fieldId::apiKey && setField.row == row && setField.column == column) {
        wipe(setField.text);
        setField.text = std::move(clip);
        return;
    }
    fieldCommit();
    if (fieldHooks.keyEntry && fieldHooks.keyPending)
        if (const auto entry = fieldHooks.keyEntry(row, column)) fieldHooks.keyPending(*entry, clip);
    wipe(clip);
}

void pasteToken(std::wstring clip) {
    if (clip.empty()) return;
    if (setField.id == fieldId::tgToken) {
        wipe(setField.text);
        setField.text = std::move(clip);
    } else {
        fieldOpen(fieldId::tgToken, -1, 0, std::move(clip));
    }
    // Pasting commits at once in both cases, so a valid token is stored without a further key
    // press, and a bad one is refused and the field closed.
    fieldCommit();
}
