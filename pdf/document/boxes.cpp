// PdfDocument's pages and boxes: the page index (each page's object as
// MuPDF's lookup gives it, from a table read once where the page tree
// allows), the boxes as a viewer reads them (inherited, each number as the
// file wrote it, the crop box clipped to the media box), and the crop boxes
// set since opening, kept exactly as given and given back on request.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/page_tree.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/point_box.h"

namespace vorn::pdf {
namespace {

constexpr PointBox kLetter{0, 0, 612, 792};  // what readers use for a page without a media box

// MuPDF keeps a real number as a float, which cannot hold every Fixed
// value of a box (595.28 comes back as 595.280029...). The number as the
// file wrote it is, as a rule, the shortest decimal that gives that float:
// that decimal, read as a double, is the value.
double fileValue(float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) return std::strtod(text, nullptr);
    }
    return value;
}

// What a box entry holds.
enum class BoxRead {
    kNone,   // no array of four numbers: readers take another box
    kEmpty,  // four numbers, but no area: readers take it as it is
    kBox,
};

// Reads a box array: four numbers, any corners. May raise MuPDF errors.
BoxRead readBoxArray(fz_context* ctx, pdf_obj* obj, PointBox& box) {
    if (!pdf_is_array(ctx, obj) || pdf_array_len(ctx, obj) < 4) return BoxRead::kNone;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        pdf_obj* item = pdf_array_get(ctx, obj, i);
        if (!pdf_is_number(ctx, item)) return BoxRead::kNone;
        v[i] = pdf_is_int(ctx, item) ? static_cast<double>(pdf_to_int64(ctx, item)) : fileValue(pdf_to_real(ctx, item));
    }
    box = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    return box.left < box.right && box.bottom < box.top ? BoxRead::kBox : BoxRead::kEmpty;
}

// "[100 100 100 500]": a box as the file has it, for messages.
std::string boxText(const PointBox& box) {
    char text[128];
    std::snprintf(text, sizeof text, "[%.15g %.15g %.15g %.15g]", box.left, box.bottom, box.right, box.top);
    return text;
}

// What the crop boxes set are kept under: the page object's number, so
// that pages which share one object (listed twice in the page tree) share
// one box; a direct page object by its page.
int pageKey(fz_context* ctx, pdf_obj* obj, int page) {
    const int number = pdf_to_num(ctx, obj);
    return number > 0 ? number : -(page + 1);
}

