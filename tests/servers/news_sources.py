"""The announcement sources of the news pass, as rules for the HTTPS role.

rules(now_ms) gives the rules (https_role.py's form) that answer every request
of a news pass under the real paths and queries: the announcement material of
shared/data/announcements (documented and recorded replies, real titles,
slugs and article texts), Binance's futures instrument list from
shared/data/exchange-messages, and what that folder lacks built in the
sources' own form (Binance's article lists and details, Gate's, MEXC's and
Kraken's pages, the notice page of a delisting), with times counted from
now_ms so that the window has upcoming events. Gate's delisting list page is a
page of several MB of such markup. Three sources fail as sources do: Bitget's
listings answer 429, Bybit's delistings break off mid-body, Bybit's
maintenance list stays silent for a while; the others' items must arrive.

SOON_S is how far ahead of now_ms the soonest delisting lies (Gate's spot
pairs SNAP_USDT and ZTX_USDT), for the journey's advance notice.
"""
import json
import os
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data"))
SOON_S = 70

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]


def data(path):
    with open(os.path.join(DATA, path), encoding="utf-8") as f:
        return f.read()


def lines(path):
    return [x.rstrip("\r\n") for x in data(path).splitlines() if x.strip()]


def utc(ms):
    return time.gmtime(ms / 1000.0)


def iso_utc(ms):
    """"2025-03-15 10:00 (UTC)"."""
    return time.strftime("%Y-%m-%d %H:%M", utc(ms)) + " (UTC)"


def month_day(ms):
    """"March 15, 2025"."""
    t = utc(ms)
    return "%s %d, %d" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_year)


def hh_mm(ms):
    return time.strftime("%H:%M", utc(ms))


def minute(ms):
    return int(ms) // 60000 * 60000


def page(title, body):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title><script>window.a = 1 > 0;"
            "</script><style>p>b{color:red}</style></head><body><div class=\"article\">%s</div></body></html>"
            % (title, body))


def kucoin(now):
    listings = json.loads(data("announcements/kucoin/announcements_documented.json"))
    items = listings["data"]["items"]
    at = minute(now + 2 * 3600000)
    for i, it in enumerate(items):
        it["cTime"] = int(now) - 60000 * (i + 1)
    # The documented no-break space before the hour stays.
    items[2]["annDesc"] = "Trading:\u00a0%s on %s (UTC)" % (hh_mm(at), month_day(at))
    titles = lines("announcements/kucoin/titles.txt")
    delistings = {"code": "200000", "data": {"totalNum": len(titles), "items": [
        {"annId": 130000 + i, "annTitle": t, "annType": ["delistings"], "annDesc": "", "cTime": int(now) - 3600000 * i,
         "language": "en_US", "annUrl": "https://www.kucoin.com/announcement/delisting-%d" % i}
        for i, t in enumerate(titles[3:])]}}
    q = "annType=%s&pageSize=20&lang=en_US"
    return [{"path": "/api/v3/announcements", "query": q % "new-listings", "body": json.dumps(listings)},
            {"path": "/api/v3/announcements", "query": q % "delistings", "body": json.dumps(delistings)}]


def okx(now):
    listings = json.loads(data("announcements/okx/announcements_sdk_fixture.json"))
    for d in listings["data"][0]["details"]:
        d["pTime"] = str(int(now) - 3600000)
    delistings = json.loads(data("announcements/okx/delistings_recorded_2026-10-04.json"))
    details = delistings["data"][0]["details"]
    for i, d in enumerate(details):
        d["pTime"] = str(int(now) - 600000 * (i + 1))
    # The notice page of the first: two delisting times, so two items.
    first, second = minute(now + 86400000), minute(now + 2 * 86400000)
    notice = page(details[0]["title"] + " | OKX",
                  "<h1>%s</h1><p>OKX will delist the following spot trading pairs:</p><ul>"
                  "<li>DORA/USDT %s, %s UTC</li><li>ICX/USDT %s, %s UTC</li><li>STORJ/USDT %s, %s UTC</li>"
                  "<li>ZEUS/USDT %s, %s UTC</li><li>ELF/USDT %s, %s UTC</li></ul>"
                  % (details[0]["title"], month_day(first), hh_mm(first), month_day(first), hh_mm(first),
                     month_day(second), hh_mm(second), month_day(second), hh_mm(second), month_day(second),
                     hh_mm(second)))
    path = details[0]["url"][len("https://www.okx.com"):]
    return [
        # A listing reply cut off mid-body gives nothing of its own.
        {"path": "/api/v5/support/announcements", "query": "annType=announcements-new-listings",
         "body": json.dumps(listings), "drop_after": 200},
        {"path": "/api/v5/support/announcements", "query": "annType=announcements-delistings",
         "body": json.dumps(delistings)},
        {"path": path, "body": notice},
    ]


