#include "features/fin/fin_read.h"

#include <exception>

#include "core/thread_guard.h"

std::string FinLists::errorText() const { return positionsError + ordersError + balancesError; }

namespace {

const char* messageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

// One reader of the three: its thread writes only its own list and error
// text, which the joining reader reads after the join.
struct FinReader {
    std::string* error;
    const char* prefix;       // "позиции: " ...
    const char* suffix;       // two blanks, none after the balances
    std::function<void()> body;

    std::string failure(const char* message) const { return std::string(prefix) + message + suffix; }
};

// The call's result replaces the list only on success; any exception becomes
// the error text.
template <class Read, class List>
FinReader finReader(const char* what, const char* prefix, const char* suffix, Read read, List& list,
                    std::string& error) {
    FinReader r{&error, prefix, suffix, {}};
    r.body = [r, what, read = std::move(read), &list, &error] {
        runGuarded(what, [&] {
            try {
                auto got = read();
                list.swap(got);
            } catch (...) {
                error = r.failure(messageOf(std::current_exception()));
            }
        });
    };
    return r;
}

}  // namespace

void finReadLists(FinVenue& venue, Exch market, const std::vector<SymbolInfo>& symbols, FinLists& lists,
                  const ReaderStart& start) {
    FinReader readers[] = {
        finReader("финрез: позиции", "позиции: ", "  ", [&] { return venue.positions(market); }, lists.positions,
                  lists.positionsError),
        finReader("финрез: лимитки", "лимитки: ", "  ", [&] { return venue.allOpenOrders(market, symbols); },
                  lists.orders, lists.ordersError),
        finReader("финрез: балансы", "балансы: ", "", [&] { return venue.coinBalances(market); }, lists.balances,
                  lists.balancesError),
    };
    std::thread threads[3];
    for (std::size_t i = 0; i < 3; ++i) {
        FinReader& r = readers[i];
        r.error->clear();
        try {
            threads[i] = start ? start(r.body) : std::thread(r.body);
        } catch (...) {
            *r.error = r.failure("не удалось запустить поток");
        }
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}
