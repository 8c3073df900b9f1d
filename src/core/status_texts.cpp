#include "core/status_texts.h"

#include <algorithm>
#include <mutex>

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
// The update status's mutex also guards the update offer.
struct UpdateState {
    std::mutex mu;
    std::wstring text;
    UpdateOffer offer;
};
UpdateState& updState() {
    static UpdateState s;
    return s;
}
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
    auto& s = updState();
    std::lock_guard lock(s.mu);
    s.text = text;
}
std::wstring updStatus() {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    return s.text;
}
void setUpdateOffer(const UpdateOffer& offer) {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    s.offer = offer;
}
UpdateOffer updateOffer() {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    return s.offer;
}

int updateLead() {
    const UpdateOffer o = updateOffer();
    if (o.state < 3 || o.state > 5) return 0;
    int code = o.code;
    if (code < 1000) code = (code / 100) * 10000 + (code % 100) * 100;  // short form M.mm
    if (code < versionCode + 1) return 0;
    return std::max(1, (code - versionCode) / 100);
}