def bitget(now):
    doc = json.loads(data("announcements/bitget/announcements_documented.json"))
    doc["data"][0].update({"cTime": str(int(now)), "annTitle": "Bitget Will Delist SNAP (SNAP)"})
    return [
        # The exchange's request limit: nothing from its listings.
        {"path": "/api/v2/public/annoucements", "query": "annType=coin_listings&language=en_US", "status": 429,
         "headers": [["Retry-After", "1"]], "body": "{\"code\":\"429\",\"msg\":\"Too Many Requests\"}"},
        {"path": "/api/v2/public/annoucements", "query": "annType=symbol_delisting&language=en_US",
         "body": json.dumps(doc)},
    ]


def binance(now):
    def catalogue(number, articles):
        return {"code": "000000", "data": {"catalogs": [{"catalogId": number, "catalogName": "x",
                                                          "articles": articles, "total": len(articles)}]}}

    def article(code, title, ago_ms):
        return {"id": 1, "code": code, "title": title, "type": 1, "releaseDate": int(now) - ago_ms}

    listed = minute(now + 5 * 3600000)
    delisted = minute(now + 3 * 3600000)
    rules = [
        {"path": "/bapi/composite/v1/public/cms/article/list/query",
         "query": "type=1&catalogId=48&pageNo=1&pageSize=15",
         "body": json.dumps(catalogue(48, [
             article("c48a", "Binance Will List Virtuals Protocol (VIRTUAL) at %s" % iso_utc(listed).replace(
                 " (UTC)", " UTC"), 3600000),
             article("c48b", "Binance Alpha Will List FOO (FOO)", 3600000)]))},
        {"path": "/bapi/composite/v1/public/cms/article/list/query",
         "query": "type=1&catalogId=161&pageNo=1&pageSize=15",
         "body": json.dumps(catalogue(161, [article("c161a", "Binance Will Delist GODS, PRCL and DUCK", 1800000)]))},
        {"path": "/bapi/composite/v1/public/cms/article/list/query",
         "query": "type=1&catalogId=157&pageNo=1&pageSize=15",
         "body": json.dumps(catalogue(157, [article("c157a", "Binance Will Perform Scheduled System Maintenance",
                                                    900000)]))},
    ]
    body = json.dumps({"node": "div", "child": [
        {"node": "p", "child": [{"text": "Binance will delist GODS, PRCL and DUCK and cease trading on all trading "
                                         "pairs at %s." % iso_utc(delisted)}]}]})
    rules.append({"path": "/bapi/composite/v1/public/cms/article/detail/query", "query": "articleCode=c161a",
                  "body": json.dumps({"code": "000000", "data": {"code": "c161a", "body": body}})})
    work = minute(now + 6 * 3600000)
    body = json.dumps({"node": "p", "child": [{"text": "The maintenance starts at %s." % iso_utc(work)}]})
    rules.append({"path": "/bapi/composite/v1/public/cms/article/detail/query", "query": "articleCode=c157a",
                  "body": json.dumps({"code": "000000", "data": {"code": "c157a", "body": body}})})
    return rules


def bybit(now):
    doc = json.loads(data("announcements/bybit/announcements_documented.json"))
    doc["result"]["list"][0]["dateTimestamp"] = int(now) - 7200000
    return [
        {"path": "/v5/announcements/index", "query": "locale=en-US&type=new_crypto&limit=20", "body": json.dumps(doc)},
        {"path": "/v5/announcements/index", "query": "locale=en-US&type=delistings&limit=20",
         "body": json.dumps(doc), "drop_after": 100},
        {"path": "/v5/announcements/index", "query": "locale=en-US&type=maintenance_updates&limit=20",
         "silent_ms": 3000},
    ]


