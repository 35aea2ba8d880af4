// Pages drawn as a viewer shows them, for the viewer in a browser: the
// crop box region of a page at a scale, or its whole media box with the
// area outside the crop box dimmed and both boxes outlined
// (pdf/picture/page_painter.h draws them), written as PNG.
//
// A renderer owns a document of its own, opened for it alone with a MuPDF
// context of its own, so that it can draw on another thread than the one
// the viewer and its document run on; it shares nothing with the viewer's
// document. It is told the boxes to draw with: those of the viewer's
// document at the time of the request, which may differ from the file's.
// One renderer is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "pdf/base/viewer_terms.h"

namespace vorn::pdf {

class PdfDocument;

struct RenderRequest {
    int page = 0;  // from 0
    FixedRect media{};
    FixedRect crop{};
    double scale = 1.0;      // pixels per point
    bool showMedia = false;  // the whole media box, the crop box outlined
    // Only this part of the picture, in its pixels from the top left, cut
    // at the picture's right and bottom edges: a tile of a picture too
    // large to draw whole, which may then be of any size. No width: the
    // whole picture.
    int tileX = 0, tileY = 0, tileWidth = 0, tileHeight = 0;
};

struct RenderedPage {
    std::string png;
    int width = 0;
    int height = 0;
};

// A way to stop a drawing under way from another thread: the one waiting
// for it, when nobody needs the picture any more. MuPDF stops at its next
// look between two operators of the page. One for each drawing.
class DrawingStop {
public:
    DrawingStop();
    ~DrawingStop();
    DrawingStop(const DrawingStop&) = delete;
    DrawingStop& operator=(const DrawingStop&) = delete;

    // From any thread, before the drawing or while it is under way.
    void stop();
    bool stopped() const;

private:
    friend class PageRenderer;
    struct Cookie;  // MuPDF's, which it reads as it draws
    std::unique_ptr<Cookie> cookie_;
};

class PageRenderer {
public:
    // Largest picture drawn, in pixels: a side and the whole area; for a
    // picture drawn in tiles, of each tile.
    static constexpr int kMaxSide = 16384;
    static constexpr long long kMaxPixels = 48LL << 20;

    // Draws the pages of document, which it owns from now on: one opened for
    // the renderer alone (PdfDocument::open, openAgain).
    explicit PageRenderer(std::unique_ptr<PdfDocument> document);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    int pageCount() const { return pageCount_; }
    // The page's /Rotate as it is shown: 0, 90, 180 or 270; 0 when it
    // cannot be read.
    int rotation(int page);

    // Draws the page as PNG. False, with a message for a person, when it
    // cannot: a bad page number, empty boxes, a picture (or tile) too large
    // for the scale, a tile outside the picture, a page refused by the
    // checks of its loading
    // (pdf/document/page_loading.h), or MuPDF failing on the page; false
    // too when stop was stopped before the drawing ended.
    bool render(const RenderRequest& request, RenderedPage& out, std::string& message, DrawingStop* stop = nullptr);

private:
    std::unique_ptr<PdfDocument> document_;
    int pageCount_ = 0;
};

}  // namespace vorn::pdf
