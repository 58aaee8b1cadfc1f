#include "engine/RenderCache_p.h"

namespace quorvel::detail {

Image RenderCache::find(std::size_t index) {
    const Image* picture = order_.find(index);
    return picture ? *picture : Image();
}

void RenderCache::insert(std::size_t index, const Image& picture) {
    if (picture.isNull()) return;
    order_.insert(index, picture, picture.byteCount());
}

void RenderCache::clear() { order_.clear(); }

std::vector<std::pair<std::size_t, Image>> RenderCache::entries() const {
    std::vector<std::pair<std::size_t, Image>> out;
    out.reserve(order_.count());
    order_.visitLeastRecentFirst([&](std::size_t index, const Image& picture, std::size_t) {
        out.emplace_back(index, picture);
    });
    return out;
}

}  // namespace quorvel::detail