def gate(now, big_bytes):
    pairs = json.loads(data("announcements/gate/currency_pairs_documented.json"))
    eth = pairs[0]

    def pair(base, **kw):
        p = dict(eth, id=base + "_USDT", base=base, base_name=base, trade_url="https://www.gate.com/trade/%s_USDT"
                 % base)
        p.update(kw)
        return p

    soon = int(now // 1000) + SOON_S
    pairs += [pair("ARB", buy_start=int(now // 1000) + 3600, sell_start=int(now // 1000) + 3600),
              pair("SNAP", delisting_time=soon), pair("ZTX", delisting_time=str(soon))]
    titles = lines("announcements/gate/titles.txt")
    # The list page: its real titles first, then markup of a real site's
    # weight around links to older notices, several MB of it.
    head = "".join(
        "<div class=\"item\"><a href=\"/announcements/article/%d\"><img src=\"/i/%d.png\"></a>"
        "<a href=\"/announcements/article/%d\" class=\"title\">%s</a></div>\n" % (41000 + i, i, 41000 + i, t)
        for i, t in enumerate(titles + ["Delisting of ABC/USDT Completed"]))
    filler = []
    size, n = 0, 0
    while size < big_bytes:
        row = ("<div class=\"article-list-item\" data-v-1a2b3c=\"\"><div class=\"item-title\"><a href=\"/announcements"
               "/article/%d\" class=\"link\"><span>Gate Will Delist C%d (C%d)</span></a></div><div class=\"item-time\">"
               "2024-01-01 08:00:00</div></div>\n" % (30000 + n, n, n))
        filler.append(row)
        size += len(row)
        n += 1
    listing = page("Delisted | Gate", head + "".join(filler))
    perpetual = data("announcements/gate/perpetual_delist_text_excerpts.txt")
    # The real text of the perpetual notice, its date moved ahead.
    ahead = minute(now + 30 * 3600000)
    text = perpetual[perpetual.index("Due to"):].replace("June 7, 2024, 08:00", "%s, %s" % (month_day(ahead),
                                                                                             hh_mm(ahead)))
    articles = [
        {"path": "/announcements/article/41002", "body": page(titles[2] + " | Gate", "<p>%s</p>" % text.replace(
            "\n", "</p><p>"))},
        {"path": "/announcements/article/41001", "body": page(titles[1] + " | Gate",
                                                              "<p>Gate.io will delist ENJ/USDT perpetual contract on "
                                                              "%s at %s UTC.</p><p>ENJ_USDT</p>"
                                                              % (month_day(ahead), hh_mm(ahead)))},
    ]
    return [{"path": "/api/v4/spot/currency_pairs", "body": json.dumps(pairs)},
            {"path": "/announcements/delisted", "body": listing}] + articles


def futures(now):
    """Binance's futures list, a delisting written into a contract's delivery
    date. The role answers by path alone, so Aster's list (the same path on
    another host) is this one too, and gives nothing: Aster has no delisting
    rule and these contracts started long ago."""
    bnf = json.loads(data("exchange-messages/BNF/exchange_info.json"))
    bnf["symbols"][0]["deliveryDate"] = minute(now + 26 * 3600000)
    return [{"path": "/fapi/v1/exchangeInfo", "body": json.dumps(bnf)}]


def mexc(now):
    slugs = lines("announcements/mexc/article_slugs.txt")
    futures_slug = "delisting-of-cocos-and-gpt-usdt-m-perpetual-futures-17827791508644"
    # The notice of the COCOS and GPT futures (the file's first text).
    text = data("announcements/mexc/article_text_excerpts.txt").split("\n== ")[0]
    title = lines("announcements/mexc/titles.txt")[0]
    links = lambda ss: "".join("<a href=\"/announcements/article/%s\">x</a>" % s for s in ss)
    return [
        {"path": "/announcements/delistings/futures-19", "body": page("Futures delistings | MEXC", links(
            [futures_slug, "delisting-of-meme-coins-spot-17827791500001"]))},
        {"path": "/announcements/delistings/spot-18", "body": page("Spot delistings | MEXC", links(slugs[:2]))},
        {"path": "/announcements/article/" + futures_slug, "body": page(title + " | MEXC", "<pre>%s</pre>" % text)},
    ]


def kraken(now):
    paths = lines("announcements/kraken/article_paths.txt")
    ends = minute(now + 50 * 3600000)
    t = utc(now)
    label = "%s %d" % (MONTHS[t.tm_mon - 1], t.tm_year)
    section = page("Delistings | Kraken", "".join(
        "<a href=\"%s\">x</a>" % p for p in paths + ["/articles/notice-of-delisting-move-and-acs"]))
    article = page("Kraken", "<h1>Notice of MOVE and ACS delisting - %s</h1><p>The following assets are being "
                             "delisted: MOVE and ACS. Deposits end earlier.</p><p>Please note that trading ends on "
                             "%s, %s UTC.</p>" % (label, month_day(ends), hh_mm(ends)))
    return [{"path": "/sections/delistings", "body": section},
            {"path": "/articles/notice-of-delisting-move-and-acs", "body": article}]


def rules(now_ms, big_bytes=3 << 20):
    """Every rule of the sources."""
    return (kucoin(now_ms) + okx(now_ms) + bitget(now_ms) + binance(now_ms) + bybit(now_ms) + gate(now_ms, big_bytes) +
            futures(now_ms) + mexc(now_ms) + kraken(now_ms))


if __name__ == "__main__":
    rs = rules(time.time() * 1000)
    print("%d rules, %d bytes" % (len(rs), sum(len(r.get("body", "")) for r in rs)))
