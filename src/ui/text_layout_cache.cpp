#include "ui/text_layout_cache.h"

#include <bit>
#include <functional>

std::size_t TextLayoutCache::KeyHash::operator()(const Key& k) const {
    std::uint64_t h = std::hash<std::wstring_view>()(k.text);
    const std::uint64_t parts[] = {reinterpret_cast<std::uintptr_t>(k.format), static_cast<std::uint32_t>(k.align),
                                   std::bit_cast<std::uint32_t>(k.width), std::bit_cast<std::uint32_t>(k.height)};
    for (std::uint64_t p : parts) h = (h ^ p) * 0x100000001b3ull;
    return static_cast<std::size_t>(h);
}

void TextLayoutCache::setScratch(std::wstring_view text, const void* format, int align, float width, float height) {
    scratch_.text.assign(text);
    scratch_.format = format;
    scratch_.align = align;
    scratch_.width = width;
    scratch_.height = height;
}

void* TextLayoutCache::find(std::wstring_view text, const void* format, int align, float width, float height) {
    setScratch(text, format, align, width, height);
    const auto it = byKey_.find(scratch_);
    if (it == byKey_.end()) return nullptr;
    recent_.splice(recent_.begin(), recent_, it->second.age);
    return it->second.layout;
}

void TextLayoutCache::add(std::wstring_view text, const void* format, int align, float width, float height,
                          void* layout) {
    if (!layout) return;
    ++made_;
    setScratch(text, format, align, width, height);
    const auto old = byKey_.find(scratch_);
    if (old != byKey_.end()) {
        if (old->second.layout != layout && release_) release_(old->second.layout);
        old->second.layout = layout;
        recent_.splice(recent_.begin(), recent_, old->second.age);
        return;
    }
    while (byKey_.size() >= capacity_ && !recent_.empty()) {
        const auto last = byKey_.find(*recent_.back());
        recent_.pop_back();
        if (release_) release_(last->second.layout);
        byKey_.erase(last);
    }
    const auto [it, fresh] = byKey_.emplace(scratch_, Entry{layout, {}});
    (void)fresh;
    recent_.push_front(&it->first);
    it->second.age = recent_.begin();
}

void TextLayoutCache::dropFormat(const void* format) {
    for (auto it = byKey_.begin(); it != byKey_.end();) {
        if (it->first.format != format) {
            ++it;
            continue;
        }
        recent_.erase(it->second.age);
        if (release_) release_(it->second.layout);
        it = byKey_.erase(it);
    }
}

void TextLayoutCache::clear() {
    for (auto& [key, e] : byKey_)
        if (release_) release_(e.layout);
    byKey_.clear();
    recent_.clear();
}
