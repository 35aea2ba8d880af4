// A page's marks as measured, before they become a box, and where a
// document may get them from other than its own measure: other processes
// measuring the same file ahead of the plug-in (pdf/workers/box_workers.h).
//
// contentsBoundingBox turns a measure into the box and status the viewer
// gets. A measure made elsewhere is used only where it is what the document
// would have measured itself: the same transform for the page's contents
// and the same repair state of the file; failures are measured again here,
// so that their messages are the document's own.
#pragma once

#include <cstddef>

namespace vorn::pdf {

// Plain data, so that it can go through a pipe as it is.
struct InkMeasure {
    bool ran = false;       // false: MuPDF failed, and message says why
    bool marked = false;    // whether the page has visible marks; box holds them
    bool repaired = false;  // whether the file had been repaired by the end of the measure
    float box[4] = {};      // x0 y0 x1 y1 in default user space
    // What the contents were run through: the page's transform times its
    // inverse (the identity, up to rounding).
    float transform[6] = {};
    bool outOfMemory = false;  // MuPDF failed for want of memory
    char message[256] = "";
};

// Measures of pages made elsewhere.
class InkSource {
public:
    virtual ~InkSource() = default;
    // The measure of page (from 0) if there is one; false when the document
    // is to measure the page itself. Called by the document's
    // contentsBoundingBox, on its thread; never raises or throws.
    virtual bool take(int page, InkMeasure& measure) = 0;
};

// The MuPDF context a document is opened with.
struct ContextSettings {
    // What MuPDF keeps for reuse. A quarter of its default: pages are
    // measured one after the other, and a scanned document filled 256 MB
    // with page images no later page needed (200 pages at 200 dpi in one
    // process: 143 MB at the peak, 95 MB with this, in the same time).
    std::size_t storeBytes = 64u << 20;
    // Past this many bytes allocated by MuPDF, in all the contexts of the
    // process, its allocations fail (pdf/workers/memory_limit.h); 0: no
    // limit (the one set before, if any, stays).
    std::size_t memoryLimit = 0;
};

}  // namespace vorn::pdf
