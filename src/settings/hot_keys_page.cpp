#include "settings/hot_keys_page.h"

HotKeysPage& hotKeysPage() {
    static HotKeysPage page;
    return page;
}
