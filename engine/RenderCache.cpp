/*
 * Pairs a list in order of use with a table of list positions, so a lookup by tile index needs no
 * search. A hit or an insert moves its entry to the front, which leaves the least recently used
 * one at the back for eviction.
 */
#include "engine/RenderCache_p.h"

namespace quorvel::detail {

Image RenderCache::find(std::size_t index) {
    if (index >= index_.size() || index_[index] == entries_.end()) return Image();
    entries_.splice(entries_.begin(), entries_, index_[index]);
    return index_[index]->picture;
}

void RenderCache::insert(std::size_t index, const Image& picture) {
    if (picture.isNull()) return;
    const std::size_t cost = picture.byteCount();
    // The positions already stored stay valid as the vector grows: list iterators survive its
    // moves.
    if (index >= index_.size()) index_.resize(index + 1, entries_.end());
    if (index_[index] != entries_.end()) {
        const auto it = index_[index];
        // The old cost leaves here and the new one joins below: replacing 100 bytes by 60 lowers
        // the total by 40.
        total_ -= it->cost;
        it->picture = picture;
        it->cost = cost;
        entries_.splice(entries_.begin(), entries_, it);
    } else {
        entries_.push_front(Entry{index, picture, cost});
        index_[index] = entries_.begin();
    }
    total_ += cost;
    // A picture that alone exceeds the limit is dropped again here.
    evict();
}

void RenderCache::clear() {
    entries_.clear();
    index_.clear();
    total_ = 0;
}

std::vector<std::pair<std::size_t, Image>> RenderCache::entries() const {
    std::vector<std::pair<std::size_t, Image>> out;
    out.reserve(entries_.size());
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        out.emplace_back(it->index, it->picture);
    return out;
}

void RenderCache::evict() {
    while (total_ > limit_ && !entries_.empty()) {
        const Entry& last = entries_.back();
        total_ -= last.cost;
        // Reset before pop_back, while `last` still refers to a live entry.
        index_[last.index] = entries_.end();
        entries_.pop_back();
    }
}

}  // namespace quorvel::detail
