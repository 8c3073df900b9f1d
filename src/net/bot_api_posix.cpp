// Host build: no HTTPS transport; every route stays silent.
#include "net/bot_api.h"

BotApiReply botApiExchange(bool, const ProxyPick&, const BotApiCall&) { return {}; }
