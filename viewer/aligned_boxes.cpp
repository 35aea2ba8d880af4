// Crop boxes made alike across pages: unions and sizes taken on the boxes
// as shown, then turned back into each page's user space.
#include "viewer/aligned_boxes.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vorn::viewer {
namespace {

// A box as shown, relative to the media box shown; 64 bits, since a side
// of a media box from -32767 to 32767 pt is beyond a Fixed.
struct Shown {
    std::int64_t left, bottom, right, top;
    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return top - bottom; }
};

Shown toShown(const FixedRect& box, const FixedRect& media, int rotation) {
    const std::int64_t w = std::int64_t{media.right} - media.left, h = std::int64_t{media.top} - media.bottom;
    const std::int64_t l = std::int64_t{box.left} - media.left, r = std::int64_t{box.right} - media.left;
    const std::int64_t b = std::int64_t{box.bottom} - media.bottom, t = std::int64_t{box.top} - media.bottom;
    // /Rotate turns the page clockwise on screen.
    switch (rotation) {
    case 90: return {b, w - r, t, w - l};
    case 180: return {w - r, h - t, w - l, h - b};
    case 270: return {h - t, l, h - b, r};
    default: return {l, b, r, t};
    }
}

FixedRect toStored(const Shown& s, const FixedRect& media, int rotation) {
    const std::int64_t w = std::int64_t{media.right} - media.left, h = std::int64_t{media.top} - media.bottom;
    std::int64_t l = s.left, b = s.bottom, r = s.right, t = s.top;
    switch (rotation) {
    case 90: l = w - s.top, r = w - s.bottom, b = s.left, t = s.right; break;
    case 180: l = w - s.right, r = w - s.left, b = h - s.top, t = h - s.bottom; break;
    case 270: l = s.bottom, r = s.top, b = h - s.right, t = h - s.left; break;
    default: break;
    }
    // Inside the media box, so within a Fixed.
    return {static_cast<Fixed>(l + media.left), static_cast<Fixed>(t + media.bottom),
            static_cast<Fixed>(r + media.left), static_cast<Fixed>(b + media.bottom)};
}

Shown mediaShown(const PageBoxes& page) { return toShown(page.media, page.media, page.rotation); }

std::optional<Shown> clipped(const Shown& box, const Shown& to) {
    const Shown r{std::max(box.left, to.left), std::max(box.bottom, to.bottom), std::min(box.right, to.right),
                  std::min(box.top, to.top)};
    if (r.left >= r.right || r.bottom >= r.top) return std::nullopt;
    return r;
}

// [start, start + size) about the centre of [from, to), moved inside
// [0, limit) where it would cross an end; size is at most limit.
void grow(std::int64_t& from, std::int64_t& to, std::int64_t size, std::int64_t limit) {
    std::int64_t start = from - (size - (to - from)) / 2;
    start = std::clamp<std::int64_t>(start, 0, limit - size);
    from = start;
    to = start + size;
}

}  // namespace

FixedRect shownBox(const FixedRect& box, const FixedRect& media, int rotation) {
    const Shown s = toShown(box, media, rotation);
    return {static_cast<Fixed>(s.left), static_cast<Fixed>(s.top), static_cast<Fixed>(s.right),
            static_cast<Fixed>(s.bottom)};
}

FixedRect storedBox(const FixedRect& shown, const FixedRect& media, int rotation) {
    return toStored({shown.left, shown.bottom, shown.right, shown.top}, media, rotation);
}

std::vector<FixedRect> alignedBoxes(const std::vector<PageBoxes>& pages, const Alignment& alignment) {
    std::vector<Shown> shown;
    for (const PageBoxes& page : pages) shown.push_back(toShown(page.crop, page.media, page.rotation));

    if (alignment.uniform != Alignment::Uniform::kNone) {
        // Group 0: every page, or the odd pages (page 1 is index 0); group 1: the even ones.
        auto group = [&](const PageBoxes& page) {
            return alignment.uniform == Alignment::Uniform::kOddEven ? page.page % 2 : 0;
        };
        std::optional<Shown> unions[2];
        for (std::size_t k = 0; k < pages.size(); ++k) {
            std::optional<Shown>& u = unions[group(pages[k])];
            const Shown& s = shown[k];
            u = u ? Shown{std::min(u->left, s.left), std::min(u->bottom, s.bottom), std::max(u->right, s.right),
                          std::max(u->top, s.top)}
                  : s;
        }
        // Never empty: the union holds the page's own box, which is inside its media box.
        for (std::size_t k = 0; k < pages.size(); ++k)
            if (const std::optional<Shown> box = clipped(*unions[group(pages[k])], mediaShown(pages[k])))
                shown[k] = *box;
    }

    if (alignment.sameSize) {
        std::int64_t width = 0, height = 0;
        for (const Shown& s : shown) width = std::max(width, s.width()), height = std::max(height, s.height());
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const Shown media = mediaShown(pages[k]);
            Shown& s = shown[k];
            grow(s.left, s.right, std::min(width, media.width()), media.width());
            grow(s.bottom, s.top, std::min(height, media.height()), media.height());
        }
    }

    std::vector<FixedRect> out;
    for (std::size_t k = 0; k < pages.size(); ++k) out.push_back(toStored(shown[k], pages[k].media, pages[k].rotation));
    return out;
}

Status alignCropBoxes(Document& document, const std::vector<int>& pages, const Alignment& alignment,
                      std::vector<FixedRect>* written) {
    std::vector<PageBoxes> boxes;
    for (const int page : pages) {
        PageBoxes& b = boxes.emplace_back();
        b.page = page;
        if (Status s = document.mediaBox(page, b.media); s != kOk) return s;
        if (Status s = document.cropBox(page, b.crop); s != kOk) return s;
        if (Status s = document.rotation(page, b.rotation); s != kOk) return s;
    }
    const std::vector<FixedRect> aligned = alignedBoxes(boxes, alignment);
    for (std::size_t k = 0; k < boxes.size(); ++k)
        if (!(aligned[k] == boxes[k].crop))
            if (Status s = document.setCropBox(boxes[k].page, aligned[k]); s != kOk) return s;
    if (written != nullptr) {
        written->clear();
        for (const int page : pages) {
            FixedRect box{};
            if (Status s = document.cropBox(page, box); s != kOk) return s;
            written->push_back(box);
        }
    }
    return kOk;
}

}  // namespace vorn::viewer