// The intersection of two normalised boxes, or nothing if it has no area.
std::optional<FixedRect> intersect(const FixedRect& a, const FixedRect& b) {
    const FixedRect r{std::max(a.left, b.left), std::min(a.top, b.top), std::min(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
    if (r.left >= r.right || r.bottom >= r.top) return std::nullopt;
    return r;
}

}  // namespace

Status PdfDocument::checkPage(int page) {
    if (page >= 0 && page < pageCount_) return kOk;
    return fail(kErrorBadPage, "no page " + std::to_string(static_cast<long long>(page) + 1) + ": the document has " +
                                   std::to_string(pageCount_) + " pages");
}

// The page's object, as pdf_lookup_page_obj gives it. Call it in guarded():
// it may raise.
pdf_obj* PdfDocument::pageObject(int page) {
    if (pageTable_ == PageTable::kRead && (pdf_was_repaired(ctx_, doc_) != 0) != pageTableRepaired_)
        pageTable_ = PageTable::kUnread;  // the repair made new objects
    if (pageTable_ == PageTable::kUnread) readPageTable();
    if (pageTable_ == PageTable::kRead) return pageObjects_[page];
    return lookupPageObject(ctx_, doc_, page);
}

void PdfDocument::readPageTable() {
    pageTable_ = PageTable::kIrregular;  // unless every page is found
    pageTableRepaired_ = pdf_was_repaired(ctx_, doc_) != 0;
    if (!pageObjects_)
        pageObjects_ = static_cast<pdf_obj**>(fz_malloc(ctx_, sizeof(pdf_obj*) * static_cast<std::size_t>(pageCount_)));
    if (listPageObjects(ctx_, doc_, pageCount_, pageObjects_)) pageTable_ = PageTable::kRead;
    // A repair on the way replaced what the search had seen: search again
    // next time.
    if ((pdf_was_repaired(ctx_, doc_) != 0) != pageTableRepaired_) pageTable_ = PageTable::kUnread;
}

Status PdfDocument::readBoxes(int page, FixedRect* media, FixedRect* crop) {
    if (Status s = checkPage(page); s != kOk) return s;
    PointBox mediaPoints = kLetter, cropPoints{};
    BoxRead mediaRead = BoxRead::kNone;
    bool hasCrop = false;
    int key = 0;
    const bool read = underMupdf([&] {
        pdf_obj* obj = pageObject(page);
        key = pageKey(ctx_, obj, page);
        mediaRead = readBoxArray(ctx_, pdf_dict_get_inheritable(ctx_, obj, PDF_NAME(MediaBox)), mediaPoints);
        if (crop)
            hasCrop = readBoxArray(ctx_, pdf_dict_get_inheritable(ctx_, obj, PDF_NAME(CropBox)), cropPoints) ==
                      BoxRead::kBox;
    });
    if (!read)
        return fail(kErrorDocument,
                    "cannot read the boxes of page " + std::to_string(page + 1) + ": " + mupdfMessage());
    // Other readers take such a media box as the file has it, and show
    // nothing of the page: there is nothing to crop, and any crop box
    // written would read back as another.
    if (mediaRead == BoxRead::kEmpty)
        return fail(kErrorDocument, "page " + std::to_string(page + 1) + " has a media box of no area, " +
                                        boxText(mediaPoints) + ": no reader shows anything of it");
    if (mediaRead == BoxRead::kNone) mediaPoints = kLetter;

    FixedRect mediaFixed{};
    if (!toFixed(mediaPoints, mediaFixed))
        return fail(kErrorOutOfRange, "the media box of page " + std::to_string(page + 1) + " is too large");
    if (media) *media = mediaFixed;
    if (!crop) return kOk;

    if (const auto set = cropBoxes_.find(key); set != cropBoxes_.end()) {
        *crop = intersect(set->second.box, mediaFixed).value_or(mediaFixed);
        return kOk;
    }
    if (hasCrop) {
        cropPoints = {std::max(cropPoints.left, mediaPoints.left), std::max(cropPoints.bottom, mediaPoints.bottom),
                      std::min(cropPoints.right, mediaPoints.right), std::min(cropPoints.top, mediaPoints.top)};
        hasCrop = cropPoints.left < cropPoints.right && cropPoints.bottom < cropPoints.top;
    }
    if (!hasCrop) {
        *crop = mediaFixed;
        return kOk;
    }
    // Inside the media box, so within range; rounding cannot leave it empty
    // unless the overlap is under a Fixed unit.
    FixedRect cropFixed{};
    toFixed(cropPoints, cropFixed);
    *crop = intersect(cropFixed, mediaFixed).value_or(mediaFixed);
    return kOk;
}

Status PdfDocument::mediaBox(int page, FixedRect& box) { return readBoxes(page, &box, nullptr); }

Status PdfDocument::cropBox(int page, FixedRect& box) {
    FixedRect media{};
    return readBoxes(page, &media, &box);
}

Status PdfDocument::setCropBox(int page, const FixedRect& box) {
    if (Status s = checkPage(page); s != kOk) return s;
    const FixedRect r{std::min(box.left, box.right), std::max(box.top, box.bottom), std::max(box.left, box.right),
                      std::min(box.top, box.bottom)};
    if (r.left == r.right || r.bottom == r.top)
        return fail(kErrorDocument, "cannot set an empty crop box on page " + std::to_string(page + 1));
    // Setting the box a page was opened with is no change: nothing of the
    // page is kept, so that a save writes nothing for it (auto-crop sets the
    // media box before the box it found, which may be the one the page had).
    int key = 0;
    FixedRect openedShown{};
    if (underMupdf([&] { key = pageKey(ctx_, pageObject(page), page); })) {
        if (const auto set = cropBoxes_.find(key); set != cropBoxes_.end()) {
            if (set->second.openedShown == r) return restoreOpenedCropBox(page);
        } else if (cropBox(page, openedShown) == kOk && openedShown == r) {
            return kOk;
        }
    }
    // The document keeps these numbers as floats; save() writes the boxes
    // from cropBoxes_, as cropBox() reads them.
    pdf_obj* opened = nullptr;
    const bool written = underMupdf([&] {
        pdf_obj* obj = pageObject(page);
        key = pageKey(ctx_, obj, page);
        if (cropBoxes_.count(key) == 0) opened = pdf_keep_obj(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(CropBox)));
        pdf_obj* array = pdf_new_array(ctx_, doc_, 4);
        pdf_dict_put_drop(ctx_, obj, PDF_NAME(CropBox), array);
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.left));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.bottom));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.right));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.top));
    });
    if (!written) {
        // The object may have its new /CropBox already: give it back the one it had.
        if (cropBoxes_.count(key) == 0) restoreCropBoxOf(page, opened);
        pdf_drop_obj(ctx_, opened);
        return fail(kErrorDocument,
                    "cannot set the crop box of page " + std::to_string(page + 1) + ": " + mupdfMessage());
    }
    if (const auto set = cropBoxes_.find(key); set != cropBoxes_.end())
        set->second = {page, r, set->second.opened, set->second.openedShown};
    else
        cropBoxes_[key] = {page, r, opened, openedShown};
    return kOk;
}

bool PdfDocument::cropBoxChanged(int page) {
    if (checkPage(page) != kOk || cropBoxes_.empty()) return false;
    int key = 0;
    // A page that cannot be found again counts as changed: nothing is undone wrongly.
    if (!underMupdf([&] { key = pageKey(ctx_, pageObject(page), page); })) return true;
    return cropBoxes_.count(key) > 0;
}

Status PdfDocument::restoreOpenedCropBox(int page) {
    if (Status s = checkPage(page); s != kOk) return s;
    int key = 0;
    if (!underMupdf([&] { key = pageKey(ctx_, pageObject(page), page); }))
        return fail(kErrorDocument, "cannot find page " + std::to_string(page + 1) + ": " + mupdfMessage());
    const auto set = cropBoxes_.find(key);
    if (set == cropBoxes_.end()) return kOk;
    if (!restoreCropBoxOf(page, set->second.opened))
        return fail(kErrorDocument,
                    "cannot give page " + std::to_string(page + 1) + " its crop box back: " + mupdfMessage());
    pdf_drop_obj(ctx_, set->second.opened);
    cropBoxes_.erase(set);
    return kOk;
}

bool PdfDocument::restoreCropBoxOf(int page, pdf_obj* opened) {
    return underMupdf([&] {
        pdf_obj* obj = pageObject(page);
        if (opened != nullptr)
            pdf_dict_put(ctx_, obj, PDF_NAME(CropBox), opened);
        else
            pdf_dict_del(ctx_, obj, PDF_NAME(CropBox));
    });
}

}  // namespace vorn::pdf
