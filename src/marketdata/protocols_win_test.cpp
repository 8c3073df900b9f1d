// The exchange protocols through their real feeds (makeFeed) against replays
// of the local test servers: every exchange host goes to localhost:PORT by the
// host map, the stream hosts to the WebSocket role, whose replay is served on
// the protocol's own request path (a host map rewrites hosts, not paths);
// REST snapshots (and a stream token, where the exchange hands one out) come
// from rules of the HTTPS role (through the WebSocket role where REST and the
// stream share one host). One table row per exchange drives one test
// body: subscribe texts, the book after snapshot and deltas, the tape, a gap
// that forces a new subscription and snapshot, and the book after a dropped
// connection. Frames are text, or binary (Protocol Buffers, gzip) where the
// exchange sends them so.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/feed.h"
#include "marketdata/feed_starter.h"
#include "marketdata/hyper_hub.h"
#include "marketdata/hyper_proto.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "pb_writer.h"
#include "proto_rig.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

// Upper bound of one wait, not a fixed delay: waitUntil returns as soon as its condition holds, so
// a passing run costs far less and only a failing wait uses up the whole 30 s.
constexpr int waitMs = 30000;

// Polls pred on the calling thread about every 20 ms. pred runs before the clock is looked at, so
// it is tried at least once even with ms 0, and a condition that comes true during the last sleep
// still counts. The steady clock keeps a change of the system time from stretching or cutting the
// wait. pred must take whatever locks it needs itself, since none is held here.
bool waitUntil(const std::function<bool()>& pred, int ms = waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

using Levels = std::vector<std::pair<double, double>>;

// An expected book, compared level by level and in order, so bids must be written from the highest
// price down and asks from the lowest up. A level that should have been deleted must simply be
// missing; a quantity of 0 would not match.
struct Book {
    Levels bids;   // best first
    Levels asks;
};

// One exchange's fixture: frames in the shapes of its host tests and documentation.
struct Case {
    // Serves as the replay's tag, as the key for reading its log and releasing its holds, and as
    // the gtest parameter name. It must therefore be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    int market;
    const char* symbol;
    const char* path;                    // the protocol's stream path, without query
    // Compared with the log after untimed() has run, so a clock value at the start of a text is
    // written as T here. Texts that arrive beyond this list are not compared.
    std::vector<std::string> subscribe;  // texts the server must receive first, in order
    // Must match exactly one text of each subscription round, because the test counts the log
    // lines that hold it: 2 after a gap, 3 after the dropped connection. A part that also occurs
    // in the trade subscription, or in an unsubscribe text, would break those counts.
    const char* subKey;                  // part of each (re)subscription's first text
    const char* snapPath;                // REST snapshot path without query; "" when in-stream
    std::string snap1, snap2;            // snapshot bodies before and after the gap
    std::vector<std::string> round1;     // after the subscription: book deltas and a trade
    Book book1;
    Trade trade;                         // the trade of round 1
    // An empty gap also changes the script and the test: playJson then sends round 2 on the first
    // subscription, and the test goes straight on to the dropped connection without expecting a
    // second subscription in between.
    std::string gap;                     // a delta that skips updates; "" when the protocol has no ids
    std::vector<std::string> round2;     // after the new subscription
    Book book2;
    // Decides both how playJson spreads the steps over connections and how many "<open>" lines the
    // log must show after the gap, 1 or 2. It has no effect when gap is empty.
    bool sameSocket;                     // the gap resubscribes on the socket (shared hub sockets)
    enum class Wire { Text, Binary, Gzip };
    Wire wire = Wire::Text;              // how every frame goes: text, binary, gzip binary
    // Searched as a part of any logged text. When it is empty the test leaves this check out.
    const char* answer = "";             // a text the client must send back during round 1
    const char* skip = nullptr;          // why this exchange cannot run here
    bool tokenFirst = false;             // the stream address comes from a token reply of the REST host
    // When null, the trade is one of the round 1 frames. When set, the test plays a second replay
    // on this path under the tag NAME-trades, so its subscription does not enter the counts taken
    // from the main log.
    const char* tradePath = nullptr;     // trades on a socket of their own: its path,
    std::string tradeFrame;              // and the trade of round 1 there
    const char* base = "";               // coins of the instrument, for exchanges that name pairs by them
    const char* quote = "";
};

// Wraps one frame as a replay step. Raw bytes cannot stand in a JSON string, so binary frames
// travel as base64: "Ping" becomes {"text":"Ping"} as Text and {"bin":"UGluZw=="} as Binary. For
// Gzip the frame is compressed first and then encoded, so the client receives the compressed
// bytes.
std::string stepText(const std::string& frame, Case::Wire wire) {
    if (wire == Case::Wire::Text) return "{\"text\":" + jsonQuote(frame) + "}";
    const std::string b = wire == Case::Wire::Gzip ? prototest::gzipOf(frame) : frame;
    return "{\"bin\":" + jsonQuote(base64(Bytes(b.begin(), b.end()))) + "}";
}

// Puts a comma before each step, the first included, so the result can only follow an element that
// is already in the list, such as an await. An empty vector adds nothing and leaves the list
// valid.
std::string steps(const std::vector<std::string>& frames, Case::Wire wire) {
    std::string out;
    for (const std::string& f : frames) out += "," + stepText(f, wire);
    return out;
}

// Texts that carry the sender's clock: {"time":SECONDS,...} reads as
// {"time":T,...}, {"id":"MILLISECONDS",...} as {"id":"T",...}.
std::string untimed(std::string s) {
    // Only a text that begins with one of these heads is touched, so an "id" further back, as in
    // {"method":"SUBSCRIBE",...,"id":1}, stays as it is.
    for (const std::string head : {"{\"time\":", "{\"id\":\""}) {
        if (s.rfind(head, 0) != 0) continue;
        std::size_t end = head.size();
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        // No digits after the head means a fixed id, not a clock: {"id":"d","reqType":"sub",...}
        // must stay comparable letter by letter.
        if (end == head.size()) continue;
        // Only the digits are replaced and the closing quote of a text id is kept:
        // {"time":1615366381,"channel":... becomes {"time":T,"channel":..., and
        // {"id":"1700000000000","type":... becomes {"id":"T","type":...
        return head + "T" + s.substr(end);
    }
    return s;
}

// conns[0]: subscription, round 1, hold "gap", the gap; then round 2, on the
// same socket or the next one; a hold "drop" and a drop; round 2 once more.
std::string playJson(const Case& c) {
    const std::string await1 = "{\"await\":" + jsonQuote(c.subKey) + "}";
    // The second await asks for two matching texts because the first subscription on the same
    // socket already counts as one; with await1 there, round 2 could start before the client had
    // subscribed again.
    const std::string await2 = "{\"await\":" + jsonQuote(c.subKey) + ",\"count\":2}";
    std::string first = "[" + await1 + steps(c.round1, c.wire) + ",{\"hold\":\"gap\"}";
    if (!c.gap.empty()) first += "," + stepText(c.gap, c.wire);
    std::string again = steps(c.round2, c.wire) + ",{\"hold\":\"drop\"},{\"drop\":1}";
    std::string conns;
    // On one socket the list is await, round 1, hold, gap, await for the second subscription,
    // round 2, hold, drop. Without a gap frame there is nothing to make the client subscribe
    // again, so the second await is left out too and round 2 follows the released hold directly;
    // waiting there would stop the script for good.
    if (c.sameSocket || c.gap.empty()) {
        conns = first + (c.gap.empty() ? "" : "," + await2) + again + "]";
    } else {
        // The first connection's list ends with the gap frame, and round 2 sits in the list of the
        // next connection, which begins with its own await. The client has to leave the first
        // socket by itself to get there.
        conns = first + "],[" + await1 + again + "]";
    }
    // The connection after the drop waits for a subscription and plays round 2 without holds, so
    // the client must arrive at book2 again from nothing but this connection and, where there is
    // one, the REST snapshot.
    conns += ",[" + await1 + steps(c.round2, c.wire) + "]";
    // The replies answer two forms of keepalive whenever they come, a bare ping and {"op":"ping"},
    // so that a long wait at a hold does not depend on the scripted steps. The backslashes are
    // doubled because the second form is itself JSON used as a JSON key.
    return "{\"tag\":" + jsonQuote(c.name) + ",\"path\":" + jsonQuote(c.path) + ",\"conns\":[" + conns +
           "],\"replies\":{\"ping\":\"pong\",\"{\\\"op\\\":\\\"ping\\\"}\":\"{\\\"op\\\":\\\"pong\\\"}\"}}";
}

// Copies both sides under the market's lock, so the comparison sees one consistent state while the
// feed may be writing. Prices and quantities are compared as exact doubles: the text "99.5" has to
// parse to the same double as the literal 99.5 in the table.
bool bookIs(Market& m, const Book& want) {
    std::lock_guard lk(m.mu);
    return Levels(m.bids.begin(), m.bids.end()) == want.bids && Levels(m.asks.begin(), m.asks.end()) == want.asks;
}

// Text for failure messages. gtest evaluates what is streamed into EXPECT_TRUE only when the check
// fails, so this shows the book just after the wait ran out. It locks m.mu itself, as bookIs does,
// so neither may be called with that lock held.
std::string bookText(Market& m) {
    std::lock_guard lk(m.mu);
    std::string s = "bids";
    for (auto [p, q] : m.bids) s += " " + std::to_string(p) + "x" + std::to_string(q);
    s += " asks";
    for (auto [p, q] : m.asks) s += " " + std::to_string(p) + "x" + std::to_string(q);
    return s;
}

// Counts texts, not occurrences: a text that holds the part twice adds 1. The log also has
// "<open>" lines, which lets the same function count connections.
std::size_t countHaving(const std::vector<std::string>& texts, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& t : texts) n += t.find(part) != std::string::npos;
    return n;
}

