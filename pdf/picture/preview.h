// A picture of a page with its crop box, for checking a crop before it is
// saved.
#pragma once

#include <string>

#include "pdf/document/pdf_document.h"

namespace vorn::pdf {

// Renders the whole media box of the page (page counts from 0), turned by
// the page's /Rotate as a viewer shows it, at most about 1000 pixels wide
// or high, and writes it to pngPath as PNG: the area outside crop is
// dimmed, crop is outlined in red, media in dark grey. The page's own crop
// box is ignored. On failure returns a nonzero status and fills message.
Status renderPreview(PdfDocument& document, int page, const FixedRect& media, const FixedRect& crop,
                     const std::string& pngPath, std::string& message);

}  // namespace vorn::pdf
