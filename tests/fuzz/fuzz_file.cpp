// libFuzzer target: a whole PDF file through what the vorn command does
// with it. Opens it, reads the boxes of the first pages, measures their
// marks, sets crop boxes, saves, opens the saved file and compares; then
// changes a crop box again and saves once more.
//
// Failing is allowed, with a message, and nothing written. What is not
// allowed (besides crashes, hangs, leaks and sanitizer reports): a save that
// reports success and a written file that says otherwise, a box out of its
// bounds, a changed input, or a failure that leaves a file behind.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document/pdf_document.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace vorn;
using namespace vorn::fuzz;
using vorn::viewer::kOk;
using vorn::viewer::Status;
using vorn::pdf::OpenError;
using vorn::pdf::PdfDocument;
using vorn::pdf::SaveMethod;

constexpr int kMeasured = 3;  // pages measured and cropped
constexpr int kCompared = 8;  // pages whose boxes are compared after saving

struct Page {
    bool readable = false;
    FixedRect media{}, crop{};
};

std::string pageText(int page) { return "page " + std::to_string(page + 1); }

void checkFailure(PdfDocument& doc, const std::string& what) {
    const std::string message = doc.lastError();
    if (message.empty()) finding("message", what + " failed without a message");
    if (message.find('\n') != std::string::npos) finding("message", what + " failed with a message of several lines");
}

// The box less 1/parts of its width and height on each side. (A media box
// may be wider than a Fixed holds.)
FixedRect inset(const FixedRect& box, int parts) {
    const auto dx = static_cast<Fixed>((std::int64_t{box.right} - box.left) / parts);
    const auto dy = static_cast<Fixed>((std::int64_t{box.top} - box.bottom) / parts);
    return {box.left + dx, box.top - dy, box.right - dx, box.bottom + dy};
}