// The snapshot rule, and the stream token where the protocol asks for one:
// its address is the local WebSocket role by name and port.
std::vector<testsrv::Rule> snapRules(const Case& c, const std::string& body) {
    // The first rule's path is empty for a protocol whose snapshot is in the stream, so the test
    // calls this only when snapPath is set.
    std::vector<testsrv::Rule> out(1);
    out[0].path = c.snapPath;
    out[0].body = body;
    // The token rule is part of each rule set, before and after the gap, so it is in place
    // whenever the protocol opens another socket. The endpoint is built from c.path, which makes
    // the address in the reply match the path the replay is served on.
    if (c.tokenFirst) {
        testsrv::Rule t;
        t.method = "POST";
        t.path = "/api/v1/bullet-public";
        t.body = R"({"code":"200000","data":{"token":"2neAiuYvAU61ZD","instanceServers":[{"endpoint":"wss://localhost:)" +
                 std::to_string(testsrv::envPort("VD_WS_PORT")) + c.path +
                 R"(","encrypt":true,"protocol":"websocket","pingInterval":18000,"pingTimeout":10000}]}})";
        out.push_back(t);
    }
    return out;
}

// One diff event that covers the update ids first to last. Both sides are JSON arrays given as
// text, with levels as [price, quantity] pairs; a quantity of "0" removes the price, and "[]"
// leaves that side alone.
std::string bnsDepth(int first, int last, const std::string& bids, const std::string& asks) {
    return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000000,"s":"BTCUSDT","U":)" +
           std::to_string(first) + R"(,"u":)" + std::to_string(last) + R"(,"b":)" + bids + R"(,"a":)" + asks + "}}";
}

// The depth is part of the topic, so it must be the one the protocol subscribed to: 200 for the
// spot row, 1000 for the futures row and 50 in the test of refused depths. The id u goes up by one
// from the snapshot to the delta.
std::string bysBook(const char* type, int u, const std::string& bids, const std::string& asks, int depth = 200) {
    return std::string(R"({"topic":"orderbook.)") + std::to_string(depth) + R"(.BTCUSDT","type":")" + type +
           R"(","ts":1700000000000,"data":{"s":"BTCUSDT","b":)" + bids + R"(,"a":)" + asks + R"(,"u":)" +
           std::to_string(u) + R"(,"seq":1}})";
}

// Like bnsDepth, with the last id of the event before it added as prev. The bnf and asf rows share
// this builder because their depth frames have the same shape.
std::string asfDepth(int first, int last, int prev, const std::string& bids, const std::string& asks) {
    return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000000,"T":1700000000000,"s":"BTCUSDT","U":)" +
           std::to_string(first) + R"(,"u":)" + std::to_string(last) + R"(,"pu":)" + std::to_string(prev) +
           R"(,"b":)" + bids + R"(,"a":)" + asks + "}}";
}

// The arguments are the frame's own id first and then the one before it, as in bgsBook; plsBook
// takes them the other way round. A swapped pair would turn a good delta into a gap.
std::string okxBook(const char* action, int seq, int prev, const std::string& bids, const std::string& asks) {
    return std::string(R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":")") + action +
           R"(","data":[{"asks":)" + asks + R"(,"bids":)" + bids +
           R"(,"ts":"1597026383085","checksum":0,"prevSeqId":)" + std::to_string(prev) +
           R"(,"seqId":)" + std::to_string(seq) + "}]}";
}

std::string bgsBook(const char* action, int seq, int pseq, const std::string& bids, const std::string& asks) {
    return std::string(R"({"action":")") + action +
           R"(","arg":{"instType":"SPOT","channel":"books","instId":"BTCUSDT"},"data":[{"asks":)" + asks +
           R"(,"bids":)" + bids + R"(,"checksum":0,"seq":)" + std::to_string(seq) + R"(,"pseq":)" +
           std::to_string(pseq) + R"(,"ts":"1695710946294"}],"ts":1695710946294})";
}

// Levels are objects with "p" and "s" here, not pairs, so the arrays of the other builders cannot
// be reused.
std::string gtfBook(int first, int last, const std::string& bids, const std::string& asks) {
    return R"({"time":1615366381,"channel":"futures.order_book_update","event":"update","result":{"t":1615366381417,"s":"BTC_USDT","U":)" +
           std::to_string(first) + R"(,"u":)" + std::to_string(last) + R"(,"b":)" + bids + R"(,"a":)" + asks + "}}";
}

// Each frame is a whole book that replaces the one before. The version and the times are the same
// in all frames, so nothing in them tells an older book from a newer one.
std::string hxsDepth(const std::string& bids, const std::string& asks) {
    return R"({"ch":"market.btcusdt.depth.step0","ts":1630983549503,"tick":{"bids":)" + bids + R"(,"asks":)" + asks +
           R"(,"version":137107292456,"ts":1630983549500}})";
}

// Takes bids before asks, as most builders do, although the frame itself lists asks first. A level
// is [price, size, sequence], where the third item is the id of that single change inside the
// range first to last.
std::string kcsL2(int first, int last, const std::string& bids, const std::string& asks) {
    return R"({"type":"message","topic":"/market/level2:BTC-USDT","subject":"trade.l2update","data":{"changes":{"asks":)" +
           asks + R"(,"bids":)" + bids + R"(},"sequenceEnd":)" + std::to_string(last) + R"(,"sequenceStart":)" +
           std::to_string(first) + R"(,"symbol":"BTC-USDT","time":1663747970273}})";
}

// Carries a single version per delta in place of a range, so each frame must be exactly one above
// the version before it. The second number of a level is what the expected books hold as its
// quantity; the third is not compared.
std::string mxfDepth(int version, const std::string& bids, const std::string& asks) {
    return R"({"channel":"push.depth","data":{"asks":)" + asks + R"(,"bids":)" + bids + R"(,"version":)" +
           std::to_string(version) + R"(},"symbol":"BTC_USDT","ts":1587442022003})";
}

// The action "all" sends a whole book and "update" a change to it; the rows give the update an id
// one above that of the whole book.
std::string bxDepth(const char* action, int id, const std::string& bids, const std::string& asks) {
    return std::string(R"({"code":0,"dataType":"BTC-USDT@incrDepth","ts":1700000000000,"data":{"action":")") +
           action + R"(","lastUpdateId":)" + std::to_string(id) + R"(,"bids":)" + bids + R"(,"asks":)" + asks + "}}";
}

