/*
 * Draws the Telegram bot page as a column of six cards and ties its controls to callbacks that act
 * on the bot. drawTgBot reads the status, bot name and token presence once, then hands one column
 * and one inset frame from card to card, so the call order is the page order. The cards take the
 * rest from tgState, tgBot and the field being edited at each paint, and keep no state of their
 * own apart from the eye flag. A click runs its callback after the paint has returned, so
 * callbacks capture nothing or plain numbers by value, and the next paint shows the result.
 */
#include "features/telegram/tg_card.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/status_texts.h"
#include "features/telegram/tg_beat.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_keyboards.h"
#include "features/telegram/tg_link.h"
#include "features/telegram/tg_reports.h"
#include "features/telegram/tg_state.h"
#include "net/proxies.h"
#include "settings/set_field.h"
#include "settings/tg_bot_state.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/settings_kit.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

bool tgTokenShown = false;

namespace {

constexpr float cardGap = 8;
// Masks both the token and the PIN; only the token's mask is cut at maxBullets.
constexpr wchar_t bullet = 0x2022;
constexpr std::size_t maxBullets = 46;
constexpr ThemeColor red{0x8C2B23, -1};

// The index is the card's place on the page. The same strings are the keys drawTgBot removes from
// foldedCards, so a card titled with text from elsewhere would miss that step.
const wchar_t* const cardTitles[6] = {L"Telegram-бот",       L"Привязка аккаунта",  L"PIN для опасных действий",
                                      L"Уведомления",        L"Вартен не отвечает", L"Как создать и подключить бота"};

// watchCard loops over exactly four lines of 20 px, and its status line starts at y + 114, just
// below their end at y + 112. Another line needs the loop, that offset and the card height of 142
// changed together.
const wchar_t* const watchLines[4] = {
    L"Вартен каждую минуту шлёт серверу Вартена «жив». Сигнал пропал (компьютер выключился,",
    L"завис, пропал интернет) — сервер пишет в этот чат через вашего бота. Для этого серверу",
    L"уходят токен бота и ваш chat id; ключи бирж — нет. Обычное закрытие программы — без тревоги.",
    L"Сервер Вартена не может читать переписку с ботом: он только отправляет это сообщение.",
};

// The position decides the colour: howToCard draws the first 13 lines in the normal text colour
// and the last 5 dimmed. At 22 px each the 18 lines take 396 px, and the button below starts at
// 406, so an inserted line moves both the colour border and the layout.
const wchar_t* const howToLines[18] = {
    L"1. В Telegram найдите @BotFather (с синей галочкой) и нажмите «Запустить» (Start).",
    L"2. Отправьте ему /newbot. Имя бота — любое, например «Мой Вартен».",
    L"    Адрес — латиницей, в конце «bot», например my_vantrel_123_bot.",
    L"3. BotFather пришлёт токен — строку вида 123456789:AA…  Скопируйте её целиком.",
    L"4. Здесь, в карточке «Telegram-бот», нажмите «Вставить» (или вставьте в поле и Enter).",
    L"    «Бот включён» отметится сам, «Состояние» должно стать «работает».",
    L"5. «Привязка аккаунта» → «Получить код»: появятся 6 цифр на 10 минут.",
    L"    Откройте своего бота (кнопка «Открыть @…» или поиск по адресу), нажмите Start",
    L"    и отправьте ему эти цифры. Бот ответит «Привязано» — теперь он отвечает только вам.",
    L"6. Задайте PIN (4–8 цифр): без него бот не включает и не выключает алгоритмы",
    L"    и не меняет пресеты.",
    L"7. Выберите уведомления и время отчёта. Кнопки бота — внизу чата:",
    L"    Алгоритмы, Результаты, Позиции, Скрин, Ретро, Уведомления.",
    L"Пресеты для бота: ALG на стакане → настройки монеты → «Сохранить как пресет…».",
    L"Telegram не открывается напрямую — «Связь с Telegram: авто» сама пробует ваши прокси.",
    L"Безопасность: токен хранится только на этом компьютере (зашифрован Windows),",
    L"    ключи бирж в Telegram не уходят. Токен никому не показывайте; утёк —",
    L"    в @BotFather: /revoke, затем вставьте новый здесь. Один бот — на один компьютер.",
};

// What each card needs to place its controls: the window and the left and right limits, already
// inset from the column's edges. Vertical positions come from the card itself through sCardF.
struct Frame {
    Win& w;
    float x = 0, e = 0;   // controls from x to e
};

// Four rows at y, y + 34, y + 68 and y + 94; the last ends at y + 122, within the 130 asked for.
// The token's own text is not passed in, only whether one is saved, so the row cannot print it.
void botCard(SCol& col, Frame& f, bool tokenSaved, const std::wstring& status) {
    float y = 0;
    // When sCardF returns false the body is skipped, so none of the card's controls are drawn or
    // registered in this paint. The other cards follow the same pattern.
    if (!sCardF(col, 130, cardTitles[0], y, cardGap)) return;
    Win& w = f.w;
    const float X = f.x, E = f.e;
    w.checkbox({X, y, E, y + 28}, L"Бот включён — программа сама опрашивает Telegram, сервер не нужен", tgBot.on,
               [] { tgToggleOn(); });
    const float r = y + 34;
    drawText(w, L"Токен бота", {X, r, X + 130, r + 28}, th::text, uiText, alignLeading);
    const bool editing = setField.id == fieldId::tgToken;
    // Outside editing the value is empty and the placeholder alone tells whether a token is saved.
    // A click opens the field through openToken.
    w.button({X + 130, r, E - 250, r + 28}, tgTokenFieldValue(editing, tgTokenShown, setField.text), editing,
             tokenSaved ? L"сохранён — введите, чтобы заменить" : L"вставьте токен из @BotFather", [] { openToken(); });
    w.option({E - 244, r, E - 212, r + 28}, tgTokenShown ? L"🙈" : L"👁", tgTokenShown,
             [] { tgTokenShown = !tgTokenShown; });
    // An empty clipboard is ignored here, so pasteToken is never started with nothing and the
    // present token stays.
    w.option({E - 206, r, E - 120, r + 28}, L"Вставить", false, [] {
        std::wstring clip = clipboardText();
        if (!clip.empty()) pasteToken(std::move(clip));
    });
    w.option({E - 114, r, E, r + 28}, L"Удалить", false, [] { tgDeleteToken(); }, red);
    // Only the beginning is compared because the status may carry details after it: "работает ·
    // @my_bot · напрямую" still counts as working.
    const bool working = status.rfind(L"работает", 0) == 0;
    drawText(w, L"Состояние: " + status, {X, y + 68, E, y + 92}, working ? th::text : th::dim, uiText, alignLeading);
    const float c = y + 94;
    drawText(w, L"Связь с Telegram:", {X, c, X + 150, c + 28}, th::text, uiText, alignLeading);
    struct Chip {
        std::wstring text;
        int32_t route;
    };
    // Route numbers: -2 is automatic, -1 is direct, and 0 upwards is a row of proxyList. The chips
    // are rebuilt at each paint, so they follow changes in that list.
    std::vector<Chip> chips = {{L"авто", -2}, {L"напрямую", -1}};
    int32_t rows = 0;
    {
        // The lock covers only reading the size; the labels are fetched by row number after it is
        // released.
        std::lock_guard<std::mutex> lk(proxyListMutex);
        rows = static_cast<int32_t>(proxyList.size());
    }
    for (int32_t i = 0; i < rows; ++i) chips.push_back({proxyLabel(i), i});
    float cx = X + 150;
    for (const Chip& chip : chips) {
        const float width = measureText(chip.text, uiText) + 26;
        // Skips this chip without moving cx, so a shorter one later in the list can still take the
        // place. The route stays the row number, not the chip's position: with rows "work", one
        // too wide and "home", the third is drawn right after the first and still selects route 2.
        if (cx + width > E) continue;   // does not fit: not drawn, not chosen here
        // A copy for the callback: chips is destroyed when this function returns, before a click
        // can come, so capturing the chip by reference would leave it dangling.
        const int32_t route = chip.route;
        w.option({cx, c, cx + width, c + 28}, chip.text, tgState.route == route, [route] { tgSetRoute(route); });
        cx += width + 6;
    }
}

// Has two faces. With a chat linked it shows who it is, with the test and unlink buttons, and
// returns early; without one it offers the code, so a second account cannot be linked from here
// before the first is unlinked.
void linkCard(SCol& col, Frame& f, bool tokenSaved, const std::string& botName) {
    float y = 0;
    if (!sCardF(col, 64, cardTitles[1], y, cardGap)) return;
    Win& w = f.w;
    const float X = f.x, E = f.e;
    if (tgState.chat != 0) {
        char id[32];
        std::snprintf(id, sizeof id, "%lld", static_cast<long long>(tgState.chat));
        drawText(w, L"Привязан: " + toWide(tgState.user) + L"  (id " + toWide(id) + L") — бот отвечает только ему.",
                 {X, y, E - 260, y + 28}, th::text, uiText, alignLeading);
        w.option({E - 254, y, E - 130, y + 28}, L"Проверить", false, [] { tgTestMessage(); });
        w.option({E - 124, y, E, y + 28}, L"Отвязать", false, [] { tgUnlink(); });
        drawText(w, L"Другой аккаунт — «Отвязать», затем новый код.", {X, y + 32, E, y + 54}, th::dim, smallText,
                 alignLeading);
        return;
    }
    // One clock reading serves both the liveness check and the minutes shown, so the two cannot
    // disagree within a paint.
    const int64_t now = tgNowMs();
    const bool live = tgLinkCodeLive(now);
    // Marked as the next step only when a token is saved and no code is running; the click is
    // registered in the other cases too.
    w.option({X, y, X + 200, y + 28}, L"Получить код", tokenSaved && !live, [] { tgNewLinkCode(); });
    if (live) {
        drawText(w, toWide(tgLinkCode), {X + 214, y - 2, X + 330, y + 30}, th::text, headBold, alignLeading);
        drawText(w,
                 L"отправьте эти цифры своему боту в Telegram (ещё " + std::to_wstring(tgLinkMinutesLeft(now)) +
                     L" мин)",
                 {X + 334, y, E, y + 28}, th::dim, smallText, alignLeading);
    } else {
        drawText(w,
                 tokenSaved ? L"код — 6 цифр на 10 минут: отправьте его боту, и он будет отвечать только вам"
                            : L"сначала сохраните токен бота",
                 {X + 214, y, E, y + 28}, th::dim, smallText, alignLeading);
    }
    // The button needs the bot's name for its label, so it is left out while the name is empty.
    if (!botName.empty())
        w.option({X, y + 32, X + 200, y + 58}, L"Открыть @" + toWide(botName), false, [] { tgOpenOwnBot(); });
}

// Learns only whether a PIN exists, from the hash being non-empty; the typed digits are reduced to
// their count before drawing.
void pinCard(SCol& col, Frame& f) {
    float y = 0;
    if (!sCardF(col, 64, cardTitles[2], y, cardGap)) return;
    Win& w = f.w;
    const float X = f.x, E = f.e;
    bool pinSet = false;
    {
        // The hash is read under tgBot.mu, and the lock is dropped before drawing starts.
        std::lock_guard<std::mutex> lk(tgBot.mu);
        pinSet = !tgBot.pin.hash.empty();
    }
    drawText(w, pinSet ? L"PIN задан" : L"PIN не задан", {X, y, X + 130, y + 28}, pinSet ? th::text : th::dim, uiText,
             alignLeading);
    const bool editing = setField.id == fieldId::tgPin;
    // Never the digits: one bullet per character typed.
    w.button({X + 130, y, X + 300, y + 28}, editing ? std::wstring(setField.text.size(), bullet) : L"", editing,
             L"4–8 цифр", [] { openPin(); });
    w.option({X + 306, y, X + 450, y + 28}, pinSet ? L"Сменить PIN" : L"Задать PIN", editing, [] { pinButton(); });
    drawText(w, L"Включить / выключить алгоритм, «Выключить все», пресет — только кнопкой «Да» и этим PIN. 5 ошибок — "
                L"блок на 15 мин.",
             {X, y + 32, E, y + 54}, th::dim, smallText, alignLeading);
}

// The notice checkboxes stand in two columns split at M, and the number given to tgToggleNotify
// must match the notify index shown beside it.
void noticesCard(SCol& col, Frame& f) {
    float y = 0;
    if (!sCardF(col, 166, cardTitles[3], y, cardGap)) return;
    Win& w = f.w;
    const float X = f.x, E = f.e, M = X + (E - X) / 2;
    const TgState& t = tgState;
    w.checkbox({X, y, M, y + 28}, L"Алгоритм выключился (и почему)", t.notify[0] != 0, [] { tgToggleNotify(0); });
    w.checkbox({M, y, E, y + 28}, L"Исполнения заявок", t.notify[1] != 0, [] { tgToggleNotify(1); });
    w.checkbox({X, y + 32, M, y + 60}, L"Ошибки ключей и бирж", t.notify[2] != 0, [] { tgToggleNotify(2); });
    w.checkbox({M, y + 32, E, y + 60}, L"Обрывы связи", t.notify[3] != 0, [] { tgToggleNotify(3); });
    w.checkbox({X, y + 64, X + 250, y + 92}, L"Отчёт за день в", t.reportOn != 0, [] { tgToggleReport(); });
    const bool editing = setField.id == fieldId::reportTime;
    wchar_t at[16];
    // reportMinute counts from midnight: 1260 gives 1260 / 60 = 21 and 1260 % 60 = 0, shown as
    // "21:00". While the field is edited the raw buffer is shown instead, as it may not be a full
    // time yet.
    std::swprintf(at, 16, L"%02d:%02d", t.reportMinute / 60, t.reportMinute % 60);
    w.button({X + 254, y + 64, X + 334, y + 92}, editing ? setField.text : std::wstring(at), editing, L"21:00",
             [] { openReportTime(); });
    drawText(w, L"PnL алгоритмов за день, работающие алгоритмы, счета.", {X + 344, y + 64, E, y + 92}, th::dim,
             smallText, alignLeading);
    drawText(w, L"Всё это переключается и в самом боте: «🔔 Уведомления».", {X, y + 100, E, y + 122}, th::dim,
             smallText, alignLeading);
    w.option({X, y + 130, X + 200, y + 156}, L"Отчёт сейчас", false, [] { tgReportNow(); });
}

// The switch and the four silence limits can be used whether the watch is on or off; only the
// server's status line depends on it.
void watchCard(SCol& col, Frame& f) {
    float y = 0;
    if (!sCardF(col, 142, cardTitles[4], y, cardGap)) return;
    Win& w = f.w;
    const float X = f.x, E = f.e;
    w.checkbox({X, y, X + 330, y + 28}, L"Предупредить, если Вартен молчит", tgState.hbOn != 0, [] { tgToggleWatch(); });
    const int minutes[4] = {3, 5, 10, 30};
    for (int i = 0; i < 4; ++i) {
        const float left = X + 336 + 70.0f * static_cast<float>(i);
        const int n = minutes[i];
        // A stored limit other than 3, 5, 10 or 30 marks none of the four. n is captured by value
        // because the click comes after the loop has ended.
        w.option({left, y, left + 66, y + 28}, std::to_wstring(n) + L" мин", tgState.hbMinutes == n,
                 [n] { tgSetWatchMinutes(n); });
    }
    for (int i = 0; i < 4; ++i) {
        const float top = y + 32 + 20.0f * static_cast<float>(i);
        drawText(w, watchLines[i], {X, top, E, top + 20}, th::dim, smallText, alignLeading);
    }
    // The status text can outlast the watch, for example "выключено" after the off call, so it is
    // hidden by the switch and not by being empty.
    if (!tgState.hbOn) return;
    // Works on a copy because the beat's worker thread may write the status during the paint.
    const std::wstring status = tgBeatStatusText();
    if (!status.empty()) drawText(w, L"Сервер: " + status, {X, y + 114, E, y + 136}, th::text, smallText, alignLeading);
}

void howToCard(SCol& col, Frame& f) {
    float y = 0;
    if (!sCardF(col, 442, cardTitles[5], y, cardGap)) return;
    Win& w = f.w;
    const float X = f.x, E = f.e;
    for (int i = 0; i < 18; ++i) {
        const float top = y + 22.0f * static_cast<float>(i);
        drawText(w, howToLines[i], {X, top, E, top + 22}, i < 13 ? th::text : th::dim, smallText, alignLeading);
    }
    w.option({X, y + 406, X + 220, y + 434}, L"Открыть @BotFather", false, [] { tgOpenBotFather(); });
}

}  // namespace

