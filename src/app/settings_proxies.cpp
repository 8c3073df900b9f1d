#include "app/settings_proxies.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/format.h"
#include "net/http.h"
#include "net/proxies.h"
#include "net/proxy_detect.h"
#include "settings/set_field.h"
#include "ui/primitives.h"
#include "ui/settings_kit.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

constexpr float rowStep = 36;
constexpr wchar_t bullet = L'\u2022';

std::wstring withLatency(std::wstring status, int row);

bool proxyFieldOpen() { return setField.id >= fieldId::proxyName && setField.id <= fieldId::proxyPassword; }

bool fieldOf(int32_t kind, int row) { return setField.id == kind && setField.row == row; }

std::vector<ProxyDef> rowsNow() {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    return proxyList;
}

std::wstring description(const ProxyDef& d) {
    std::wstring s = d.socks5 ? L"SOCKS5 · " : L"HTTP · ";
    s += d.host + L":" + std::to_wstring(d.port);
    if (!d.user.empty()) s += L"  ·  " + d.user;
    return s;
}

// "Изменить" and "Готово": an open proxy field is committed first, then the
// row's editor opens, or closes when it was this row's.
void toggleEditor(int row) {
    if (proxyFieldOpen()) fieldCommit();
    proxyPageRow = proxyPageRow == row ? -1 : row;
}

// The open field names its row by index: it is committed before the rows
// below it move up, so the text reaches the row it was typed for.
void deleteRow(int row) {
    if (proxyFieldOpen()) fieldCommit();
    deleteProxy(row);
}

void addRow() {
    const int32_t row = addProxy();
    fieldOpen(fieldId::proxyHost, row, 0, L"");
}

// One field of the editor: its label above, the text field below.
void editorField(Win& w, float x, float width, float top, const wchar_t* caption, int32_t kind, int row,
                 const std::wstring& value, const wchar_t* placeholder) {
    drawText(w, caption, {x, top, x + width, top + 18}, th::dim, smallText, alignLeading);
    const bool focused = fieldOf(kind, row);
    std::wstring shown = value;
    if (kind == fieldId::proxyPassword)
        shown.assign(focused ? std::max<std::size_t>(setField.text.size(), 1) : value.size(), bullet);
    w.button({x, top + 20, x + width, top + 48}, shown, focused, placeholder,
             [kind, row] { openProxyField(kind, row); });
}

void drawEditor(Win& w, const ProxyDef& d, int row, float left, float right, float y1) {
    const float width = (right - left - 36) / 3;
    auto column = [&](int c) { return left + 12 + static_cast<float>(c) * (width + 6); };
    const std::wstring port = d.port ? std::to_wstring(d.port) : L"";
    editorField(w, column(0), width, y1, L"Название", fieldId::proxyName, row, d.name, L"");
    editorField(w, column(1), width, y1, L"IP или адрес", fieldId::proxyHost, row, d.host, L"");
    editorField(w, column(2), width, y1, L"Порт", fieldId::proxyPort, row, port, L"");
    editorField(w, column(0), width, y1 + 56, L"Логин", fieldId::proxyLogin, row, d.user, L"");
    editorField(w, column(1), width, y1 + 56, L"Пароль", fieldId::proxyPassword, row, d.password, L"не задан");

    const float x2 = column(2);
    drawText(w, L"Тип (определяется сам; вручную — если прокси выключен)", {x2, y1 + 56, x2 + width + 200, y1 + 74},
             th::dim, smallText, alignLeading);
    w.option({x2, y1 + 76, x2 + width / 2 - 3, y1 + 104}, L"HTTP", !d.socks5, [row] { setProxyType(row, false); });
    w.option({x2 + width / 2 + 3, y1 + 76, x2 + width, y1 + 104}, L"SOCKS5", d.socks5,
             [row] { setProxyType(row, true); });
    drawText(w,
             L"Пароль хранится зашифрованным (DPAPI). Enter — сохранить поле. SOCKS5 — например 127.0.0.1:1080 "
             L"приложения Shadowsocks.",
             {left + 12, y1 + 108, right - 12, y1 + 126}, th::dim, smallText, alignLeading);
}

}  // namespace

