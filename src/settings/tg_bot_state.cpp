/*
 * Holds the Telegram bot's shared state, derives and checks its PIN, and carries the settings to
 * and from tgbot.txt. On a save tgBotText builds the whole text from tgBot and tgState and
 * tgBotWrite queues it; at load tgLoad hands the file's text to tgBotParse, which fills the same
 * two objects directly. The PIN is kept only as salt and hash: pinMake creates them and pinMatches
 * derives the hash again to compare. tgBot.pin is read and written here under tgBot.mu, the other
 * fields without it.
 */
#include "settings/tg_bot_state.h"

#include <algorithm>
#include <random>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "net/hash.h"
#include "settings/text_lines.h"

TgBotState tgBot;
std::function<void()> tgSaveHook;
std::atomic<bool> tgActive{false};
std::atomic<uint32_t> tgGeneration{0};
std::mutex tgClientMutex;
std::string tgBotName;
std::string tgLinkCode;
int64_t tgLinkCodeMs = 0;

// Returns a copy, so the caller holds no reference to a string that another thread may replace
// once the lock is released.
std::string tgBotNameCopy() {
    std::lock_guard<std::mutex> lk(tgClientMutex);
    return tgBotName;
}

// The limit itself still counts: a code made at tick 1000 is live up to 601000. nowMs must come
// from the same clock as tgLinkCodeMs.
bool tgLinkCodeLive(int64_t nowMs) {
    return !tgLinkCode.empty() && nowMs - tgLinkCodeMs <= tgLinkCodeLiveMs;
}

void tgSave() {
    if (tgSaveHook) tgSaveHook();
    else tgBotWrite();
}

namespace {

// Turns "Ann Lee" into "Ann_Lee". The cast keeps UTF-8 bytes from 0x80 up intact where char is
// signed; as negative values they would pass for control characters.
std::string oneWord(const std::string& s) {
    if (s.empty()) return "-";
    std::string w = s;
    for (char& c : w)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) c = '_';
    return w;
}

bool isLowerHex(std::string_view s, std::size_t len) {
    if (s.size() != len) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The writes go through a volatile pointer because the compiler could otherwise drop them as dead
// stores to a buffer about to be freed.
void wipeBytes(Bytes& b) {
    volatile uint8_t* p = b.data();
    for (std::size_t i = 0; i < b.size(); ++i) p[i] = 0;
}

}  // namespace

// The salt goes in as its hex text, not as the bytes it encodes. Decoding it, or changing the
// order of salt and digits in the older form, would stop stored PINs from matching. Both forms
// give 32 bytes, the 64 hex digits pinLineRead demands.
std::string pinHash(std::string_view digits, std::string_view salt, uint32_t iterations) {
    Bytes pass = bytesOf(digits);
    Bytes out;
    if (iterations == 0) {
        Bytes data = bytesCat(bytesOf(salt), pass);
        out = sha256(data);
        wipeBytes(data);
    } else {
        out = pbkdf2Sha256(pass, bytesOf(salt), iterations, 32);
    }
    wipeBytes(pass);
    return hexOf(out);
}

