// Laid-out texts kept from frame to frame, so that a text drawn again in the
// same format, alignment and box is not laid out again on every draw (prices
// and volumes repeat on most frames). Holds opaque layouts (IDWriteTextLayout
// in the Windows build) and lets go of them through the release function it
// was given; past its bound the least recently drawn layout goes first.
// UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

class TextLayoutCache {
public:
    using Release = void (*)(void* layout);
    // What a layout was made for: the format's alignment is part of it, since
    // a layout keeps the alignment its format had when it was made.
    struct Key {
        std::wstring text;
        const void* format = nullptr;
        int align = 0;
        float width = 0, height = 0;
        bool operator==(const Key& o) const {
            return format == o.format && align == o.align && width == o.width && height == o.height &&
                   text == o.text;
        }
    };

    TextLayoutCache(std::size_t capacity, Release release) : capacity_(capacity ? capacity : 1), release_(release) {}
    ~TextLayoutCache() { clear(); }
    TextLayoutCache(const TextLayoutCache&) = delete;
    TextLayoutCache& operator=(const TextLayoutCache&) = delete;

    // The layout made for these, now the most recently drawn; null when none.
    void* find(std::wstring_view text, const void* format, int align, float width, float height);
    // Keeps a new layout (the cache owns it from here); the least recently
    // drawn one goes when the bound is passed. A layout already kept under
    // the same key is released and replaced.
    void add(std::wstring_view text, const void* format, int align, float width, float height, void* layout);
    // Releases every layout of a format (before the format itself goes, so a
    // new format at the same address never finds them).
    void dropFormat(const void* format);
    void clear();

    std::size_t size() const { return byKey_.size(); }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t made() const { return made_; }   // layouts added since start

private:
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    struct Entry {
        void* layout = nullptr;
        std::list<const Key*>::iterator age;   // into recent_
    };
    void setScratch(std::wstring_view text, const void* format, int align, float width, float height);

    std::size_t capacity_;
    Release release_;
    std::unordered_map<Key, Entry, KeyHash> byKey_;
    std::list<const Key*> recent_;   // most recently drawn first; keys live in byKey_
    Key scratch_;                    // the looked-up key, reused so a hit allocates nothing
    std::uint64_t made_ = 0;
};