// The editing test comes first, so the eye flag has no effect on a field that is not open. The
// mask is cut to 46 bullets: 3 characters give 3, and 100 give 46.
std::wstring tgTokenFieldValue(bool editing, bool shown, const std::wstring& buffer) {
    if (!editing) return {};
    if (shown) return buffer;
    return std::wstring(std::min(buffer.size(), maxBullets), bullet);
}

int tgLinkMinutesLeft(int64_t nowMs) {
    // Whole minutes are rounded up by the + 1. With a ten-minute life, 599999 ms left gives 9 + 1
    // = 10, and 1000 ms gives 0 + 1 = 1. At the very start 600000 ms would give 11, which the
    // clamp brings back to 10; it also holds an expired code at 1.
    const int64_t left = (tgLinkCodeMs + tgLinkCodeLiveMs - nowMs) / 60000 + 1;
    return static_cast<int>(std::clamp<int64_t>(left, 1, 10));
}

void drawTgBot(Win* win, const RectF& r) {
    if (!win) return;
    // Done at each paint before the cards are drawn, so a title folded earlier cannot keep its
    // card shut on this page.
    for (const wchar_t* title : cardTitles) foldedCards().erase(title);
    const std::wstring status = tgStatus();
    const std::string botName = tgBotNameCopy();
    // Read once for both the token card and the link card, so they agree within one paint.
    const bool tokenSaved = tgHasToken();
    // The column is at most 760 wide. In a page from 200 to 988 it ends at 960, and the controls
    // run from 212 to 948.
    const float L = r.left, R = std::min(L + 760, r.right);
    SCol col{*win, L, R, r.top};
    Frame f{*win, L + 12, R - 12};
    botCard(col, f, tokenSaved, status);
    linkCard(col, f, tokenSaved, botName);
    pinCard(col, f);
    noticesCard(col, f);
    watchCard(col, f);
    howToCard(col, f);
}
