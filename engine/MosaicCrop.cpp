#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <vips/vips8>

#include "engine/BmpDecode_p.h"
#include "engine/Draw_p.h"
#include "engine/FaceDetector_p.h"
#include "engine/InputFile_p.h"
#include "engine/MosaicCrop.h"
#include "engine/Raw_p.h"

namespace quorvel {

Size MosaicCrop::sourcePixels(const std::filesystem::path& url) {
    detail::ensureVips();
    try {
        const detail::InputFile file = detail::InputFile::open(url);
        const std::vector<std::uint8_t> head = file.head(64);
        if (head.size() < 4) return {};
        if (detail::isCameraRaw(head, file, url)) return detail::rawPixels(file);
        if (head[0] == 'B' && head[1] == 'M') return detail::bmpSize(file).value_or(Size{});
        vips::VSource source = file.source();
        const char* loader = vips_foreign_find_load_source(source.get_source());
        if (!loader || !detail::isPhotoLoader(loader)) {
            vips_error_clear();
            return {};
        }
        // Opening reads the header only; no pixel is decoded.
        vips::VImage header = vips::VImage::new_from_source(
            source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        const double w = header.width(), h = header.height();
        if (!(w > 0) || !(h > 0)) return {};
        int orientation = 1;
        if (vips_image_get_typeof(header.get_image(), VIPS_META_ORIENTATION) &&
            vips_image_get_int(header.get_image(), VIPS_META_ORIENTATION, &orientation) != 0) {
            orientation = 1;
        }
        vips_error_clear();
        if (orientation >= 5 && orientation <= 8) return Size{h, w};
        return Size{w, h};
    } catch (const vips::VError&) {
        vips_error_clear();
        return {};
    } catch (const std::exception&) {
        vips_error_clear();
        return {};
    }
}

std::vector<Rect> MosaicCrop::faces(const Image& image, double aspect) {
    return detail::detectFaces(image, detail::fastestFaceCode(), aspect);
}

Rect MosaicCrop::region(const Size& size, double aspect, const std::vector<Rect>& faces) {
    // The union of the faces in the top-left convention; null when there are none.
    bool any = false;
    double ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
    for (const Rect& face : faces) {
        const Rect b = toTopLeft(face, 1);
        const double x0 = b.x, y0 = b.y;
        const double x1 = x0 + b.width, y1 = y0 + b.height;
        if (!any) {
            ux0 = x0, uy0 = y0, ux1 = x1, uy1 = y1;
            any = true;
        } else {
            ux0 = std::min(ux0, x0), uy0 = std::min(uy0, y0);
            ux1 = std::max(ux1, x1), uy1 = std::max(uy1, y1);
        }
    }
    const double cx = any ? (ux0 + ux1) / 2 : 0.5;
    const double cy = any ? (uy0 + uy1) / 2 : 0.5;
    const double w = size.width, h = size.height;
    const double cw = std::min(h * aspect, w) / w;
    const double ch = std::min(w / aspect, h) / h;
    const double x = std::min(std::max(cx - cw / 2, 0.0), 1 - cw);
    const double y = std::min(std::max(cy - ch / 2, 0.0), 1 - ch);
    return Rect{x, y, cw, ch};
}

Image MosaicCrop::apply(const Image& image, const Rect& region) {
    if (image.isNull() || !std::isfinite(region.x) || !std::isfinite(region.y) ||
        !std::isfinite(region.width) || !std::isfinite(region.height)) {
        return Image();
    }
    const double W = image.width(), H = image.height();
    // The smallest whole-pixel rectangle containing the region, then intersected with the image.
    const double x0 = std::floor(region.x * W), y0 = std::floor(region.y * H);
    const double x1 = std::ceil((region.x + region.width) * W);
    const double y1 = std::ceil((region.y + region.height) * H);
    const double cx0 = std::max(x0, 0.0), cy0 = std::max(y0, 0.0);
    const double cx1 = std::min(x1, W), cy1 = std::min(y1, H);
    if (!(cx1 > cx0) || !(cy1 > cy0)) return Image();
    return image.cropped(static_cast<int>(cx0), static_cast<int>(cy0), static_cast<int>(cx1 - cx0),
                         static_cast<int>(cy1 - cy0));
}

}  // namespace quorvel
