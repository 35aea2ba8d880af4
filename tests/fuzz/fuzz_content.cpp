// libFuzzer target: one page's content stream, on a page whose resources
// hold a shading, patterns, a Type 3 font, images, forms and soft masks
// (tests/fuzz/content_page.h), measured by the ink device as auto-crop
// measures it, twice: the second time the glyph boxes come from the cache
// the first one filled, and the answer must be the same.
#include <cstdint>
#include <string>

#include "pdf/document/pdf_document.h"
#include "tests/fuzz/content_page.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

void fuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::string path = workFolder() + "/page.pdf";
    const std::string file = contentPagePdf({reinterpret_cast<const char*>(data), size});
    writeFile(path, reinterpret_cast<const std::uint8_t*>(file.data()), file.size());

    vorn::pdf::OpenError error;
    const std::unique_ptr<vorn::pdf::PdfDocument> doc = vorn::pdf::PdfDocument::open(path, std::nullopt, error);
    if (!doc) finding("page", "the page does not open: " + error.message);

    FixedRect first{}, again{};
    const viewer::Status status = doc->contentsBoundingBox(0, first);
    if (status != viewer::kOk && doc->lastError().empty()) finding("message", "measuring failed without a message");
    if (status == viewer::kOk && inverted(first)) finding("marks", "the marks are " + boxText(first));
    const viewer::Status second = doc->contentsBoundingBox(0, again);
    if (second != status || (status == viewer::kOk && again != first))
        finding("cache", "measured again, the marks are " +
                             (second == viewer::kOk ? boxText(again) : doc->lastError()) + ", not " +
                             (status == viewer::kOk ? boxText(first) : "a failure"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        fuzzOne(data, size);
    } catch (const Ignored&) {}
    return 0;
}
