#include "net/proxies.h"

ProxyChoiceFn proxyChoiceHook;
