// The journal's place in the program: made once at start-up from deals.txt,
// and the hooks through which the accounts hand it their fills and the
// ladders ask it for their deal data.
#include <string>
#include <utility>
#include <vector>

#include "accounts/demo_acc.h"
#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/deals/deal_build.h"
#include "features/deals/deals_journal.h"
#include "features/deals/deals_sync.h"
#include "ladder/chart_deals.h"
#include "ladder/order_route.h"
#include "ladder/pos_view.h"

namespace {

std::vector<DealRow> chartRows() {
    DealsJournal* j = dealsJournal;
    if (!j) return {};
    std::vector<DealRow> rows;
    for (const Deal& d : dealsFor(*j, false)) {
        DealRow r;
        r.key = d.key;
        r.flag = d.demo ? 0 : 1;
        r.fills.reserve(d.legs.size());
        for (const DealLeg& l : d.legs) {
            DealRowFill f;
            f.timeMs = l.time;
            f.side = l.buy ? 1 : 2;
            f.price = l.price;
            f.usd = l.valueUsd;
            f.key = l.otherKey;
            r.fills.push_back(std::move(f));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace

void dealsInit() {
    // Lives to the end of the process: a thread may still hold one that a
    // later dealsInit (the tests') replaced, so none is ever deleted.
    static auto* made = new std::vector<DealsJournal*>;
    auto* j = new DealsJournal;
    made->push_back(j);
    j->path = dataDir() + L"\\deals.txt";
    setFileWriteFailNote(j->path, [](const std::string& reason) {
        const std::string text = "Сделки не сохранены: deals.txt не записан (" + reason + "), запись повторяется";
        DayLog::write(text, true);
        appJournal.add(text, true, false, {});
    });
    j->load();
    j->isSpotKey = [](const std::string& key) { return dealsSpotKey(key); };
    j->isDust = [](const std::string& key, double qty, double price) {
        return dealsRemainderNegligible(key, qty, price);
    };
    j->coinOf = [](const std::string& key) { return baseCoin(key); };
    dealsJournal = j;

    demoAcc.onFill = dealsOnDemoFill;
    fastModel().onDeal = dealsOnFill;
    if (liveAcc) {
        liveAcc->beforeJob = dealsOnOrder;
        liveAcc->onFilled = dealsOnFillSeen;
        liveAcc->onSynced = dealsOnSynced;
    }
    dealsOpenCostHook = [](const std::string& key, double dustUsd, double& qty, double& usdPrice) {
        DealsJournal* d = dealsJournal;
        return d && d->openPosition(key, qty, usdPrice, dustUsd);
    };
    dealsLatestHook = [](const std::string& key) -> std::int64_t {
        DealsJournal* d = dealsJournal;
        return d ? d->latestLiveSeq(key) : 0;
    };
    chartDealsHook = chartRows;
}

void dealsSave() {
    if (DealsJournal* j = dealsJournal) j->save();
}
