#include "venues/exchange_keys.h"

namespace {

// Where a Hyperliquid user makes an API wallet.
constexpr const wchar_t* hyperliquidAppHost = L"app.hyperliquid.xyz";

std::vector<Exch> marketsOf(std::initializer_list<const char*> codes) {
    std::vector<Exch> out;
    for (const char* code : codes) {
        Exch e = -1;
        if (parseMarket(code, e)) out.push_back(e);
    }
    return out;
}

std::vector<KeyField> keyAndSecret(const char* keyLabel, const char* secretLabel) {
    return {{"key", keyLabel}, {"secret", secretLabel}};
}

std::vector<KeySpec> buildSpecs() {
    const std::vector<KeyField> apiSecretKey = keyAndSecret("API Key", "Secret Key");
    const std::vector<KeyField> withPassphrase = {{"key", "API Key"}, {"secret", "Secret Key"}, {"pass", "Passphrase"}};
    return {
        {"BINANCE", "Binance", marketsOf({"BNF", "BNS"}), apiSecretKey,
         L"Права: чтение + спот и фьючерсы. Вывод НЕ включать. Режим позиций — односторонний."},
        {"ASTER", "Aster", marketsOf({"ASF", "ASS"}), apiSecretKey, L"Режим позиций — односторонний."},
        {"HL", "Hyperliquid", marketsOf({"HLF", "HLS"}),
         {{"seed", "Сид-фраза или приватный ключ (0x…) — один раз: создаётся API-кошелёк, сид стирается"},
          {"addr", "Адрес основного кошелька (если выше ключ API-кошелька)"}},
         std::wstring(L"Сид-фраза: первый адрес MetaMask. Можно ключ API-кошелька (") + hyperliquidAppHost +
             L" → API) + адрес основного кошелька."},
        {"KUCOIN", "KuCoin", marketsOf({"KCF", "KCS"}),
         {{"key", "API Key"}, {"secret", "API Secret"}, {"pass", "Passphrase"}},
         L"Права: General + Spot + Futures. Вывод НЕ включать."},
        {"GATE", "Gate", marketsOf({"GTF", "GTS"}), keyAndSecret("API Key", "Secret"),
         L"API v4, права спот и фьючерсы (USDT), без вывода."},
        {"BITGET", "Bitget", marketsOf({"BGF", "BGS"}), withPassphrase,
         L"Права: торговля спот и фьючерсы, без вывода."},
        {"MEXC", "MEXC", marketsOf({"MXF", "MXS"}), keyAndSecret("Access Key", "Secret Key"),
         L"MEXC может не пускать торговлю фьючерсами через API — тогда биржа вернёт ошибку."},
        {"BINGX", "BingX", marketsOf({"BXF", "BXS"}), apiSecretKey, L"Права: спот и бессрочные фьючерсы, без вывода."},
        {"BYBIT", "Bybit", marketsOf({"BYF", "BYS"}), keyAndSecret("API Key", "API Secret"),
         L"Ключ «системный» (HMAC). Права: контракты и спот. Вывод НЕ включать. Режим позиций — односторонний."},
        {"OKX", "OKX", marketsOf({"OKF", "OKS"}), withPassphrase,
         L"Права: Trade. Вывод НЕ включать. Режим позиций — односторонний (net)."},
        {"HTX", "HTX", marketsOf({"HXF", "HXS"}), keyAndSecret("Access Key", "Secret Key"),
         L"Права: чтение и торговля, без вывода. Фьючерсы — кросс-маржа, односторонний режим позиций."},
        {"POLONIEX", "Poloniex", marketsOf({"PLS"}), apiSecretKey,
         L"Права: чтение и торговля (спот). Вывод НЕ включать. Можно ограничить ключ по IP — тогда внесите IP своего "
         L"прокси."},
        {"KRAKEN", "Kraken", marketsOf({"KRS"}), keyAndSecret("API Key", "Private Key"),
         L"Права: Query Funds, Orders & Trades, Create & Modify, Cancel. Withdraw НЕ включать."},
        {"LIGHTER", "Lighter", marketsOf({"LTF", "LTS"}),
         {{"seed", "Сид-фраза или приватный ключ кошелька (0x…) — один раз: регистрируется ключ API, сид стирается"},
          {"api", "Приватный ключ API Lighter (если есть)"},
          {"account", "Индекс аккаунта (пусто — найти по кошельку)"},
          {"apiIndex", "Индекс API-ключа (пусто — 9)"}},
         L"С сид-фразой программа сама найдёт аккаунт и зарегистрирует свой API-ключ (слот 9; ключ в этом слоте "
         L"заменится)."},
    };
}

}  // namespace

const std::vector<KeySpec>& keySpecs() {
    static const std::vector<KeySpec>* rows = new std::vector<KeySpec>(buildSpecs());   // read by detached threads until exit
    return *rows;
}

const KeySpec* keySpecFor(Exch market) {
    for (const KeySpec& s : keySpecs())
        for (Exch e : s.markets)
            if (e == market) return &s;
    return nullptr;
}
