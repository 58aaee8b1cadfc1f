#pragma once

// Private: the per-build cache of tile renderings, and the cost-limited order behind it.

#include <cstddef>
#include <list>
#include <utility>
#include <vector>

#include "engine/Image.h"

namespace quorvel::detail {

/// Entries keyed by tile index, each with a value and a cost, in least-recently-used order:
/// once their total cost exceeds the limit, the least recently used ones are dropped. The
/// bookkeeping of the render cache; with an empty value it foresees the cache's misses.
/// Not thread-safe.
template <class Value>
class CostOrder {
  public:
    explicit CostOrder(std::size_t costLimit) : limit_(costLimit) {}

    /// The value stored for `index`, made the most recently used; null when there is none.
    const Value* find(std::size_t index) {
        if (index >= index_.size() || index_[index] == entries_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, index_[index]);
        return &index_[index]->value;
    }

    /// True when an entry for `index` is stored; the order stays as it is.
    bool contains(std::size_t index) const {
        return index < index_.size() && index_[index] != entries_.end();
    }

    /// Stores (or replaces) the value for `index` as the most recently used, then drops the
    /// least recently used entries until the total cost fits the limit.
    void insert(std::size_t index, Value value, std::size_t cost) {
        // The positions already stored stay valid as the vector grows: list iterators survive
        // its moves.
        if (index >= index_.size()) index_.resize(index + 1, entries_.end());
        if (index_[index] != entries_.end()) {
            const auto it = index_[index];
            total_ -= it->cost;
            it->value = std::move(value);
            it->cost = cost;
            entries_.splice(entries_.begin(), entries_, it);
        } else {
            entries_.push_front(Entry{index, std::move(value), cost});
            index_[index] = entries_.begin();
        }
        total_ += cost;
        while (total_ > limit_ && !entries_.empty()) {
            const Entry& last = entries_.back();
            total_ -= last.cost;
            index_[last.index] = entries_.end();
            entries_.pop_back();
        }
    }

    void clear() {
        entries_.clear();
        index_.clear();
        total_ = 0;
    }

    /// Calls `visit(index, value, cost)` for every entry, least recently used first: inserting
    /// them in this order into an empty order of the same limit gives this one again.
    template <class Visit>
    void visitLeastRecentFirst(Visit&& visit) const {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            visit(it->index, it->value, it->cost);
    }

    std::size_t limit() const { return limit_; }
    std::size_t totalCost() const { return total_; }
    std::size_t count() const { return entries_.size(); }

  private:
    struct Entry {
        std::size_t index = 0;
        Value value;
        std::size_t cost = 0;
    };

    std::size_t limit_;
    std::size_t total_ = 0;
    std::list<Entry> entries_;  // most recently used first
    // Position of each tile's entry, by tile index; end() where there is none.
    std::vector<typename std::list<Entry>::iterator> index_;
};

/// A cost-limited evicting cache of tile renderings keyed by the tile's index in the build's
/// tile library (one index per photo location, so it is keyed by the photo as well, without a
/// copy of its path). The cost of an entry is its bytes per row × height. Once the total cost
/// exceeds the limit the least recently used entries are dropped. A miss only costs time. Owned
/// by one build; not thread-safe.
class RenderCache {
  public:
    /// 96 MiB.
    static constexpr std::size_t defaultLimit = std::size_t(96) * 1024 * 1024;

    explicit RenderCache(std::size_t costLimit = defaultLimit) : order_(costLimit) {}

    /// The picture stored for tile `index`, or a null image.
    Image find(std::size_t index);

    /// Stores (or replaces) the picture for tile `index`, then evicts until the cost fits the
    /// limit. A null picture is not stored.
    void insert(std::size_t index, const Image& picture);

    /// Drops every entry.
    void clear();

    /// Every entry, least recently used first: inserting them in this order into an empty cache
    /// of the same limit gives this cache's contents and order again.
    std::vector<std::pair<std::size_t, Image>> entries() const;

    /// The entries' order and costs, without their pictures.
    const CostOrder<Image>& order() const { return order_; }

    std::size_t totalCost() const { return order_.totalCost(); }
    std::size_t count() const { return order_.count(); }

  private:
    CostOrder<Image> order_;
};

}  // namespace quorvel::detail
