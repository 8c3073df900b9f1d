#include "core/status_texts.h"

#include <algorithm>
#include <mutex>

#include "core/update_state.h"

std::mutex updMutex;
UpdOffer updOffer;

namespace {
struct StatusText {
    std::mutex mu;
    std::wstring text;
};
StatusText& retroText() {
    static StatusText s;
    return s;
}
StatusText& tgText() {
    static StatusText s{{}, L"выключен"};
    return s;
}
std::wstring updText;   // under updMutex
void setText(StatusText& s, const std::wstring& t) {
    std::lock_guard lock(s.mu);
    s.text = t;
}
std::wstring getText(StatusText& s) {
    std::lock_guard lock(s.mu);
    return s.text;
}
}  // namespace

void setRetroStatus(const std::wstring& text) { setText(retroText(), text); }
void setTgStatus(const std::wstring& text) { setText(tgText(), text); }
std::wstring retroStatus() { return getText(retroText()); }
std::wstring tgStatus() { return getText(tgText()); }

void setUpdStatus(const std::wstring& text) {
    std::lock_guard lock(updMutex);
    updText = text;
}
std::wstring updStatus() {
    std::lock_guard lock(updMutex);
    return updText;
}
UpdOffer updOfferCopy() {
    std::lock_guard lock(updMutex);
    return updOffer;
}
void setUpdOffer(const UpdOffer& offer) {
    std::lock_guard lock(updMutex);
    updOffer = offer;
}

int updateLead() {
    const int32_t state = updState.load();
    if (state < updNewer || state > updReady) return 0;
    const int code = updCodeNorm(updOfferCopy().code);
    if (code < versionCode + 1) return 0;
    return std::max(1, (code - versionCode) / 100);
}
