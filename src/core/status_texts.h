// Status texts that workers write and the interface shows: the replay
// download, the Telegram bot and the update check, with the update offer and
// how many versions it leads. Any thread writes; readers copy the text under
// the same mutex.
#pragma once
#include <string>

#include "core/globals.h"

void setRetroStatus(const std::wstring& text);
void setTgStatus(const std::wstring& text);
void setUpdStatus(const std::wstring& text);
std::wstring retroStatus();
std::wstring tgStatus();     // starts as "выключен"
std::wstring updStatus();

// The update offer, guarded by the update status's mutex.
struct UpdateOffer {
    int state = 0;          // 3, 4, 5: a newer version is known
    int code = 0;           // offered version code
};
void setUpdateOffer(const UpdateOffer& offer);
UpdateOffer updateOffer();

constexpr int versionCode = versionCodeOf(appVersion);   // 9901 for 0.99.1
// Hundreds of version codes the offer is ahead of this program (at least 1),
// 0 when there is no newer offer.
int updateLead();
