// The emulated viewer's words for a document, which the PDF documents
// speak: they are viewer documents, and their statuses become the viewer's
// host errors.
#pragma once

#include "viewer/document.h"

namespace vorn::pdf {

using viewer::Document;
using viewer::fixedFromPoints;
using viewer::kErrorBadPage;
using viewer::kErrorDamaged;
using viewer::kErrorDocument;
using viewer::kErrorOutOfRange;
using viewer::kOk;
using viewer::pointsFromFixed;
using viewer::Status;

}  // namespace vorn::pdf