std::string krBook(const char* type, const std::string& bids, const std::string& asks) {
    return std::string(R"({"channel":"book","type":")") + type + R"(","data":[{"symbol":"BTC/USD","bids":)" + bids +
           R"(,"asks":)" + asks + R"(,"timestamp":"2023-10-06T17:35:55.440295Z"}]})";   // no checksum: none checked
}

// Protocol Buffers frames of the MEXC spot stream, as its host test writes them.
std::string pbLevel(const std::string& price, const std::string& qty) {
    // Price and quantity go in as decimal text in fields 1 and 2. mxsDeal builds on the same
    // bytes, because a deal begins with the same two fields.
    return pbw::bytesField(1, price) + pbw::bytesField(2, qty);
}

using TextLevels = std::vector<std::pair<std::string, std::string>>;

// Asks come before bids in the arguments, unlike in the JSON builders, so a call such as
// mxsDepth({}, {{"100.0", "3"}}, 95, 101) changes a bid. Each level is written as one more field
// with the same number, which is how Protocol Buffers repeats a field, and an empty side writes
// none.
std::string mxsDepth(const TextLevels& asks, const TextLevels& bids, int from, int to) {
    std::string body;
    for (const auto& [p, q] : asks) body += pbw::bytesField(1, pbLevel(p, q));
    for (const auto& [p, q] : bids) body += pbw::bytesField(2, pbLevel(p, q));
    body += pbw::bytesField(3, "spot@public.aggre.depth.v3.api.pb@10ms");
    // The update range is sent as decimal text, not as varints.
    body += pbw::bytesField(4, std::to_string(from)) + pbw::bytesField(5, std::to_string(to));
    // The outer message holds the channel in field 1, the symbol in field 3 and the payload under
    // a number that tells its kind: 313 for depth here, 314 for deals in mxsDeal. Field 6 after
    // 313 is fine, since parsers accept fields in any order.
    return pbw::bytesField(1, "spot@public.aggre.depth.v3.api.pb@10ms@BTCUSDT") + pbw::bytesField(3, "BTCUSDT") +
           pbw::bytesField(313, body) + pbw::varintField(6, 1736417034281);
}

std::string mxsDeal(const std::string& price, const std::string& qty, int type, int64_t time) {
    const std::string deal = pbLevel(price, qty) + pbw::varintField(3, static_cast<uint64_t>(type)) +
                             pbw::varintField(4, static_cast<uint64_t>(time));
    return pbw::bytesField(1, "spot@public.aggre.deals.v3.api.pb@10ms@BTCUSDT") + pbw::bytesField(3, "BTCUSDT") +
           pbw::bytesField(314, pbw::bytesField(1, deal) + pbw::bytesField(2, "spot@public.aggre.deals.v3.api.pb@10ms"));
}

// Lighter book messages: levels as [price, size] text pairs; begin < 0 leaves "begin_nonce" out.
std::string ltBook(const char* type, int begin, int nonce, const TextLevels& bids, const TextLevels& asks) {
    // Turns one side into a JSON array; the comma goes before each item but the first, so an empty
    // side gives "[]".
    const auto side = [](const TextLevels& levels) {
        std::string out;
        for (const auto& [p, q] : levels)
            out += std::string(out.empty() ? "" : ",") + R"({"price":")" + p + R"(","size":")" + q + R"("})";
        return "[" + out + "]";
    };
    std::string b = R"({"code":0,"asks":)" + side(asks) + R"(,"bids":)" + side(bids) + R"(,"offset":1,"nonce":)" +
                    std::to_string(nonce);
    // An update names the nonce it builds on, so begin 10 with nonce 11 follows a book at nonce
    // 10. The subscribed message has no such predecessor, and its caller passes -1.
    if (begin >= 0) b += R"(,"begin_nonce":)" + std::to_string(begin);
    return R"({"channel":"order_book:1","offset":1,"order_book":)" + b + R"(},"timestamp":1766073600123,"type":")" +
           type + R"("})";
}

// The id before comes first and the frame's own id second. The snapshots in the pls row pass -1 as
// the former.
std::string plsBook(const char* action, int lastId, int id, const std::string& bids, const std::string& asks) {
    return R"({"channel":"book_lv2","data":[{"symbol":"BTC_USDT","createTime":1694469187686,"asks":)" + asks +
           R"(,"bids":)" + bids + R"(,"lastId":)" + std::to_string(lastId) + R"(,"id":)" + std::to_string(id) +
           R"(,"ts":1694469187733}],"action":")" + action + R"("})";
}

