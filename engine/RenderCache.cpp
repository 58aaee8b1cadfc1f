#include "engine/RenderCache_p.h"

namespace quorvel::detail {

Image RenderCache::find(const std::filesystem::path& url) {
    const auto it = index_.find(url.native());
    if (it == index_.end()) return Image();
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->picture;
}

void RenderCache::insert(const std::filesystem::path& url, const Image& picture) {
    if (picture.isNull()) return;
    const std::size_t cost = picture.byteCount();
    const auto it = index_.find(url.native());
    if (it != index_.end()) {
        total_ -= it->second->cost;
        it->second->picture = picture;
        it->second->cost = cost;
        entries_.splice(entries_.begin(), entries_, it->second);
    } else {
        entries_.push_front(Entry{url.native(), picture, cost});
        index_.emplace(url.native(), entries_.begin());
    }
    total_ += cost;
    evict();
}

void RenderCache::clear() {
    entries_.clear();
    index_.clear();
    total_ = 0;
}

void RenderCache::evict() {
    while (total_ > limit_ && !entries_.empty()) {
        const Entry& last = entries_.back();
        total_ -= last.cost;
        index_.erase(last.key);
        entries_.pop_back();
    }
}

}  // namespace quorvel::detail
