// Request bodies of the exchange connectors written straight to their JSON
// text.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// A request body kept as its compact JSON text: fields in send order, values
// written once, so the bytes signed are the bytes sent. Keys are string
// literals of the caller (the body keeps views of them).
class BodyText {
public:
    // A body writes its text in one of the thread's spare request buffers
    // (net/req_text.h), so that a body written on every order costs no
    // allocation.
    BodyText();
    ~BodyText();
    BodyText(const BodyText& o) : text_(o.text_) { keysOf(o); }
    BodyText(BodyText&& o) noexcept : text_(std::move(o.text_)) { keysOf(o); }
    BodyText& operator=(const BodyText& o) {
        text_ = o.text_;
        keysOf(o);
        return *this;
    }
    BodyText& operator=(BodyText&& o) noexcept {
        text_ = std::move(o.text_);
        keysOf(o);
        return *this;
    }
    // Sets the field to a JSON value: in its place when the body has it,
    // else at the end.
    void raw(std::string_view key, std::string_view json);
    // The same with a JSON string of the value.
    void text(std::string_view key, std::string_view value);
    void erase(std::string_view key);
    bool has(std::string_view key) const;
    // Appends a field whose key the body does not have yet, without a
    // search: the fast path of bodies written from their first field.
    void add(std::string_view key, std::string_view value);
    // The same of several string fields, in their order, as one write.
    void add(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
    void addRaw(std::string_view key, std::string_view json);
    const std::string& str() const { return text_; }

private:
    static constexpr int keyRoom = 16;
    // Where the field starts (its separator or the opening brace) and ends
    // (past its value); npos when absent.
    std::pair<std::size_t, std::size_t> find(std::string_view key) const;
    // Opens a new last field: its separator, quoted key and colon written,
    // room bytes left for the value and the closing brace; returns where
    // the value goes.
    char* append(std::string_view key, std::size_t room);
    // A new last field of the JSON value, or of the text as a JSON string.
    void appendRaw(std::string_view key, std::string_view json);
    void appendText(std::string_view key, std::string_view value);
    // The keys of another body (only those written are read).
    void keysOf(const BodyText& o) {
        keyCount_ = o.keyCount_;
        overflow_ = o.overflow_;
        for (int i = 0; i < keyCount_; ++i) keys_[i] = o.keys_[i];
    }

    std::string text_;
    // A key written, kept as a plain pair so that the room for them is left
    // as it is when a body starts.
    struct Key {
        const char* data;
        std::size_t size;
        std::string_view view() const { return {data, size}; }
    };
    // The keys written, while they fit: a new field is then known to be new
    // without a search of the text.
    Key keys_[keyRoom];
    int keyCount_ = 0;
    bool overflow_ = false;   // more keys than room: searches go by the text
};