// The rows tell one story in each exchange's own format. Round 1 starts from bids 100x1, 99x2 and
// asks 101x1, 102x2, then sets 100 to 3, adds 98x4, deletes 101 and adds 103x5. Round 2 ends at
// 100x7, 99.5x6 against 101x8. The trade is a sale of 0.25 at 100.5. The hxs row sends only the
// finished books, and pls adds levels from REST. Fields a row leaves out keep the defaults of
// Case.
std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Case c{};
        c.name = "bns";
        c.market = 1;
        c.symbol = "BTCUSDT";
        c.path = "/stream";
        c.subscribe = {R"({"method":"SUBSCRIBE","params":["btcusdt@depth@100ms","btcusdt@trade"],"id":1})"};
        c.subKey = R"("method":"SUBSCRIBE")";
        c.snapPath = "/api/v3/depth";
        c.snap1 = R"({"lastUpdateId":100,"bids":[["100.0","1"],["99.0","2"]],"asks":[["101.0","1"],["102.0","2"]]})";
        c.snap2 = R"({"lastUpdateId":200,"bids":[["100.0","7"]],"asks":[["101.0","8"]]})";
        // The snapshot stands at 100. The first event covers 95 to 101 and so contains 101, the
        // next id needed, and is applied although it begins earlier; the second goes on at 102. A
        // check that asked for a first id of exactly 101 would refuse the first event.
        c.round1 = {bnsDepth(95, 101, R"([["100.0","3"]])", "[]"),
                    bnsDepth(102, 103, R"([["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])"),
                    R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1700000000001,"s":"BTCUSDT","t":1,"p":"100.5","q":"0.25","T":1700000000001,"m":true}})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        // With "m" true the buyer was the maker, so the taker sold and the tape must show no buy.
        c.trade.buy = false;
        // Updates 104 to 109 are missing after 103. The price 97 is in neither expected book, so a
        // delta applied by mistake would show.
        c.gap = bnsDepth(110, 111, R"([["97.0","9"]])", "[]");
        // Joins the second snapshot the same way: 199 to 201 contains 201, the first id after 200.
        c.round2 = {bnsDepth(199, 201, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "bys";
        c.market = 3;
        c.symbol = "BTCUSDT";
        c.path = "/v5/public/spot";
        c.subscribe = {R"({"op":"subscribe","args":["orderbook.200.BTCUSDT"]})",
                       R"({"op":"subscribe","args":["orderbook.1.BTCUSDT"]})",
                       R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})"};
        // This key is in the last of the three texts, so the replay waits for the whole set before
        // round 1 begins.
        c.subKey = "publicTrade.";
        c.snapPath = "";
        // The reply to the subscription comes first and must leave the book alone. No frame is
        // sent for the orderbook.1 topic, so the expected book comes from the deeper one only.
        c.round1 = {R"({"success":true,"ret_msg":"subscribe","conn_id":"a","op":"subscribe"})",
                    bysBook("snapshot", 1, R"([["100.0","1"],["99.0","2"]])", R"([["101.0","1"],["102.0","2"]])"),
                    bysBook("delta", 2, R"([["100.0","3"],["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])"),
                    R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000000001,"data":[{"T":1700000000001,"s":"BTCUSDT","S":"Sell","v":"0.25","p":"100.5","i":"t1"}]})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        // The row has no gap, so these frames first arrive on the subscription that is already
        // running. The second snapshot starts at u 1 again and must replace the book, not add to
        // it: 99, 98, 102 and 103 have to disappear.
        c.round2 = {bysBook("snapshot", 1, R"([["100.0","7"]])", R"([["101.0","8"]])"),
                    bysBook("delta", 2, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "oks";
        c.market = 7;
        c.symbol = "BTC-USDT";
        c.path = "/ws/v5/public";
        c.subscribe = {R"({"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT"},{"channel":"trades","instId":"BTC-USDT"}]})"};
        // The quote before subscribe matters: a text with "op":"unsubscribe" does not contain this
        // key and is not counted as a new subscription.
        c.subKey = R"("op":"subscribe")";
        c.snapPath = "";
        c.round1 = {R"({"event":"subscribe","arg":{"channel":"books","instId":"BTC-USDT"},"connId":"a4d3ae55"})",
                    okxBook("snapshot", 10, -1, R"([["100","1","0","1"],["99","2","0","1"]])",
                            R"([["101","1","0","1"],["102","2","0","1"]])"),
                    okxBook("update", 11, 10, R"([["100","3","0","1"],["98","4","0","1"]])",
                            R"([["101","0","0","0"],["103","5","0","1"]])"),
                    R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"130639474","px":"100.5","sz":"0.25","side":"sell","ts":"1630048897897","count":"1"}]})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        // Names 15 as the id before it while the book stands at 11, so the updates between are
        // missing.
        c.gap = okxBook("update", 20, 15, R"([["97","9","0","1"]])", "[]");
        // The ids begin again at 1, below the 11 reached in round 1, so the check has to take its
        // start from the new snapshot and not from the old book.
        c.round2 = {okxBook("snapshot", 1, -1, R"([["100","7","0","1"]])", R"([["101","8","0","1"]])"),
                    okxBook("update", 2, 1, R"([["99.5","6","0","1"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;   // the shared socket unsubscribes and subscribes the market again
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "bgs";
        c.market = 9;
        c.symbol = "BTCUSDT";
        c.path = "/v2/ws/public";
        c.subscribe = {R"({"op":"subscribe","args":[{"instType":"SPOT","channel":"books","instId":"BTCUSDT"},{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"}]})"};
        c.subKey = R"("op":"subscribe")";
        c.snapPath = "";
        c.round1 = {R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"books","instId":"BTCUSDT"}})",
                    bgsBook("snapshot", 10, 0, R"([["100","1"],["99","2"]])", R"([["101","1"],["102","2"]])"),
                    bgsBook("update", 11, 10, R"([["100","3"],["98","4"]])", R"([["101","0"],["103","5"]])"),
                    R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1695709835822","price":"100.5","size":"0.25","side":"sell","tradeId":"1"}],"ts":1695709835822})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        // The book is at 11 and this update follows 15. The snapshot in round 2 then restarts the
        // ids at 1, as in the oks row.
        c.gap = bgsBook("update", 20, 15, R"([["97","9"]])", "[]");
        c.round2 = {bgsBook("snapshot", 1, 0, R"([["100","7"]])", R"([["101","8"]])"),
                    bgsBook("update", 2, 1, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;   // the book channel is subscribed again on the socket
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "gtf";
        c.market = 10;
        c.symbol = "BTC_USDT";
        c.path = "/v4/ws/usdt";
        c.subscribe = {R"({"time":T,"channel":"futures.order_book_update","event":"subscribe","payload":["BTC_USDT","100ms","100"]})",
                       R"({"time":T,"channel":"futures.trades","event":"subscribe","payload":["BTC_USDT"]})"};
        // Both subscription texts hold "event":"subscribe", so the channel is part of the key;
        // otherwise each round would count twice.
        c.subKey = R"("futures.order_book_update","event":"subscribe")";
        c.snapPath = "/api/v4/futures/usdt/order_book";
        c.snap1 = R"({"id":100,"current":1623898993.123,"asks":[{"p":"101","s":1},{"p":"102","s":2}],"bids":[{"p":"100","s":1},{"p":"99","s":2}]})";
        c.snap2 = R"({"id":200,"asks":[{"p":"101","s":8}],"bids":[{"p":"100","s":7}]})";
        c.round1 = {R"({"time":1,"channel":"futures.order_book_update","event":"subscribe","result":{"status":"success"}})",
                    gtfBook(95, 101, R"([{"p":"100","s":3}])", "[]"),
                    gtfBook(102, 103, R"([{"p":"98","s":4}])", R"([{"p":"101","s":0},{"p":"103","s":5}])"),
                    R"({"channel":"futures.trades","event":"update","time":1545136464,"result":[{"size":-0.25,"id":27753479,"create_time":1545136464,"create_time_ms":1545136464123,"price":"100.5","contract":"BTC_USDT"}]})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        // The frame has no side field: the size -0.25 gives the direction by its sign, and the
        // tape must hold the quantity 0.25 without it.
        c.trade.buy = false;
        c.gap = gtfBook(110, 111, R"([{"p":"97","s":9}])", "[]");
        c.round2 = {gtfBook(199, 201, R"([{"p":"99.5","s":6}])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;   // the shared socket unsubscribes and subscribes the market again
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "mxf";
        c.market = 12;
        c.symbol = "BTC_USDT";
        c.path = "/edge";   // REST shares the host: the WebSocket role passes it on to the HTTPS role
        c.subscribe = {R"({"method":"sub.depth","param":{"symbol":"BTC_USDT"}})",
                       R"({"method":"sub.deal","param":{"symbol":"BTC_USDT"}})"};
        c.subKey = "sub.depth";
        c.snapPath = "/api/v1/contract/depth/BTC_USDT";
        c.snap1 = R"({"success":true,"code":0,"data":{"asks":[[101,1,1],[102,2,1]],"bids":[[100,1,1],[99,2,1]],"version":100,"timestamp":1587442022003}})";
        c.snap2 = R"({"success":true,"code":0,"data":{"asks":[[101,8,1]],"bids":[[100,7,1]],"version":200,"timestamp":1587442022003}})";
        // The snapshot has version 100, so the deltas must be 101 and 102 exactly; here no range
        // can overlap the snapshot.
        c.round1 = {R"({"channel":"rs.sub.depth","data":"success","ts":1587442022003})",
                    mxfDepth(101, "[[100,3,1]]", "[]"),
                    mxfDepth(102, "[[98,4,1]]", "[[101,0,0],[103,5,1]]"),
                    R"({"channel":"push.deal","data":{"M":1,"O":1,"T":2,"p":100.5,"t":1587442022003,"v":0.25},"symbol":"BTC_USDT","ts":1587442022003})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        // The direction comes from "T":2 in the deal, which must be read as a sale.
        c.trade.buy = false;
        c.gap = mxfDepth(104, "[[97,9,1]]", "[]");   // version 103 never came
        c.round2 = {mxfDepth(201, "[[99.5,6,1]]", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "mxs";
        c.market = 13;
        c.symbol = "BTCUSDT";
        c.path = "/ws";
        c.subscribe = {R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.depth.v3.api.pb@10ms@BTCUSDT","spot@public.aggre.deals.v3.api.pb@10ms@BTCUSDT"]})"};
        c.subKey = "SUBSCRIPTION";
        c.snapPath = "/api/v3/depth";
        c.snap1 = R"({"lastUpdateId":100,"bids":[["100.0","1"],["99.0","2"]],"asks":[["101.0","1"],["102.0","2"]]})";
        c.snap2 = R"({"lastUpdateId":200,"bids":[["100.0","7"]],"asks":[["101.0","8"]]})";
        c.wire = Case::Wire::Binary;
        // An empty first argument means no asks. The id ranges are those of the bns row: 95 to 101
        // spans the snapshot's 100, 102 to 103 follows, and 110 in the gap does not.
        c.round1 = {mxsDepth({}, {{"100.0", "3"}}, 95, 101),
                    mxsDepth({{"101.0", "0"}, {"103.0", "5"}}, {{"98.0", "4"}}, 102, 103),
                    mxsDeal("100.5", "0.25", 2, 1736409765051)};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.gap = mxsDepth({}, {{"97.0", "9"}}, 110, 111);
        c.round2 = {mxsDepth({}, {{"99.5", "6"}}, 199, 201)};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;   // a gap drops the socket
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "hxs";
        c.market = 24;
        c.symbol = "btcusdt";
        c.path = "/ws";
        c.subscribe = {R"({"sub":"market.btcusdt.depth.step0","id":"d"})",
                       R"({"sub":"market.btcusdt.trade.detail","id":"t"})",
                       R"({"sub":"market.btcusdt.mbp.refresh.20","id":"r"})"};
        c.subKey = "depth.step0";
        c.snapPath = "";
        c.wire = Case::Wire::Gzip;
        // The ping arrives among the data and is gzipped like the other frames, so the client has
        // to unpack it before it can tell it from a book.
        c.round1 = {R"({"id":"d","status":"ok","subbed":"market.btcusdt.depth.step0","ts":1489474081631})",
                    R"({"ping":1492420473027})",
                    hxsDepth("[[100,3],[99,2],[98,4]]", "[[102,2],[103,5]]"),
                    R"({"ch":"market.btcusdt.trade.detail","ts":1630994963175,"tick":{"id":137005445109,"ts":1630994963173,"data":[{"id":1,"ts":1630994963174,"tradeId":102523573486,"amount":0.25,"price":100.5,"direction":"sell"}]}})"};
        // The pong must carry the number of the ping, 1492420473027; an answer with the client's
        // own time would not be found in the log.
        c.answer = R"({"pong":1492420473027})";
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.round2 = {hxsDepth("[[100,7],[99.5,6]]", "[[101,8]]")};   // full books only: no ids to check
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "kcs";
        c.market = 17;
        c.symbol = "BTC-USDT";
        c.path = "/kcs-stream";   // the token reply names it
        c.tokenFirst = true;
        c.subscribe = {R"({"id":"T","type":"subscribe","topic":"/market/level2:BTC-USDT","response":true})",
                       R"({"id":"T","type":"subscribe","topic":"/market/match:BTC-USDT","response":true})"};
        // Only the level2 topic is named, because the match subscription has the same type and
        // would double the counts.
        c.subKey = "/market/level2:";
        c.snapPath = "/api/v1/market/orderbook/level2_100";
        c.snap1 = R"({"code":"200000","data":{"time":1550653727731,"sequence":"100","bids":[["100","1"],["99","2"]],"asks":[["101","1"],["102","2"]]}})";
        c.snap2 = R"({"code":"200000","data":{"time":1550653727731,"sequence":"200","bids":[["100","7"]],"asks":[["101","8"]]}})";
        // The welcome and the ack come before any data and must not change the book. The snapshot
        // gives its sequence as the text "100", and the first change range, 95 to 101, reaches
        // over it.
        c.round1 = {R"({"id":"hQvf8jkno","type":"welcome"})", R"({"id":"1545910660739","type":"ack"})",
                    kcsL2(95, 101, R"([["100","3","101"]])", "[]"),
                    kcsL2(102, 103, R"([["98","4","102"]])", R"([["101","0","103"],["103","5","103"]])"),
                    R"({"type":"message","topic":"/market/match:BTC-USDT","subject":"trade.l3match","data":{"price":"100.5","sequence":"11067996711960577","side":"sell","size":"0.25","symbol":"BTC-USDT","time":"1663734508658218227","type":"match"}})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.gap = kcsL2(110, 111, R"([["97","9","111"]])", "[]");
        c.round2 = {kcsL2(199, 201, R"([["99.5","6","201"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;   // a gap drops the socket
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "bnf";
        c.market = 0;
        c.symbol = "BTCUSDT";
        c.path = "/public/stream";
        c.subscribe = {R"({"method":"SUBSCRIBE","params":["btcusdt@depth@100ms"],"id":1})"};
        // The trade socket sends a SUBSCRIBE too, but it is logged under the tag bnf-trades, so
        // this short key still matches once per round.
        c.subKey = R"("method":"SUBSCRIBE")";
        c.snapPath = "/fapi/v1/depth";
        c.snap1 = R"({"lastUpdateId":100,"E":1700000000000,"T":1700000000000,"bids":[["100.0","1"],["99.0","2"]],"asks":[["101.0","1"],["102.0","2"]]})";
        c.snap2 = R"({"lastUpdateId":200,"E":1700000000000,"T":1700000000000,"bids":[["100.0","7"]],"asks":[["101.0","8"]]})";
        // The first event names 94 as its predecessor although the snapshot is at 100: it is tied
        // to the snapshot by its range, 95 to 101. Only from the second event on does "pu" have to
        // equal the last "u", here 101.
        c.round1 = {asfDepth(95, 101, 94, R"([["100.0","3"]])", "[]"),
                    asfDepth(102, 103, 101, R"([["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])")};
        c.tradePath = "/market/stream";
        c.tradeFrame = R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000001,"s":"BTCUSDT","a":1,"p":"100.5","q":"0.25","f":1,"l":1,"T":1700000000001,"m":true}})";
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.gap = asfDepth(110, 111, 109, R"([["97.0","9"]])", "[]");   // "pu" is not the last "u"
        c.round2 = {asfDepth(199, 201, 198, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "asf";
        c.market = 18;
        c.symbol = "BTCUSDT";
        c.path = "/stream";
        c.subscribe = {R"({"method":"SUBSCRIBE","params":["btcusdt@depth@100ms","btcusdt@aggTrade"],"id":1})"};
        c.subKey = R"("method":"SUBSCRIBE")";
        c.snapPath = "/fapi/v1/depth";
        c.snap1 = R"({"lastUpdateId":100,"E":1700000000000,"T":1700000000000,"bids":[["100.0","1"],["99.0","2"]],"asks":[["101.0","1"],["102.0","2"]]})";
        c.snap2 = R"({"lastUpdateId":200,"E":1700000000000,"T":1700000000000,"bids":[["100.0","7"]],"asks":[["101.0","8"]]})";
        // Same ids as the bnf row, but the trade comes on the depth socket, so tradePath stays
        // null and the tape is fed by round 1.
        c.round1 = {asfDepth(95, 101, 94, R"([["100.0","3"]])", "[]"),
                    asfDepth(102, 103, 101, R"([["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])"),
                    R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000001,"s":"BTCUSDT","a":1,"p":"100.5","q":"0.25","f":1,"l":1,"T":1700000000001,"m":true}})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.gap = asfDepth(110, 111, 109, R"([["97.0","9"]])", "[]");   // "pu" is not the last "u"
        c.round2 = {asfDepth(199, 201, 198, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "byf";
        c.market = 2;
        c.symbol = "BTCUSDT";
        c.path = "/v5/public/linear";
        c.subscribe = {R"({"op":"subscribe","args":["orderbook.1000.BTCUSDT"]})",
                       R"({"op":"subscribe","args":["orderbook.1.BTCUSDT"]})",
                       R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})"};
        // As in the bys row, the key is in the last text, so the replay starts round 1 only when
        // all three subscriptions are in.
        c.subKey = "publicTrade.";
        c.snapPath = "";
        c.round1 = {R"({"success":true,"ret_msg":"","conn_id":"a","op":"subscribe"})",
                    bysBook("snapshot", 1, R"([["100.0","1"],["99.0","2"]])", R"([["101.0","1"],["102.0","2"]])", 1000),
                    bysBook("delta", 2, R"([["100.0","3"],["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])", 1000),
                    R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000000001,"data":[{"T":1700000000001,"s":"BTCUSDT","S":"Sell","v":"0.25","p":"100.5","L":"MinusTick","i":"t1","BT":false}]})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.round2 = {bysBook("snapshot", 1, R"([["100.0","7"]])", R"([["101.0","8"]])", 1000),
                    bysBook("delta", 2, R"([["99.5","6"]])", "[]", 1000)};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "lts";
        c.market = 21;
        // The symbol is a market number, and the channel names are built from it: order_book/1 and
        // trade/1.
        c.symbol = "1";
        c.path = "/stream";
        c.subscribe = {R"({"type":"subscribe","channel":"order_book/1"})", R"({"type":"subscribe","channel":"trade/1"})"};
        c.subKey = R"("type":"subscribe","channel":"order_book/)";
        c.snapPath = "";
        c.round1 = {ltBook("subscribed/order_book", -1, 10, {{"100", "1"}, {"99", "2"}}, {{"101", "1"}, {"102", "2"}}),
                    ltBook("update/order_book", 10, 11, {{"100", "3"}, {"98", "4"}}, {{"101", "0"}, {"103", "5"}}),
                    R"({"channel":"trade:1","trades":[{"trade_id":1,"type":"trade","market_id":1,"size":"0.25","price":"100.5","is_maker_ask":false,"timestamp":1722339648000}],"type":"update/trade"})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        // "is_maker_ask" false puts the resting order on the bid side, so the taker sold.
        c.trade.buy = false;
        // Builds on nonce 15 while the book is at 11, so it cannot be joined.
        c.gap = ltBook("update/order_book", 15, 20, {{"97", "9"}}, {});
        c.round2 = {ltBook("subscribed/order_book", -1, 1, {{"100", "7"}}, {{"101", "8"}}),
                    ltBook("update/order_book", 1, 2, {{"99.5", "6"}}, {})};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;   // the book channel is unsubscribed and subscribed again
        out.push_back(c);
    }
    {
        // The stream owns the prices it touched; the REST book, read every
        // 3 s, fills in beyond them (97 and 104, then 90 and 109).
        Case c{};
        c.name = "pls";
        c.market = 25;
        c.symbol = "BTC_USDT";
        c.path = "/ws/public";
        c.subscribe = {R"({"event":"subscribe","channel":["book_lv2","trades"],"symbols":["BTC_USDT"]})"};
        c.subKey = R"("event":"subscribe")";
        c.snapPath = "/markets/BTC_USDT/orderBook";
        // Levels are one flat list of price and size in turn, not a list of pairs: "97","1" is a
        // single bid of 1 at 97.
        c.snap1 = R"({"time":1694469187733,"scale":"0.01","asks":["104","1"],"bids":["97","1"],"ts":1694469187733})";
        c.snap2 = R"({"time":1694469187733,"scale":"0.01","asks":["109","1"],"bids":["90","1"],"ts":1694469187733})";
        c.round1 = {plsBook("snapshot", -1, 10, R"([["100","1"],["99","2"]])", R"([["101","1"],["102","2"]])"),
                    plsBook("update", 10, 11, R"([["100","3"],["98","4"]])", R"([["101","0"],["103","5"]])"),
                    R"({"channel":"trades","data":[{"symbol":"BTC_USDT","amount":"25.125","takerSide":"sell","quantity":"0.25","createTime":1648885001000,"price":"100.5","id":"1","ts":1648885001003}]})"};
        // The bid at 97 lies below the stream's lowest, 98, and the ask at 104 above its highest,
        // 103, so both stay in. The deleted 101 must not come back.
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}, {97, 1}}, {{102, 2}, {103, 5}, {104, 1}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        // Follows 15 while the book is at 11. It also carries 97 with quantity 9, a price that the
        // REST book gives as 1, and book2 expects 97 to be gone altogether.
        c.gap = plsBook("update", 15, 20, R"([["97","9"]])", "[]");
        c.round2 = {plsBook("snapshot", -1, 1, R"([["100","7"]])", R"([["101","8"]])"),
                    plsBook("update", 1, 2, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}, {90, 1}}, {{101, 8}, {109, 1}}};
        c.sameSocket = true;   // the shared socket unsubscribes and subscribes the market again
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "bxf";
        c.market = 14;
        c.symbol = "BTC-USDT";
        c.path = "/swap-market";
        c.subscribe = {R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})",
                       R"({"id":"t","reqType":"sub","dataType":"BTC-USDT@trade"})",
                       R"({"id":"t20","reqType":"sub","dataType":"BTC-USDT@depth20@100ms"})",
                       R"({"id":"bt","reqType":"sub","dataType":"BTC-USDT@bookTicker"})"};
        // Found only in the last of the four texts, so round 1 waits until all of them have
        // arrived.
        c.subKey = "@bookTicker";
        c.snapPath = "";
        c.wire = Case::Wire::Gzip;
        // The depth20 frame repeats only the best level of each side, 100x3 and 102x2. The
        // expected book still has 99, 98 and 103, so such a frame must not cut away the deeper
        // levels.
        c.round1 = {R"({"id":"d","code":0,"msg":"","dataType":"","data":null})", "Ping",
                    bxDepth("all", 10, R"([["100","1"],["99","2"]])", R"([["101","1"],["102","2"]])"),
                    bxDepth("update", 11, R"([["100","3"],["98","4"]])", R"([["101","0"],["103","5"]])"),
                    R"({"code":0,"dataType":"BTC-USDT@depth20@100ms","data":{"bids":[["100","3"]],"asks":[["102","2"]]}})",
                    R"({"code":0,"dataType":"BTC-USDT@trade","data":[{"T":1700000000001,"s":"BTC-USDT","m":true,"p":"100.5","q":"0.25"}]})"};
        c.answer = "Pong";
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;   // the buyer made the price
        c.round2 = {bxDepth("all", 1, R"([["100","7"]])", R"([["101","8"]])"),
                    bxDepth("update", 2, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;   // newer deltas only: no gap to repair
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "bxs";
        c.market = 15;
        c.symbol = "BTC-USDT";
        c.path = "/market";
        c.subscribe = {R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})",
                       R"({"id":"t","reqType":"sub","dataType":"BTC-USDT@trade"})"};
        // Includes the reqType, so a text about the same stream with another reqType is not
        // counted as a subscription.
        c.subKey = R"("reqType":"sub","dataType":"BTC-USDT@incrDepth")";
        c.snapPath = "";
        c.wire = Case::Wire::Gzip;
        c.round1 = {"Ping", bxDepth("all", 10, R"([["100","1"],["99","2"]])", R"([["101","1"],["102","2"]])"),
                    bxDepth("update", 11, R"([["100","3"],["98","4"]])", R"([["101","0"],["103","5"]])"),
                    R"({"code":0,"dataType":"BTC-USDT@trade","data":{"e":"trade","E":1700000000001,"s":"BTC-USDT","t":"1","p":"100.5","q":"0.25","T":1700000000001,"m":false}})"};
        c.answer = "Pong";
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;   // on spot "m" is true for a taker's buy
        // The book stands at 11 and 12 is missing. Unlike in most other formats the frame names no
        // predecessor, so the gap shows only in the id not being one higher.
        c.gap = bxDepth("update", 13, R"([["97","9"]])", "[]");
        c.round2 = {bxDepth("all", 200, R"([["100","7"]])", R"([["101","8"]])"),
                    bxDepth("update", 201, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;   // the depth stream is unsubscribed and subscribed again
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "krs";
        c.market = 22;
        c.symbol = "XBTUSD";
        // The symbol is XBTUSD while the stream calls the pair BTC/USD. That name can only be
        // built from base and quote, which is why this row fills them in.
        c.base = "BTC";
        c.quote = "USD";
        c.path = "/v2";
        c.subscribe = {R"({"method":"subscribe","params":{"channel":"book","symbol":["BTC/USD"],"depth":1000}})",
                       R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USD"],"snapshot":false}})"};
        c.subKey = R"("method":"subscribe","params":{"channel":"book")";
        c.snapPath = "";
        // The status, the subscription reply and the heartbeat are mixed with the data and must
        // leave the book as it is. Prices and quantities are JSON numbers here, and a quantity of
        // 0 deletes the level.
        c.round1 = {R"({"channel":"status","type":"update","data":[{"version":"2.0.0","system":"online","api_version":"v2","connection_id":1}]})",
                    R"({"method":"subscribe","result":{"channel":"book","symbol":"BTC/USD","depth":1000,"snapshot":true},"success":true,"time_in":"2023-10-06T17:35:55.440295Z","time_out":"2023-10-06T17:35:55.440315Z"})",
                    krBook("snapshot", R"([{"price":100.0,"qty":1.0},{"price":99.0,"qty":2.0}])",
                           R"([{"price":101.0,"qty":1.0},{"price":102.0,"qty":2.0}])"),
                    krBook("update", R"([{"price":100.0,"qty":3.0},{"price":98.0,"qty":4.0}])",
                           R"([{"price":101.0,"qty":0},{"price":103.0,"qty":5.0}])"),
                    R"({"channel":"heartbeat"})",
                    R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"sell","price":100.5,"qty":0.25,"ord_type":"market","trade_id":4665846,"timestamp":"2023-10-06T17:35:55.440295Z"}]})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.round2 = {krBook("snapshot", R"([{"price":100.0,"qty":7.0}])", R"([{"price":101.0,"qty":8.0}])"),
                    krBook("update", R"([{"price":99.5,"qty":6.0}])", "[]")};   // no ids or checksums tested
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;   // on the shared sockets; the reconnect stands in for the gap
        out.push_back(c);
    }
    return out;
}

