// One side of a book written level by level on every frame: a hash table of
// price -> quantity answers each level, and the price order is brought up to
// date only when it is read (iteration, upper_bound, the last price after it
// left). A tree pays a search of a dozen dependent steps per level instead.
// Prices are above 0 and finite. Not thread-safe, not even for reads: a const
// read may bring the order up to date. Its owner's lock guards it.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

template <class Before = std::less<double>>
class HashedSide {
public:
    struct value_type {
        double first;    // price
        double second;   // quantity
    };

    // Walks the prices in order; the quantity is looked up as it is read.
    class const_iterator {
    public:
        struct Arrow {
            value_type v;
            const value_type* operator->() const { return &v; }
        };
        value_type operator*() const { return {side_->order_[i_], side_->qtyOf(side_->order_[i_])}; }
        Arrow operator->() const { return {**this}; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        friend class HashedSide;
        const_iterator(const HashedSide* side, std::size_t i) : side_(side), i_(i) {}
        const HashedSide* side_;
        std::size_t i_;
    };

    HashedSide() = default;
    HashedSide(const HashedSide&) = default;
    HashedSide& operator=(const HashedSide&) = default;
    // The moved-from side is left empty.
    HashedSide(HashedSide&& o) noexcept { swap(o); }
    HashedSide& operator=(HashedSide&& o) noexcept {
        HashedSide(std::move(o)).swap(*this);
        return *this;
    }
    void swap(HashedSide& o) noexcept {
        slots_.swap(o.slots_);
        order_.swap(o.order_);
        fresh_.swap(o.fresh_);
        merged_.swap(o.merged_);
        std::swap(used_, o.used_);
        std::swap(live_, o.live_);
        std::swap(dead_, o.dead_);
        std::swap(back_, o.back_);
        std::swap(backKnown_, o.backKnown_);
        std::swap(shift_, o.shift_);
    }

    bool empty() const { return live_ == 0; }
    std::size_t size() const { return live_; }
    const_iterator begin() const {
        settle();
        return {this, 0};
    }
    const_iterator end() const {
        settle();
        return {this, order_.size()};
    }
    // The first price ordered after key.
    const_iterator upper_bound(double key) const {
        settle();
        return {this, static_cast<std::size_t>(std::upper_bound(order_.begin(), order_.end(), key, before_) -
                                               order_.begin())};
    }
    // The last price in order; the side is not empty.
    double lastPrice() const {
        if (!backKnown_) settle();
        return back_;
    }
    // The quantity at key, 0 when there is none.
    double find(double key) const { return qtyOf(key); }

    // Sets the level, adding it where it is new; a quantity not above 0
    // removes it.
    void set(double key, double qty) {
        if (!(qty > 0)) {
            erase(key);
            return;
        }
        bool made = false;
        Slot* s = slotFor(key, made);
        if (s->qty > 0) {
            s->qty = qty;
            return;
        }
        if (!made) --dead_;   // a removed price set again
        s->qty = qty;
        if (live_++ == 0) {
            back_ = key;
            backKnown_ = true;
        } else if (backKnown_ && before_(back_, key)) {
            back_ = key;
        }
    }

    // Removes the level; false when there was none.
    bool erase(double key) {
        Slot* s = slotOf(bitsOf(key));
        if (!s || !(s->qty > 0)) return false;
        // The slot stays, emptied, until the order drops the price: a price
        // set again meanwhile is already in the order.
        s->qty = 0;
        --live_;
        ++dead_;
        if (key == back_) backKnown_ = false;
        if (dead_ > 64 && dead_ > live_) settle();
        return true;
    }

    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        used_ = live_ = dead_ = 0;
        order_.clear();
        fresh_.clear();
        backKnown_ = false;
    }

