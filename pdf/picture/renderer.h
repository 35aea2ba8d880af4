// Pages drawn as a viewer shows them, for the viewer in a browser: the
// crop box region of a page at a scale, or its whole media box with the
// area outside the crop box dimmed and both boxes outlined.
//
// A renderer has a MuPDF context and an open of the file of its own, so
// that it can draw on another thread than the one the viewer and its
// document run on. It is told the boxes to draw with: those of the
// viewer's document at the time of the request, which may differ from the
// file's. One renderer is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pdf/base/viewer_terms.h"

struct fz_context;
struct pdf_document;

namespace vorn::pdf {

struct RenderRequest {
    int page = 0;  // from 0
    FixedRect media{};
    FixedRect crop{};
    double scale = 1.0;      // pixels per point
    bool showMedia = false;  // the whole media box, the crop box outlined
};

struct RenderedPage {
    std::string png;
    int width = 0;
    int height = 0;
};

class PageRenderer {
public:
    // Largest picture drawn, in pixels: a side and the whole area.
    static constexpr int kMaxSide = 16384;
    static constexpr long long kMaxPixels = 48LL << 20;

    // Opens the file with a context of its own; null with the reason in
    // error when it cannot.
    static std::unique_ptr<PageRenderer> open(const std::string& path, const std::optional<std::string>& password,
                                              std::string& error);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    int pageCount() const { return pageCount_; }
    // The page's /Rotate as it is shown: 0, 90, 180 or 270; 0 when it
    // cannot be read.
    int rotation(int page);

    // Draws the page as PNG. False, with a message for a person, when it
    // cannot: a bad page number, empty boxes, a picture too large for the
    // scale, or MuPDF failing on the page.
    bool render(const RenderRequest& request, RenderedPage& out, std::string& message);

private:
    PageRenderer() = default;

    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
    int pageCount_ = 0;
};

}  // namespace vorn::pdf