// Runs the one test body for each row. gtest makes a new fixture object per test, so what the
// whole suite shares, the data directory and the text of the host map, is static and is built once
// in SetUpTestSuite.
class Protocols : public ::testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() {
        // Without the servers nothing is built, so dir stays null and baseMap empty; SetUp makes
        // the same check and skips each test before its body runs.
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0) return;
        dir = std::make_unique<TempDataDir>();
        std::string text;
        for (const ExchangeDesc& e : exchangeTable())
            for (const MarketNet* n : {&e.futures, &e.spot}) text += hostLines(*n);
        baseMap = text;
    }

    // Hosts of one market onto the local servers. Stream hosts last: where a
    // host has several roles, its stream wins (a later line wins).
    static std::string hostLines(const MarketNet& n) {
        const std::string ws = " localhost:" + std::to_string(testsrv::envPort("VD_WS_PORT")) + "\n";
        const std::string rest = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        std::string text, streams;
        for (int r = 0; r < hostRoleCount; ++r) {
            const Endpoint& h = n.hosts[r];
            // A role the market does not have is an empty host name, which would otherwise give a
            // map line without a name.
            if (!*h.host) continue;
            if (r == static_cast<int>(HostRole::PublicStream)) {
                streams += h.host + ws;
            } else {
                text += h.host + rest;
            }
        }
        // The second stream host, where there is one, also goes to the WebSocket role and into the
        // last part of the text.
        if (*n.altPublicStream.host) streams += n.altPublicStream.host + ws;
        return text + streams;
    }

    // The map of every exchange, then the market under test once more, so that
    // a REST host that is another market's stream host reaches the HTTPS role.
    static void mapFor(int market) {
        // A market number without an entry gives null, and then the map is the common one alone.
        const MarketNet* n = marketNet(market);
        setHostMapText(baseMap + (n ? hostLines(*n) : std::string()));
    }
    static void TearDownTestSuite() {
        setHostMapText("");
        dir.reset();
    }

