#pragma once

// Private: the per-build cache of tile renderings.

#include <cstddef>
#include <filesystem>
#include <list>
#include <string>
#include <unordered_map>

#include "engine/Image.h"

namespace quorvel::detail {

/// A cost-limited evicting cache of tile renderings keyed by the photo's location. The cost of
/// an entry is its bytes per row × height. Once the total cost exceeds the limit the least
/// recently used entries are dropped. A miss only costs time. Owned by one build; not
/// thread-safe.
class RenderCache {
  public:
    /// 96 MiB.
    static constexpr std::size_t defaultLimit = std::size_t(96) * 1024 * 1024;

    explicit RenderCache(std::size_t costLimit = defaultLimit) : limit_(costLimit) {}

    /// The picture stored for `url`, or a null image.
    Image find(const std::filesystem::path& url);

    /// Stores (or replaces) the picture for `url`, then evicts until the cost fits the limit.
    /// A null picture is not stored.
    void insert(const std::filesystem::path& url, const Image& picture);

    /// Drops every entry.
    void clear();

    std::size_t totalCost() const { return total_; }
    std::size_t count() const { return entries_.size(); }

  private:
    struct Entry {
        std::string key;
        Image picture;
        std::size_t cost = 0;
    };
    void evict();

    std::size_t limit_;
    std::size_t total_ = 0;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace quorvel::detail