TgPin pinMake(std::string_view digits) {
    std::random_device rd;
    Bytes salt(16);
    // Each draw fills four bytes, lowest first, so four draws make the salt. Its size must stay a
    // multiple of 4, or salt[i + j] runs past the end.
    for (std::size_t i = 0; i < salt.size(); i += 4) {
        const uint32_t r = rd();
        for (std::size_t j = 0; j < 4; ++j) salt[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
    TgPin p;
    p.salt = hexOf(salt);
    p.iterations = pinIterations;
    p.hash = pinHash(digits, p.salt, p.iterations);
    return p;
}

// An unset PIN matches nothing, not even empty digits. The iteration count comes from the stored
// PIN, so changing pinIterations leaves existing PINs valid.
bool pinMatches(const TgPin& pin, std::string_view digits) {
    if (!pin.set()) return false;
    const std::string h = pinHash(digits, pin.salt, pin.iterations);
    if (h.size() != pin.hash.size()) return false;
    unsigned diff = 0;
    // Differences are collected over the full length instead of stopping at the first, so the time
    // does not show how many leading characters agree.
    for (std::size_t i = 0; i < h.size(); ++i) diff |= static_cast<unsigned char>(h[i] ^ pin.hash[i]);
    return diff == 0;
}

std::string pinLineValue(const TgPin& pin) {
    if (!pin.set()) return {};
    // A PIN read in the older form goes out in that form again, because a new hash cannot be
    // derived without the digits.
    if (pin.iterations == 0) return pin.salt + " " + pin.hash;
    return std::string(pinFormTag) + " " + std::to_string(pin.iterations) + " " + pin.salt + " " + pin.hash;
}

bool pinLineRead(std::string_view words, TgPin& pin) {
    LineWords w(words);
    std::string_view a, b, c, d, extra;
    if (!w.next(a) || !w.next(b)) return false;
    // Filled apart from the caller's pin, which is replaced only after every check has passed.
    TgPin p;
    if (a == pinFormTag) {
        int64_t n = 0;
        if (!w.next(c) || !w.next(d) || w.next(extra)) return false;
        for (char ch : b) {
            // The bound is tested before the multiplication, so n never exceeds 1,000,000,009
            // however long the word is. Signs are refused too.
            if (ch < '0' || ch > '9' || n > 100'000'000) return false;
            n = n * 10 + (ch - '0');
        }
        // Zero must not pass: pinHash would take it for the older form.
        if (b.empty() || n < 1 || n > 100'000'000) return false;
        p.iterations = static_cast<uint32_t>(n);
        p.salt = std::string(c);
        p.hash = std::string(d);
    } else {
        if (w.next(extra)) return false;
        p.salt = std::string(a);
        p.hash = std::string(b);
    }
    if (p.salt.empty() || p.salt.size() > 128 || !isLowerHex(p.hash, 64)) return false;
    pin = std::move(p);
    return true;
}

std::string tgBotText() {
    // Any nonzero value becomes "1", since readBool accepts nothing but 0 and 1.
    auto flag = [](int v) { return std::string(v ? "1" : "0"); };
    const TgState& t = tgState;
    std::string pin;
    {
        std::lock_guard<std::mutex> lk(tgBot.mu);
        pin = pinLineValue(tgBot.pin);
    }
    std::string o = "on " + flag(tgBot.on) + "\n";
    o += "chat " + std::to_string(t.chat) + "\n";
    o += "user " + oneWord(t.user) + "\n";
    o += "notify";
    for (int n : t.notify) o += " " + flag(n);
    o += "\nreport " + flag(t.reportOn) + " " + std::to_string(t.reportMinute) + " " + std::to_string(t.reportDay) + "\n";
    o += "hb " + flag(t.hbOn) + " " + std::to_string(t.hbMinutes) + "\n";
    o += "route " + std::to_string(t.route) + "\n";
    o += "pin " + (pin.empty() ? std::string("- -") : pin) + "\n";
    return o;
}

bool tgBotWrite() {
    // After every change of the bot's state, on any thread: the writer takes the disk.
    queueFileWrite(dataDir() + L"\\tgbot.txt", tgBotText());
    return true;
}

namespace {

// Stricter than nextFlag, which takes any integer. On failure out keeps its old value, so the
// callers set the field to 0 themselves.
bool readBool(LineWords& w, int& out) {
    int32_t v = 0;
    if (!nextInt(w, v) || (v != 0 && v != 1)) return false;
    out = v;
    return true;
}

}  // namespace

// Values go straight into the globals, so a keyword absent from the text leaves its field as it
// was, and of repeated keywords the last one wins.
std::vector<std::string> tgBotParse(std::string_view text) {
    std::vector<std::string> notes;
    TgState& t = tgState;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        std::string_view key;
        if (!w.next(key)) continue;
        bool ok = true;
        if (key == "on") {
            int on = 0;
            ok = readBool(w, on);
            tgBot.on = ok && on;
        } else if (key == "chat") {
            ok = nextInt64(w, t.chat);
            if (!ok) t.chat = 0;
        } else if (key == "user") {
            std::string_view u;
            ok = w.next(u);
            t.user = ok && u != "-" ? std::string(u) : std::string();
            bool control = false;
            // Blanks already ended the word, so only other control bytes can be left. They are
            // replaced and noted without failing the line.
            for (char& c : t.user)
                if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) {
                    c = '_';
                    control = true;
                }
            if (control) notes.push_back("tgbot.txt: управляющие символы в имени пользователя заменены на _");
        } else if (key == "notify") {
            // After the first bad switch ok stays false and the rest are not read: "1 0 x 1" sets
            // two, zeroes the third and leaves the fourth alone.
            for (int& v : t.notify)
                if (ok && !readBool(w, v)) {
                    v = 0;
                    ok = false;
                }
        } else if (key == "report") {
            int32_t minute = 0;
            // Each value is read only if the one before it parsed, and the one that fails becomes
            // 0: "report 1 x 5" gives on, minute 0 and an untouched day.
            if (!(ok = readBool(w, t.reportOn))) t.reportOn = 0;
            else if (!(ok = nextInt(w, minute))) t.reportMinute = 0;
            else {
                t.reportMinute = minute;
                if (!(ok = nextInt64(w, t.reportDay))) t.reportDay = 0;
            }
        } else if (key == "hb") {
            if (!(ok = readBool(w, t.hbOn))) t.hbOn = 0;
            else if (!(ok = nextInt(w, t.hbMinutes))) t.hbMinutes = 0;
        } else if (key == "route") {
            if (!(ok = nextInt(w, t.route))) t.route = 0;
        } else if (key == "pin") {
            const std::string_view words = w.rest();
            TgPin pin;
            LineWords dash(words);
            std::string_view a, b, extra;
            // Only the second word decides: two words ending in "-" mean no PIN, and pin stays
            // empty.
            const bool none = dash.next(a) && dash.next(b) && !dash.next(extra) && b == "-";
            ok = none || pinLineRead(words, pin);
            std::lock_guard<std::mutex> lk(tgBot.mu);
            // A damaged line clears the PIN instead of leaving an earlier one in force.
            tgBot.pin = ok ? pin : TgPin{};
            if (!ok) notes.push_back("tgbot.txt: строка PIN повреждена — PIN не задан, задайте его заново");
        }
        if (!ok) {
            notes.push_back("tgbot.txt: строка " + std::to_string(n + 1) + " не прочитана — дальше файл не читается");
            break;
        }
    }
    // Runs after an early stop as well: "hb 1 x" leaves the minutes at 0, which becomes 2 here.
    t.reportMinute = std::clamp(t.reportMinute, 0, 1439);
    t.hbMinutes = std::clamp(t.hbMinutes, 2, 120);
    return notes;
}

void tgLoad() {
    const FileHead f = loadStateFile(dataDir() + L"\\tgbot.txt", maxTgFileBytes);
    if (!f.opened) return;
    const std::vector<std::string> notes = tgBotParse(f.text);
    for (const std::string& note : notes) DayLog::write(note, true);
    // The next tgBotWrite replaces the file with the state in memory, without whatever was left
    // out, so the file is handed to keepAsideBeforeWrite first.
    if (!notes.empty()) keepAsideBeforeWrite(dataDir() + L"\\tgbot.txt", "строки пропущены");
}