protected:
    void SetUp() override {
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
    }

    static std::unique_ptr<TempDataDir> dir;
    static std::string baseMap;
};
std::unique_ptr<TempDataDir> Protocols::dir;
std::string Protocols::baseMap;

// The script and the test move in step. The replay stops at the holds "gap" and "drop" until the
// test releases them, so each phase is checked before the next frames can change the book. Host
// map, REST rules and replays are all in place before makeFeed, because the feed may connect from
// then on.
TEST_P(Protocols, SnapshotDeltasTapeGapAndReconnect) {
    const Case& c = GetParam();
    if (c.skip) GTEST_SKIP() << c.skip;
    mapFor(c.market);
    const bool rest = *c.snapPath != 0;
    ASSERT_TRUE(testsrv::reset());
    if (rest) {
        ASSERT_TRUE(testsrv::script(snapRules(c, c.snap1)));
    }
    ASSERT_TRUE(testsrv::wsPlay(playJson(c)));
    const std::string tradeTag = std::string(c.name) + "-trades";
    if (c.tradePath) {
        // The trade replay waits for any text with SUBSCRIBE, sends its one frame and has no
        // holds. It needs its own tag because the checks below count subscriptions and connections
        // in the log of c.name.
        ASSERT_TRUE(testsrv::wsPlay("{\"tag\":" + jsonQuote(tradeTag) + ",\"path\":" + jsonQuote(c.tradePath) +
                                    ",\"conns\":[[{\"await\":\"SUBSCRIBE\"}," + stepText(c.tradeFrame, c.wire) + "]]}"));
    }

    SymbolInfo info;
    info.market = c.market;
    info.symbol = c.symbol;
    info.base = c.base;
    info.quote = c.quote;
    auto market = std::make_shared<Market>(info);
    std::unique_ptr<Feed> feed = makeFeed(market);
    ASSERT_NE(feed, nullptr);

    // Snapshot and deltas.
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book1); })) << bookText(*market);
    {
        // Later subscription texts may still be on their way when the book is.
        std::vector<std::string> got;
        // got is filled inside the condition, so the checks below use the same log that met it.
        // The 1 is for the "<open>" line that comes before the subscription texts.
        EXPECT_TRUE(waitUntil([&] {
            got = testsrv::wsLog(c.name);
            return got.size() >= 1 + c.subscribe.size();
        }));
        ASSERT_GE(got.size(), 1 + c.subscribe.size());
        EXPECT_EQ(got[0], "<open>");
        for (std::size_t i = 0; i < c.subscribe.size(); ++i) EXPECT_EQ(untimed(got[1 + i]), c.subscribe[i]);
    }
    if (*c.answer) {
        EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog(c.name), c.answer) >= 1; }));
    }
    if (rest) {
        // At least one, not exactly one, because a protocol may read the snapshot more than once.
        EXPECT_GE(testsrv::requests(c.snapPath).size(), 1u);
    }
    // The tape.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lk(market->mu);
        return !market->tape.empty();
    }));
    {
        std::lock_guard lk(market->mu);
        // The replay has sent a single trade by now, so a size of exactly 1 also catches one that
        // is entered twice.
        ASSERT_EQ(market->tape.size(), 1u);
        EXPECT_EQ(market->tape[0].price, c.trade.price);
        EXPECT_EQ(market->tape[0].qty, c.trade.qty);
        EXPECT_EQ(market->tape[0].buy, c.trade.buy);
    }

    // The gap: a new subscription (and snapshot) gives the second book.
    if (rest) {
        // Starts the count of REST requests afresh, so that the check after the gap sees only new
        // ones. It leaves the WebSocket log alone: the counts below still include round 1. The
        // second snapshot must be in place before the gap is released, or a fast client could read
        // the first one again.
        ASSERT_TRUE(testsrv::reset());
        ASSERT_TRUE(testsrv::script(snapRules(c, c.snap2)));
    }
    if (c.gap.empty()) {
        // No update ids to check: the reconnect below stands in for the gap.
        ASSERT_TRUE(testsrv::wsRelease(c.name, "gap"));
    } else {
        ASSERT_TRUE(testsrv::wsRelease(c.name, "gap"));
        EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book2); })) << bookText(*market);
        if (rest) {
            EXPECT_GE(testsrv::requests(c.snapPath).size(), 1u);
        }
        const auto got = testsrv::wsLog(c.name);
        // One subscription from the start and one after the gap; a third would mean that the
        // protocol subscribed again without need.
        EXPECT_EQ(countHaving(got, c.subKey), 2u);
        EXPECT_EQ(countHaving(got, "<open>"), c.sameSocket ? 1u : 2u);
        if (rest) {
            // Clears the requests made for the gap, so that the last check proves a snapshot was
            // read after the drop.
            ASSERT_TRUE(testsrv::reset());
            ASSERT_TRUE(testsrv::script(snapRules(c, c.snap2)));
        }
    }

    // A dropped connection: a new socket, subscription and book.
    const std::size_t opens = countHaving(testsrv::wsLog(c.name), "<open>");
    // opens was read before this release; read after it, the count could already include the new
    // connection and the wait for opens + 1 would run out.
    ASSERT_TRUE(testsrv::wsRelease(c.name, "drop"));
    EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog(c.name), "<open>") == opens + 1; }));
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book2) && market->state.load() == 1; }))
        << bookText(*market);
    // Two when the row has no gap: the start and the reconnect. Three with a gap between them.
    const std::size_t subs = c.gap.empty() ? 2u : 3u;
    EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog(c.name), c.subKey) >= subs; }));
    // The same book is expected before and after the drop, so the new "<open>" line and the added
    // subscription show that the connection is new. The book is therefore checked once more after
    // both have been seen.
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book2) && market->state.load() == 1; }))
        << bookText(*market);
    if (rest) {
        EXPECT_GE(testsrv::requests(c.snapPath).size(), 1u);
    }
    // The wait above accepts more than subs; this line asks for the exact number, so a protocol
    // that subscribes twice after a reconnect fails.
    EXPECT_EQ(countHaving(testsrv::wsLog(c.name), c.subKey), subs);
    feed.reset();
}

