// The Telegram bot's requests: one Bot API request by the first route that
// answers (tgRequest: the long-poll reader and the sender), the route list
// built from the bot's route setting and the proxy list, and the ordered send
// queue that one sender thread delivers with Telegram's flood waits, retries
// for a lost network and a final give-up. The token travels only in request
// paths: no log or error line here holds it or a request path.
// Any thread pushes; only the sender takes from the queue; the UI thread
// rebuilds the routes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/proxies.h"

// One queued request, moved into the queue by a push.
struct TgRequest {
    std::string method;          // "sendMessage", "answerCallbackQuery", "sendPhoto", ...
    std::string body;            // JSON of the parameters; for an upload without a path the file itself
    std::string contentType;     // "application/json"; empty for uploads
    std::string filePath;        // UTF-8 path of a file to upload; empty when the bytes are in body
    std::string fileField;       // "photo", "video": set for a multipart upload
    std::string fileName;        // "ladder.png", "vantrel.mp4"
    std::string fileType;        // "image/png", "video/mp4"
    std::vector<std::pair<std::string, std::string>> fields;   // plain form fields, "chat_id" first
    bool slow = false;           // the file comes from filePath: long time-outs
    uint64_t seq = 0;            // push order, so that the sender removes the one it sent
};

// One way to reach Telegram.
struct TgRoute {
    bool direct = true;
    ProxyPick route;             // the proxy's route; empty for the direct route
    int32_t row = -1;            // proxy row it was built from; -1 direct
};

// The current routes, under tgClientMutex (settings/tg_bot_state.h).
extern std::vector<TgRoute> tgRoutes;
// Row of the route that last got an HTTP answer; -3 (no route) at start, so
// the first answer is always logged.
extern std::atomic<int32_t> tgLastRoute;

constexpr std::size_t tgQueueKeep = 300;        // more waiting: the oldest goes before a push
constexpr std::size_t tgTextMaxBytes = 4000;    // a longer text is cut to tgTextCutBytes and "…"
constexpr std::size_t tgTextCutBytes = 3990;
constexpr std::size_t tgUploadMaxBytes = 51'380'224;   // 49 MiB: Telegram takes no larger file from a bot
constexpr int tgGiveUpAttempts = 40;

struct TgRequestQueue {
    std::mutex mu;
    std::condition_variable cv;   // wakes the sender
    std::deque<TgRequest> items;  // arrival order; the one being sent stays at the front
    uint64_t nextSeq = 1;
};
// Lives until the process ends (the sender thread holds it to the last).
TgRequestQueue& tgRequestQueue();

struct TgAnswer {
    std::string body;
    int32_t status = 0;          // 0: no route produced an HTTP answer
};

// One request by the routes in order (the one that answered last first).
// Blocking; any thread.
TgAnswer tgRequest(const std::string& token, const std::string& method, const std::string& body,
                   const std::string& contentType, int sendMs, int receiveMs);

// The route list of a route setting over a proxy list of `rows` rows:
// -2 direct then every proxy, -1 direct only, i only through proxy i (a row
// that no longer exists: direct). Rows whose route has no proxy address are
// skipped.
std::vector<TgRoute> tgRouteList(int32_t setting, int32_t rows);
// tgRoutes from TgState's route and the proxy list. UI thread.
void tgRebuildRoutes();
// "напрямую", "напрямую и через N прокси" or the one proxy route's label, for
// the reader's status text.
std::wstring tgRoutesText(const std::vector<TgRoute>& routes);
// The label of the route that answered last ("напрямую" when none of the list).
std::wstring tgLastRouteText();

// Queues a JSON request; dropped while the bot is not active.
void tgPush(const std::string& method, const J& params);
void tgPushRequest(TgRequest r);
// Queues "sendMessage" (the text cut to 3990 bytes and "…" above 4000 bytes);
// nothing for chat 0. markup: null for none.
void tgSendMessage(int64_t chat, const std::string& text, const J& markup = J());
// Queues a multipart upload; exactly one of bytes and path carries the file.
void tgUpload(int64_t chat, const std::string& method, const std::string& field, const std::string& fileName,
              const std::string& fileType, std::string bytes, const std::string& path, const std::string& caption);

// The multipart body of an upload with its file bytes and boundary.
std::string tgMultipart(const TgRequest& r, const std::string& file, const std::string& boundary);

// The sender's own state between rounds.
struct TgSender {
    int attempts = 0;            // rounds in a row without an answer
};
// One round of the sender: waits up to waitMs for a request, sends the front
// one and acts on the answer (removal, flood wait, retry pause, give-up).
// False when there was nothing to send.
bool tgSendOnce(TgSender& s, int64_t waitMs);
// The sender thread's body: rounds for ever.
void tgSendLoop();