    // Brings the order up to date now (off a lock, say), as the first
    // ordered read would.
    void settle() const {
        if (fresh_.empty() && dead_ == 0) return;
        std::sort(fresh_.begin(), fresh_.end(), before_);
        merged_.clear();
        merged_.reserve(live_);
        auto keep = [this](double key) {
            if (qtyOf(key) > 0) {
                merged_.push_back(key);
            } else {
                drop(bitsOf(key));
            }
        };
        // order_ and fresh_ hold no price in common: a price has a slot from
        // the moment it is noted until the order drops it.
        std::size_t i = 0, j = 0;
        while (i < order_.size() && j < fresh_.size()) {
            keep(before_(fresh_[j], order_[i]) ? fresh_[j++] : order_[i++]);
        }
        for (; i < order_.size(); ++i) keep(order_[i]);
        for (; j < fresh_.size(); ++j) keep(fresh_[j]);
        order_.swap(merged_);
        fresh_.clear();
        dead_ = 0;
        backKnown_ = !order_.empty();
        if (backKnown_) back_ = order_.back();
    }

private:
    struct Slot {
        std::uint64_t bits = 0;   // the price's bits; 0 for a free slot
        double qty = 0;           // 0 while the price is removed
    };
    static constexpr std::size_t minSlots = 16;

    static std::uint64_t bitsOf(double key) { return std::bit_cast<std::uint64_t>(key); }
    // The slot a price's probe starts at: the top bits of a mix of all of
    // its bits. Round prices differ in their high bits only, which one
    // multiply alone would leave clustered.
    std::size_t home(std::uint64_t bits) const {
        bits ^= bits >> 32;
        bits *= 0x9E3779B97F4A7C15ull;
        bits ^= bits >> 29;
        return static_cast<std::size_t>((bits * 0xBF58476D1CE4E5B9ull) >> shift_);
    }
    Slot* slotOf(std::uint64_t bits) const {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = home(bits);; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.bits == bits) return &s;
            if (s.bits == 0) return nullptr;
        }
    }
    double qtyOf(double key) const {
        const Slot* s = slotOf(bitsOf(key));
        return s ? s->qty : 0;
    }
    // The key's slot, made (and the key noted as new to the order) when it
    // has none.
    Slot* slotFor(double key, bool& made) {
        const std::uint64_t bits = bitsOf(key);
        if (Slot* s = slotOf(bits)) return s;
        made = true;
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = home(bits);
        while (slots_[i].bits != 0) i = (i + 1) & mask;
        slots_[i].bits = bits;
        ++used_;
        fresh_.push_back(key);
        return &slots_[i];
    }
    void grow() {
        std::vector<Slot> old(std::max(minSlots, slots_.size() * 2));
        old.swap(slots_);
        shift_ = 64 - std::countr_zero(slots_.size());
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.bits == 0) continue;
            std::size_t i = home(s.bits);
            while (slots_[i].bits != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    // Frees a removed price's slot, moving back the slots of its probe run
    // that would no longer be found.
    void drop(std::uint64_t bits) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = home(bits);
        while (slots_[i].bits != bits) i = (i + 1) & mask;
        for (std::size_t j = (i + 1) & mask; slots_[j].bits != 0; j = (j + 1) & mask) {
            const std::size_t h = home(slots_[j].bits);
            // slot j stays where its home lies cyclically in (i, j]
            if (i <= j ? (i < h && h <= j) : (i < h || h <= j)) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --used_;
    }

    // Every slot's price is in order_ or in fresh_, and each of those has a
    // slot: an emptied slot stays until settle drops it from the order.
    mutable std::vector<Slot> slots_;
    mutable std::vector<double> order_;    // the prices in order, as of the last settle
    mutable std::vector<double> fresh_;    // prices given a slot since then
    mutable std::vector<double> merged_;   // settle's buffer
    mutable std::size_t used_ = 0;         // slots taken
    std::size_t live_ = 0;                 // prices with a quantity
    mutable std::size_t dead_ = 0;         // emptied slots
    mutable double back_ = 0;
    mutable bool backKnown_ = false;
    int shift_ = 64;
    [[no_unique_address]] Before before_;
};