// The name function makes each row its own test, with a name that ends in /bns or /krs, so a
// single exchange can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Exchanges, Protocols, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Hyperliquid through makeFeed: the five sockets of a group each subscribe
// their streams on "/ws"; every subscription is answered with a whole book (or
// the trades, or the best bid and offer), and the market's book is the merge
// of the five books and the bbo. Then every socket drops: the market goes
// offline, each socket comes back, subscribes again and the same book returns.
std::string hlLevels(const std::vector<std::pair<const char*, const char*>>& side) {
    std::string out = "[";
    for (const auto& [px, sz] : side) {
        // out already holds the opening bracket, so a size above 1 means that a level came before
        // this one.
        if (out.size() > 1) out += ",";
        out += std::string(R"({"px":")") + px + R"(","sz":")" + sz + R"(","n":1})";
    }
    return out + "]";
}

std::string hlBook(int64_t time, const std::vector<std::pair<const char*, const char*>>& bids,
                   const std::vector<std::pair<const char*, const char*>>& asks) {
    // The two sides have no names in the message: the first array in "levels" is the bids and the
    // second the asks.
    return R"({"channel":"l2Book","data":{"coin":"BTC","time":)" + std::to_string(time) + R"(,"levels":[)" +
           hlLevels(bids) + "," + hlLevels(asks) + "]}}";
}

// Sets up and clears the host map for each test, not once per suite. It borrows hostLines from
// Protocols and puts the lines of market 4 last, so they win where hosts are shared with another
// market.
class HyperGroups : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
        dir = std::make_unique<TempDataDir>();
        std::string text;
        for (const ExchangeDesc& e : exchangeTable())
            for (const MarketNet* n : {&e.futures, &e.spot}) text += Protocols::hostLines(*n);
        setHostMapText(text + Protocols::hostLines(*marketNet(4)));
    }
    void TearDown() override {
        setHostMapText("");
        dir.reset();
    }
    std::unique_ptr<TempDataDir> dir;
};

