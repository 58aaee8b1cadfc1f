#pragma once

// Private: the per-build cache of tile renderings.

#include <cstddef>
#include <list>
#include <utility>
#include <vector>

#include "engine/Image.h"

namespace quorvel::detail {

/// A cost-limited evicting cache of tile renderings keyed by the tile's index in the build's
/// tile library (one index per photo location, so it is keyed by the photo as well, without a
/// copy of its path). The cost of an entry is its bytes per row × height. Once the total cost
/// exceeds the limit the least recently used entries are dropped. A miss only costs time. Owned
/// by one build; not thread-safe.
class RenderCache {
  public:
    /// 96 MiB.
    static constexpr std::size_t defaultLimit = std::size_t(96) * 1024 * 1024;

    explicit RenderCache(std::size_t costLimit = defaultLimit) : limit_(costLimit) {}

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

    std::size_t totalCost() const { return total_; }
    std::size_t count() const { return entries_.size(); }

  private:
    struct Entry {
        std::size_t index = 0;
        Image picture;
        std::size_t cost = 0;
    };
    void evict();

    std::size_t limit_;
    std::size_t total_ = 0;
    std::list<Entry> entries_;  // most recently used first
    // Position of each tile's entry, by tile index; end() where there is none.
    std::vector<std::list<Entry>::iterator> index_;
};

}  // namespace quorvel::detail
