// A document as the emulated viewer sees it: pages with boxes, the bounding
// box of each page's marks, and permission bits.
//
// The viewer's host operations call these; a nonzero status becomes a host
// error, raised by the viewer only after the document call has returned, so
// a document never raises and never jumps. Implementations: in memory
// (viewer/memory_document.h) and PDF files (pdf/).
#pragma once

#include <cstdint>
#include <string>

#include "interface/types.h"

namespace vorn::viewer {


// Status of a document operation: 0 is success, anything else becomes the
// code of the host error that the viewer raises.
using Status = std::int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kErrorBadPage = 0x4001;     // page number out of range
inline constexpr Status kErrorDocument = 0x4002;    // the document could not do it
inline constexpr Status kErrorOutOfRange = 0x4003;  // a box outside the Fixed range
inline constexpr Status kErrorDamaged = 0x4004;     // the file turned out damaged beyond repair

// Pages count from 0. Boxes are normalised: left < right, bottom < top.
class Document {
public:
    virtual ~Document() = default;

    virtual int pageCount() const = 0;
    virtual Status mediaBox(int page, FixedRect& box) = 0;
    // The crop box as a viewer uses it: the media box when the page has
    // none, clipped to the media box.
    virtual Status cropBox(int page, FixedRect& box) = 0;
    virtual Status setCropBox(int page, const FixedRect& box) = 0;
    // Whether the page's crop box was set since the document was opened,
    // and giving it back the one it was opened with (then nothing of it is
    // written when the document is saved). A document that keeps no such
    // difference reports every page as opened, and cannot give one back.
    virtual bool cropBoxChanged(int page) {
        (void)page;
        return false;
    }
    virtual Status restoreOpenedCropBox(int page) {
        (void)page;
        return kErrorDocument;
    }
    // Bounding box of the page's visible marks, in default user space,
    // not clipped by the crop box; the media box for a page without marks.
    virtual Status contentsBoundingBox(int page, FixedRect& box) = 0;
    // How the page is turned on screen: 0, 90, 180 or 270 degrees
    // clockwise (its /Rotate, snapped as viewers snap it). A document that
    // keeps none shows every page upright.
    virtual Status rotation(int page, int& degrees) {
        (void)page;
        degrees = 0;
        return kOk;
    }
    // Permission bits of the document's security handler; all bits set for
    // a document without one.
    virtual std::uint32_t permissions() const = 0;
    // Detail of the last failing status, for messages; empty if none.
    virtual std::string lastError() const { return {}; }
};

// Conversions between points and Fixed. fixedFromPoints rounds to the
// nearest Fixed unit and reports whether the value fits.
bool fixedFromPoints(double points, Fixed& out);
inline double pointsFromFixed(Fixed f) { return f / 65536.0; }

}  // namespace vorn::viewer