std::wstring hostDomain(const std::string& host) {
    const std::size_t last = host.rfind('.');
    if (last == std::string::npos || last == 0) return toWide(host);
    const std::size_t before = host.rfind('.', last - 1);
    return toWide(before == std::string::npos ? host : host.substr(before + 1));
}

namespace {
std::wstring withLatency(std::wstring status, int row) {
    const std::wstring label = proxyRouteLabel(row);
    if (label.empty()) return status;
    if (const std::optional<RouteLag> lag = routeOrderLag(label)) {
        if (!status.empty()) status += L" · ";
        status += L"заявка " + std::to_wstring(lag->ms) + L" мс (" + hostDomain(lag->host) + L")";
    }
    return status;
}
}  // namespace

std::wstring proxyStatusLine(int row) {
    std::wstring s;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        if (row < 0 || static_cast<std::size_t>(row) >= proxyList.size()) return s;
        s = proxyList[static_cast<std::size_t>(row)].status;
    }
    return withLatency(std::move(s), row);
}

ThemeColor proxyStatusColour(const std::wstring& status) {
    if (status.starts_with(L"✓")) return th::green;
    if (status.starts_with(L"✗")) return th::red;
    return th::dim;
}

void drawProxies(Win& w, float left, float top, float right, float) {
    const std::vector<ProxyDef> rows = rowsNow();
    const int n = static_cast<int>(rows.size());
    const float listHeight = rowStep * static_cast<float>(std::max(n, 1));
    const float h = listHeight + 44;
    const float y0 = sCard(w, left, right, top, h, L"Мои прокси", Foldable::No);
    if (n == 0)
        drawText(w, L"Прокси пока нет: добавьте — название, IP, порт, логин и пароль.", {left + 12, y0, right, y0 + 30},
                 th::dim, uiText, alignLeading);
    const int editing = proxyPageRow;
    for (int i = 0; i < n; ++i) {
        const ProxyDef& d = rows[static_cast<std::size_t>(i)];
        const float y = y0 + rowStep * static_cast<float>(i);
        w.fillRound({left + 8, y, right - 8, y + 32}, 5, i == editing ? th::head : th::bg, 1);
        drawText(w, d.name.empty() ? std::wstring(L"(без названия)") : d.name, {left + 26, y, left + 130, y + 32},
                 th::text, uiBold, alignLeading);
        drawText(w, description(d), {left + 130, y, right - 520, y + 32}, th::dim, uiText, alignLeading);
        // The status as the threads left it when the copy was taken; the
        // colour follows the status text alone, not the latency after it.
        const std::wstring status = withLatency(d.status, i);
        drawText(w, status, {right - 520, y, right - 250, y + 32}, proxyStatusColour(d.status), smallText,
                 alignLeading);
        w.option({right - 244, y + 3, right - 156, y + 29}, L"Проверить", false, [i] { proxyTest(i); });
        w.option({right - 150, y + 3, right - 62, y + 29}, i == editing ? L"Готово" : L"Изменить", i == editing,
                 [i] { toggleEditor(i); });
        w.option({right - 56, y + 3, right - 16, y + 29}, L"🗑", false, [i] { deleteRow(i); });
    }
    const float z = y0 + listHeight + 6;
    w.option({left + 12, z, left + 200, z + 28}, L"+  Добавить прокси", true, addRow);

    float d = y0 + h + 8;
    if (editing >= 0 && editing < n) {
        const ProxyDef& row = rows[static_cast<std::size_t>(editing)];
        const float y1 = sCard(w, left, right, d, 126, L"Прокси: " + proxyLabel(editing), Foldable::No);
        drawEditor(w, row, editing, left, right, y1);
        d = y1 + 134;
    }
    drawText(w,
             L"Прокси выбирается у каждой биржи: Подключения → нажмите на строку биржи → Прокси; без своего — "
             L"напрямую. Уже открытые соединения — после переподключения.",
             {left, d, right, d + 34}, th::dim, smallText, alignLeading);
}
