// Status texts that workers write and the interface shows: the replay
// download, the Telegram bot and the update check, with the stored update
// offer and how many versions it leads. Any thread writes; readers copy the
// text under the same mutex.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/globals.h"

void setRetroStatus(const std::wstring& text);
void setTgStatus(const std::wstring& text);
void setUpdStatus(const std::wstring& text);
std::wstring retroStatus();
std::wstring tgStatus();     // starts as "выключен"
std::wstring updStatus();

// The update offer the last check stored, as the server signed it.
struct UpdOffer {
    int32_t code = 0;       // as the server sent it (updCodeNorm reads it)
    std::string name;       // version text, UTF-8
    std::string notes;      // release notes, lines separated by "\n"
    std::string sha256;     // lower-case hex of the program file's SHA-256
    int64_t size = 0;       // bytes of the program file
    int64_t zsize = 0;      // bytes of its gzip form; 0: the server has none
    std::string sig;        // the signature over the fields above (hex of r || s)
};
// Guards the stored offer and the update status text.
extern std::mutex updMutex;
extern UpdOffer updOffer;
// A copy of the stored offer, and a new one stored, under updMutex.
UpdOffer updOfferCopy();
void setUpdOffer(const UpdOffer& offer);

constexpr int versionCode = versionCodeOf(appVersion);   // 9901 for 0.99.1
// Hundreds of version codes the offer is ahead of this program (at least 1),
// 0 unless updState says an offer is stored, downloading or written.
int updateLead();
