/*
 * Holds the last account reads in one process-wide snapshot and converts them to text and back. In
 * the text an E line opens a market's block, and the P, O and B lines after it belong to that
 * market until the next E line. Parsing works on a map of the caller's, so loading does its file
 * work without the mutex and takes it just to install the result. Writing likewise takes a map
 * from the caller and never touches the snapshot.
 */
#include "features/fin/fin_snap.h"

#include <cstdio>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "features/fin/fin_text.h"

namespace {

// The words are views into the line and must not outlive its text. A run of blanks counts as one
// separator, so an empty field would vanish and shift the rest; that is why an empty order id is
// written as "-".
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole word as a number; "nan" is NaN.
bool number(std::string_view w, double& v) { return readNumber(w, v, true); }
// The whole word must be an integer: "12" is taken, while "12.5" fails because ".5" is left over.
bool integer(std::string_view w, std::int64_t& v) { return readNumber(w, v, true); }
bool flagWord(std::string_view w, bool& v) {
    if (w != "0" && w != "1") return false;
    v = w == "1";
    return true;
}

// On failure the account may be partly filled, so the caller passes a scratch one. The market is
// range-checked before it is set.
bool readBlockHead(const std::vector<std::string_view>& w, Exch& market, FinAcct& a) {
    std::int64_t m = -1;
    if (w.size() < 6 || !integer(w[1], m) || m < 0 || m >= marketCount) return false;
    if (!integer(w[2], a.readMs) || !number(w[3], a.equity) || !number(w[4], a.available)) return false;
    if (!flagWord(w[5], a.unifiedSpot)) return false;
    market = static_cast<Exch>(m);
    return true;
}

// Needs at least one word. Each row is filled in a local and added after its fields have all been
// read, so a bad line leaves the account unchanged.
bool readRow(const std::vector<std::string_view>& w, FinAcct& a) {
    const std::string_view tag = w[0];
    if (tag == "P" && w.size() >= 5) {
        FinPos p{std::string(w[1])};
        if (!number(w[2], p.qty) || !number(w[3], p.entry) || !number(w[4], p.upnl)) return false;
        a.positions.push_back(std::move(p));
        return true;
    }
    if (tag == "O" && w.size() >= 7) {
        FinOrder o{std::string(w[1]), w[2] == "-" ? std::string() : std::string(w[2])};
        if (!flagWord(w[3], o.buy) || !number(w[4], o.price) || !number(w[5], o.qty) || !flagWord(w[6], o.stop))
            return false;
        a.orders.push_back(std::move(o));
        return true;
    }
    if (tag == "B" && w.size() >= 4) {
        FinBal b{std::string(w[1])};
        if (!number(w[2], b.total) || !number(w[3], b.free)) return false;
        a.balances.push_back(std::move(b));
        return true;
    }
    return false;
}

}  // namespace

FinSnap& finSnap() {
    static FinSnap s;
    return s;
}

FinAccts finSnapCopy() {
    FinSnap& s = finSnap();
    std::lock_guard lock(s.mu);
    return s.accts;
}

bool finTextFits(std::string_view text) {
    if (text.empty() || text.size() > maxFinTextBytes) return false;
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xD0 is negative and would be refused as a
        // control character without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::string finSnapText(const FinAccts& accts) {
    std::string out;
    for (const auto& [m, a] : accts) {
        appendLine(out, ' ', "E", m, a.readMs, a.equity, a.available, a.unifiedSpot);
        for (const FinPos& p : a.positions) appendLine(out, ' ', "P", p.symbol, p.qty, p.entry, p.upnl);
        for (const FinOrder& o : a.orders)
            appendLine(out, ' ', "O", o.symbol, o.id.empty() ? std::string_view("-") : std::string_view(o.id), o.buy,
                       o.price, o.qty, o.stop);
        for (const FinBal& b : a.balances) appendLine(out, ' ', "B", b.coin, b.total, b.free);
    }
    return out;
}

int finSnapParse(std::string_view text, FinAccts& out) {
    int unused = 0;
    FinAcct* current = nullptr;
    forEachLine(text, [&](std::string_view line) {
        const std::vector<std::string_view> w = words(line);
        if (w.empty()) return;
        if (w[0] == "E") {
            Exch m = -1;
            FinAcct head;
            // Cleared before the head is checked, so rows after a bad E line are not added to the
            // previous market. A bad E line with two P lines under it counts as 3 unused.
            current = nullptr;
            if (!readBlockHead(w, m, head)) {
                ++unused;
                return;
            }
            FinAcct& a = out[m];
            a.readMs = head.readMs;
            a.equity = head.equity;
            a.available = head.available;
            a.unifiedSpot = head.unifiedSpot;
            // The pointer survives later insertions, as std::map does not move its entries.
            current = &a;
        } else if (!current || !readRow(w, *current)) {
            ++unused;
        }
    });
    return unused;
}

std::wstring finSnapPath() { return dataDir() + L"\\finsnap.txt"; }

void finSnapLoad() {
    const std::wstring path = finSnapPath();
    const FileHead head = loadStateFile(path);
    if (!head.opened) return;
    FinAccts loaded;
    if (finSnapParse(head.text, loaded) > 0) keepAsideBeforeWrite(path, "строки последнего чтения счетов не прочитаны");
    FinSnap& s = finSnap();
    {
        std::lock_guard lock(s.mu);
        // A read may have filled the snapshot while the file was being parsed; its newer data
        // stays and the counter is not raised.
        if (!s.accts.empty() || loaded.empty()) return;
        s.accts = std::move(loaded);
    }
    ++s.changes;
}

void finSnapWrite(const FinAccts& accts) { queueFileWrite(finSnapPath(), finSnapText(accts)); }