TEST_F(HyperGroups, FiveBooksAndBboMergeAndEverySocketComesBack) {
    const int64_t t0 = 1700000000000;
    const std::string sub0 = hyperSubJson("l2Book", "BTC");
    // Keys are the exact subscription texts, built with the protocol's own functions, so a reply
    // goes out on whichever socket sends that text. The levels are chosen so that each book adds
    // something to the merge that no other book has.
    std::vector<std::pair<std::string, std::string>> replies = {
        {sub0, hlBook(t0, {{"100", "1"}, {"99", "2"}, {"98", "3"}}, {{"101", "1"}, {"102", "2"}})},
        {hyperSubJson("trades", "BTC"),
         R"({"channel":"trades","data":[{"coin":"BTC","side":"A","px":"100.5","sz":"0.25","hash":"0x0","time":1700000000003,"tid":1,"users":["0x1","0x2"]}]})"},
        {hyperSubJson("bbo", "BTC"),
         R"({"channel":"bbo","data":{"coin":"BTC","time":1700000000002,"bbo":[{"px":"100.6","sz":"4","n":1},{"px":"100.8","sz":"3","n":1}]}})"},
        {hyperSubJson("l2Book", "BTC", 4), hlBook(t0, {{"97.95", "1"}, {"97.9", "5"}}, {{"102.05", "1"}, {"102.1", "5"}})},
        {hyperSubJson("l2Book", "BTC", 3), hlBook(t0, {{"97", "6"}, {"96", "8"}}, {{"103", "6"}, {"104", "8"}})},
        {hyperSubJson("l2Book", "BTC", 2), hlBook(t0, {{"90", "1"}, {"80", "3"}}, {{"110", "1"}, {"120", "3"}})},
        {hyperSubText("subscribe", "l2Book", "BTC", 0, true),
         hlBook(t0 + 1, {{"100.5", "7"}, {"100.4", "7"}}, {{"100.9", "7"}, {"101", "7"}})},
    };
    std::string replyJson;
    // Each reply is a JSON text inside the JSON of the script, so it is quoted once more, as its
    // key is.
    for (const auto& [k, v] : replies) replyJson += (replyJson.empty() ? "" : ",") + jsonQuote(k) + ":" + jsonQuote(v);
    std::string conns;
    // Five lists for the five sockets, each only a hold and a drop; the data comes from the
    // replies. The five connections that follow the drop need no list, since the replies answer
    // them as well.
    for (int i = 0; i < 5; ++i) conns += std::string(i ? "," : "") + R"([{"hold":"drop"},{"drop":1}])";
    ASSERT_TRUE(testsrv::reset());
    ASSERT_TRUE(testsrv::wsPlay(R"({"tag":"hl","path":"/ws","conns":[)" + conns + R"(],"replies":{)" + replyJson +
                                R"(,"{\"method\":\"ping\"}":"{\"channel\":\"pong\"}"}})"));

    SymbolInfo info;
    info.market = 4;
    info.symbol = "BTC";
    auto market = std::make_shared<Market>(info);
    std::unique_ptr<Feed> feed = makeFeed(market);
    ASSERT_NE(feed, nullptr);

    // The bbo gives the top, 100.6x4 and 100.8x3. Then come the levels of the book at t0 + 1,
    // whose 101x7 wins over 101x1 from the older one, and then the full book down to 98 and up to
    // 102. Each of the three coarser books adds only its second level: 97.9, 96 and 80 are in,
    // while the first ones, 97.95, 97 and 90, are left out; the asks go the same way.
    const Book merged = {{{100.6, 4}, {100.5, 7}, {100.4, 7}, {100, 1}, {99, 2}, {98, 3}, {97.9, 5}, {96, 8}, {80, 3}},
                         {{100.8, 3}, {100.9, 7}, {101, 7}, {102, 2}, {102.1, 5}, {104, 8}, {120, 3}}};
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, merged) && market->state.load() == 1; })) << bookText(*market);
    EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog("hl"), "<open>") == 5; }));
    {
        std::lock_guard lk(market->mu);
        ASSERT_EQ(market->tape.size(), 1u);
        // Side "A" must be read as a sale.
        EXPECT_FALSE(market->tape[0].buy);
        EXPECT_EQ(market->tape[0].price, 100.5);
    }
    // One text per stream over all five sockets together: a stream subscribed on two of them would
    // count 2. Since countHaving looks for a part, no subscription text may be contained in
    // another.
    for (const auto& [text, reply] : replies) EXPECT_EQ(countHaving(testsrv::wsLog("hl"), text), 1u) << text;

    // A single release lets go of the hold in all five lists, so the whole group is lost at about
    // the same time.
    ASSERT_TRUE(testsrv::wsRelease("hl", "drop"));
    EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog("hl"), "<open>") == 10; }));
    EXPECT_TRUE(waitUntil([&] {
        const auto got = testsrv::wsLog("hl");
        // Each stream must have been asked for exactly once more, which also shows that each
        // socket subscribed its own streams again.
        for (const auto& [text, reply] : replies)
            if (countHaving(got, text) != 2) return false;
        return true;
    }));
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, merged) && market->state.load() == 1; })) << bookText(*market);
    feed.reset();
    // The process's groups would stay on this replay for good, and later
    // replays share its path: no other test of this program uses them.
    HyperHub::shared()->stop();
}

}  // namespace

namespace {

// Bybit refuses a book depth it does not serve: the protocol asks again at the
// next smaller one on the same socket, until the exchange accepts.
// The local servers and the host map, as for the Hyperliquid groups.
class BybitDepth : public HyperGroups {};

TEST_F(BybitDepth, RefusedDepthStepsDownOnTheSameSocket) {
    // Replaces the map from SetUp with one that ends with the hosts of market 2.
    // Protocols::baseMap is filled only by that suite's own setup, but the lines of market 2 are
    // added in any case.
    Protocols::mapFor(2);
    // The refusal names neither the topic nor the depth, so the protocol has to know by itself
    // which request it belongs to.
    const std::string refused =
        R"({"success":false,"ret_msg":"error:handler not found","conn_id":"c1","req_id":"","op":"subscribe"})";
    // A ladder on one connection: wait for 1000, refuse; wait for 200, refuse; wait for 50 and
    // send the snapshot under that topic. The script has no second connection, so a client that
    // reconnects to try a smaller depth finds no steps for it.
    const std::string play =
        R"({"tag":"byf-depth","path":"/v5/public/linear","conns":[[{"await":"orderbook.1000."},)" +
        stepText(refused, Case::Wire::Text) + R"(,{"await":"orderbook.200."},)" + stepText(refused, Case::Wire::Text) +
        R"(,{"await":"orderbook.50."},)" +
        stepText(bysBook("snapshot", 1, R"([["100.0","1"],["99.0","2"]])", R"([["101.0","1"]])", 50), Case::Wire::Text) +
        "]]}";
    ASSERT_TRUE(testsrv::wsPlay(play));
    SymbolInfo info;
    info.market = 2;
    info.symbol = "BTCUSDT";
    auto market = std::make_shared<Market>(info);
    std::unique_ptr<Feed> feed = makeFeed(market);
    ASSERT_NE(feed, nullptr);
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, Book{{{100, 1}, {99, 2}}, {{101, 1}}}); })) << bookText(*market);
    const auto got = testsrv::wsLog("byf-depth");
    std::string sent;
    for (const std::string& t : got) sent += t + "\n";
    // Adds the whole log to the message of each check that fails from here to the end of the test,
    // so the order of the requests can be seen.
    SCOPED_TRACE(sent);
    EXPECT_EQ(countHaving(got, "<open>"), 1u);
    // Exactly one request per step: the protocol must neither repeat a refused depth nor go on
    // past the accepted one.
    EXPECT_EQ(countHaving(got, R"({"op":"subscribe","args":["orderbook.200.BTCUSDT"]})"), 1u);
    EXPECT_EQ(countHaving(got, R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})"), 1u);
    feed.reset();
}

}  // namespace
