// The one text field of the settings windows being edited (SetField), the
// openers the windows attach to their fields, and the commit that checks the
// typed text and writes it into its setting (fieldCommit). A refused text
// keeps the stored value and says why in the journal. Typed secrets (API keys,
// the bot token and PIN, proxy passwords) are wiped from the field when it
// closes and never reach a log line. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct SetField {
    int32_t id = 0;          // 0: none open
    int32_t row = -1;        // connection, proxy or combo pair line; -1 none
    std::wstring text;       // the text being typed
    int32_t column = 0;      // API-key field of a connection, working-volume column
};
extern SetField setField;

namespace fieldId {
constexpr int32_t connName = 1, apiKey = 3, hotKeySearch = 6, navSearch = 7;
constexpr int32_t proxyName = 10, proxyHost = 11, proxyPort = 12, proxyLogin = 13, proxyPassword = 14;
constexpr int32_t algoValue = 30;     // + value number
constexpr int32_t ladKey = 60;        // + key number 0..14
constexpr int32_t workVol = 80;       // + column 0..4
constexpr int32_t presetName = 90, tgToken = 91, tgPin = 92, reportTime = 93;
constexpr int32_t comboPair = 120;    // an id of its own
}  // namespace fieldId

// Longest text a field takes (the bot token has its own rule).
constexpr std::size_t maxFieldChars = 256;

// The ladder-settings keys of fields 60 + n.
extern const char* const ladFieldKeys[15];

// Committed search text of the settings navigation.
extern std::wstring settingsSearch;
// Whether the algorithms page's preset-name row is open: the page opens it,
// the commit of the name (also an empty one) closes it.
extern bool presetNaming;

// What the commit asks of the layers above. Empty hooks: nothing happens
// (and a secret that has nowhere to go is reported as not stored).
struct FieldHooks {
    // Renames connection `row` and saves the connections; false when there is
    // no such row.
    std::function<bool(int32_t row, const std::wstring& name)> connRename;
    // Key-store entry name of API-key field `column` of connection `row`.
    std::function<std::optional<std::string>(int32_t row, int32_t column)> keyEntry;
    // Makes a typed key field's text the entry's unsaved text in the key
    // panel (the text is moved in; the text it replaces is wiped).
    std::function<void(const std::string& entry, std::wstring& text)> keyPending;
    // Puts a secret into the key store, which seals it on its way to disk.
    std::function<bool(const std::string& entry, const std::string& secret)> storeSecret;
    // Stores value n of the algorithms page's settings and saves them; false
    // when the page shows no coin.
    std::function<bool(int32_t n, double value)> algoValue;
    // Saves the page's settings as a preset; returns the algorithm kind.
    std::function<int32_t(const std::string& name)> presetSave;
    // Starts the proxy type detection of a row; empty: proxyDetect.
    std::function<void(int32_t row)> proxyDetect;
};
extern FieldHooks fieldHooks;

// Commits the open field and closes it (only closes when none is open).
void fieldCommit();
// Closes the field without committing (Esc): its text is wiped as a commit
// wipes it, in place, so no unwiped copy of a secret goes back to the heap.
void fieldDrop();
// A number as the user typed it: "," read as ".", blanks at the ends dropped;
// the C locale's digits only (no "inf", no hex), nullopt when it is no
// finite number.
std::optional<double> typedNumber(std::wstring_view text);
// Commits, then opens a field with its text.
void fieldOpen(int32_t id, int32_t row, int32_t column, std::wstring text);

// Openers whose initial text this layer knows.
void openProxyField(int32_t id, int32_t row);
// A ladder-settings number field opens with the value its row shows: the
// edited scope's own, else the inherited one, else the row's default.
void openLadKey(int32_t n, double def = 0);
void openWorkVol(int32_t k);
void openReportTime();
// These do nothing while their field is open.
void openNavSearch();
void openToken();
void openPin();
// The PIN's second control: commits while the PIN field is open, else opens it.
void pinButton();
void pasteApiKey(int32_t row, int32_t column, std::wstring clip);
void pasteToken(std::wstring clip);

// The preset name as it is stored: trimmed, TAB / CR / LF as blanks, at most
// 60 bytes cut at a character start.
std::string presetNameOf(std::wstring_view typed);
// Whether a text is a bot token (after trimming).
bool tokenValid(std::string_view token);