std::optional<FixedRect> overlap(const FixedRect& a, const FixedRect& b) {
    const FixedRect r{std::max(a.left, b.left), std::min(a.top, b.top), std::min(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
    if (!normalised(r)) return std::nullopt;
    return r;
}

// Sets a crop box and checks that the document gives it back.
void setCrop(PdfDocument& doc, int page, const FixedRect& media, const FixedRect& box) {
    const std::string what = "setting the crop box " + boxText(box) + " of " + pageText(page);
    if (doc.setCropBox(page, box) != kOk) {
        checkFailure(doc, what);
        return;
    }
    FixedRect now{};
    if (doc.cropBox(page, now) != kOk)
        finding("boxes", what + " worked, but the crop box cannot be read: " + doc.lastError());
    const FixedRect expected = overlap(box, media).value_or(media);
    if (now != expected) finding("boxes", what + " gave " + boxText(now) + ", not " + boxText(expected));
}

std::vector<Page> readPages(PdfDocument& doc) {
    std::vector<Page> pages(static_cast<std::size_t>(std::min(doc.pageCount(), kCompared)));
    for (std::size_t p = 0; p < pages.size(); ++p) {
        Page& page = pages[p];
        const int n = static_cast<int>(p);
        if (doc.mediaBox(n, page.media) != kOk) {
            checkFailure(doc, "reading the media box of " + pageText(n));
            continue;
        }
        if (doc.cropBox(n, page.crop) != kOk) {
            checkFailure(doc, "reading the crop box of " + pageText(n));
            continue;
        }
        page.readable = true;
        if (!normalised(page.media)) finding("boxes", "the media box of " + pageText(n) + " is " + boxText(page.media));
        if (!normalised(page.crop) || !inside(page.crop, page.media))
            finding("boxes", "the crop box " + boxText(page.crop) + " of " + pageText(n) +
                                 " is not inside its media box " + boxText(page.media));
    }
    return pages;
}

// Opens what a save that succeeded wrote, and compares.
void verifySaved(const std::string& path, SaveMethod method, int pageCount, const std::vector<Page>& expected) {
    const bool update = method == SaveMethod::kIncremental;
    const char* kind = update ? "update" : "rewrite";
    const std::string what = std::string("the saved file (") + (update ? "incremental update" : "full rewrite") + ")";
    OpenError error;
    const std::unique_ptr<PdfDocument> saved = PdfDocument::open(path, std::nullopt, error);
    if (!saved) finding(kind, what + " does not open: " + error.message);
    if (saved->pageCount() != pageCount)
        finding(kind, what + " has " + std::to_string(saved->pageCount()) + " pages, not " + std::to_string(pageCount));
    const std::vector<Page> found = readPages(*saved);
    for (std::size_t p = 0; p < expected.size(); ++p) {
        const int n = static_cast<int>(p);
        if (!expected[p].readable) continue;
        if (!found[p].readable) finding(kind, what + ": the boxes of " + pageText(n) + " cannot be read any more");
        if (!sameAfterRoundTrip(found[p].media, expected[p].media))
            finding(kind, what + ": the media box of " + pageText(n) + " is " + boxText(found[p].media) + ", not " +
                              boxText(expected[p].media));
        if (!sameAfterRoundTrip(found[p].crop, expected[p].crop))
            finding(kind, what + ": the crop box of " + pageText(n) + " is " + boxText(found[p].crop) + ", not " +
                              boxText(expected[p].crop));
    }
}

// Saves; true when it worked and the file says what the document does.
// (Pages may share a page object, and so a crop box: the boxes expected
// are those the document gives now.)
bool saveAndVerify(PdfDocument& doc, const std::string& input, const std::string& bytes, const std::string& output) {
    const std::vector<Page> expected = readPages(doc);
    const std::string& folder = workFolder();
    const std::set<std::string> before = listing(folder);
    SaveMethod method{};
    const Status status = doc.save(output, &method);
    if (readFile(input) != bytes) finding("input", "saving changed the input");
    if (status != kOk) {
        checkFailure(doc, "saving");
        if (listing(folder) != before) finding("input", "a save that failed left files behind: " + doc.lastError());
        return false;
    }
    verifySaved(output, method, doc.pageCount(), expected);
    return true;
}

void fuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = workFolder();
    const std::string input = folder + "/in.pdf", first = folder + "/first.pdf", second = folder + "/second.pdf";
    for (const std::string& name : listing(folder)) std::remove((folder + "/" + name).c_str());
    writeFile(input, data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    OpenError error;
    const std::unique_ptr<PdfDocument> doc = PdfDocument::open(input, std::nullopt, error);
    if (!doc) {
        if (error.message.empty() || error.message.find('\n') != std::string::npos)
            finding("message", "opening failed without a one-line message");
        return;
    }
    if (doc->pageCount() <= 0) finding("boxes", "opened with " + std::to_string(doc->pageCount()) + " pages");
    const std::vector<Page> pages = readPages(*doc);

    for (int p = 0; p < std::min(doc->pageCount(), kMeasured); ++p) {
        const Page& page = pages[static_cast<std::size_t>(p)];
        FixedRect ink{};
        const Status measured = doc->contentsBoundingBox(p, ink);
        if (measured != kOk) checkFailure(*doc, "measuring " + pageText(p));
        if (measured == kOk && inverted(ink)) finding("marks", "the marks of " + pageText(p) + " are " + boxText(ink));
        if (!page.readable) continue;
        const std::optional<FixedRect> marks = measured == kOk ? overlap(ink, page.media) : std::nullopt;
        setCrop(*doc, p, page.media, marks.value_or(inset(page.media, 8)));
    }
    if (!saveAndVerify(*doc, input, bytes, first)) return;

    // Once more, with another box: a second save starts from the input too.
    if (!pages.empty() && pages[0].readable) {
        setCrop(*doc, 0, pages[0].media, inset(pages[0].media, 16));
        saveAndVerify(*doc, input, bytes, second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        fuzzOne(data, size);
    } catch (const Ignored&) {}
    return 0;
}
