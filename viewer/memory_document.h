// A document held in memory: pages with a media box, a crop box and the
// bounding box of their marks, set by the test or program that makes it.
#pragma once

#include <vector>

#include "viewer/document.h"

namespace vorn::viewer {

struct MemoryPage {
    FixedRect media;
    FixedRect crop;
    FixedRect contents;
};

class MemoryDocument : public Document {
public:
    explicit MemoryDocument(std::vector<MemoryPage> pages, std::uint32_t permissions = 0xFFFFFFFFu)
        : pages_(std::move(pages)), permissions_(permissions) {}

    int pageCount() const override { return static_cast<int>(pages_.size()); }
    Status mediaBox(int page, FixedRect& box) override { return read(page, &MemoryPage::media, box); }
    Status cropBox(int page, FixedRect& box) override { return read(page, &MemoryPage::crop, box); }
    Status contentsBoundingBox(int page, FixedRect& box) override { return read(page, &MemoryPage::contents, box); }
    Status setCropBox(int page, const FixedRect& box) override {
        if (!valid(page)) return kErrorBadPage;
        pages_[page].crop = box;
        return kOk;
    }
    std::uint32_t permissions() const override { return permissions_; }
    Status rotation(int page, int& degrees) override {
        if (!valid(page)) return kErrorBadPage;
        degrees = static_cast<std::size_t>(page) < rotations_.size() ? rotations_[page] : 0;
        return kOk;
    }
    // Turns a page on screen (0, 90, 180 or 270); pages are upright until then.
    void setRotation(int page, int degrees) {
        if (rotations_.size() <= static_cast<std::size_t>(page)) rotations_.resize(page + 1);
        rotations_.at(page) = degrees;
    }

    const MemoryPage& page(int index) const { return pages_.at(index); }
    MemoryPage& page(int index) { return pages_.at(index); }

private:
    bool valid(int page) const { return page >= 0 && page < pageCount(); }
    Status read(int page, FixedRect MemoryPage::*field, FixedRect& box) const {
        if (!valid(page)) return kErrorBadPage;
        box = pages_[page].*field;
        return kOk;
    }

    std::vector<MemoryPage> pages_;
    std::vector<int> rotations_;
    std::uint32_t permissions_;
};

// A rectangle from whole or fractional points: left, top, right, bottom.
inline FixedRect pointsRect(double left, double top, double right, double bottom) {
    auto f = [](double v) { return static_cast<Fixed>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); };
    return {f(left), f(top), f(right), f(bottom)};
}

}  // namespace vorn::viewer
