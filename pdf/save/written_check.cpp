// The check of a file just written: opened again and read back, object by
// object and page by page.
#include "pdf/save/written_check.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/mupdf_frame.h"
#include "pdf/document/page_tree.h"
#include "pdf/save/document_writer.h"
#include "pdf/save/reopened_file.h"

namespace vorn::pdf {
namespace {

// It reads without repairs, with as many pages.
bool readsWhole(MupdfFrame& mupdf, ReopenedFile& saved, int pageCount, std::string& problem) {
    fz_context* ctx = mupdf.context();
    int pages = 0;
    bool repaired = false;
    const bool counted = mupdf.run([&] {
        pages = pdf_count_pages(ctx, saved.doc);
        repaired = pdf_was_repaired(ctx, saved.doc);
    });
    if (!counted)
        problem = "it cannot be read: " + mupdf.message();
    else if (repaired)
        problem = "it reads only after repairs";
    else if (pages != pageCount)
        problem = "it has " + std::to_string(pages) + " pages, not " + std::to_string(pageCount);
    return problem.empty();
}

// Each object where it was written, as it was written.
bool objectsAsWritten(MupdfFrame& mupdf, ReopenedFile& saved, int fd, const std::vector<Rewrite>& rewrites,
                      std::string& problem) {
    fz_context* ctx = mupdf.context();
    for (const Rewrite& rewrite : rewrites) {
        const std::string name = objectName(rewrite.num, rewrite.gen);
        pdf_xref_entry entry{};
        if (!mupdf.run([&] { entry = xrefEntry(ctx, saved.doc, rewrite.num); })) {
            problem = "cannot find " + name + " in it: " + mupdf.message();
            return false;
        }
        const std::string meant = objectText({rewrite.num, rewrite.gen, rewrite.written});
        std::string read;
        if (entry.type != 'n' || entry.ofs != rewrite.offset || entry.gen != rewrite.gen)
            problem = name + " is not where it was written";
        else if (!readBytes(fd, rewrite.offset, meant.size(), read))
            problem = "cannot read it: " + std::string(std::strerror(errno));
        else if (read != meant)
            problem = name + " does not read back as written";
        if (!problem.empty()) return false;
    }
    return true;
}

// Each entry listed again as the input has it.
bool entriesAsKept(MupdfFrame& mupdf, ReopenedFile& saved, const std::vector<KeptEntry>& kept, std::string& problem) {
    fz_context* ctx = mupdf.context();
    for (const KeptEntry& meant : kept) {
        pdf_xref_entry entry{};
        if (!mupdf.run([&] { entry = xrefEntry(ctx, saved.doc, static_cast<int>(meant.num)); }))
            problem = "cannot find object " + std::to_string(meant.num) + " in it: " + mupdf.message();
        else if (entry.type != meant.type || entry.ofs != meant.field2 || entry.gen != meant.field3)
            problem = "the entry of object " + std::to_string(meant.num) + " is not the input's";
        if (!problem.empty()) return false;
    }
    return true;
}

// The page found in it as the input has it, but for its crop box, which
// is the one written.
bool pageAsWritten(MupdfFrame& mupdf, ReopenedFile& saved, const PageChange& change, std::string& problem) {
    fz_context* ctx = mupdf.context();
    const std::string page = "page " + std::to_string(change.page + 1);
    int holder = 0, keys = 0, keysThere = 0, differing = -1;
    pdf_obj* differingKey = nullptr;
    float crop[4] = {};
    bool cropRead = false;
    const bool compared = mupdf.run([&] {
        pdf_obj* obj = foundPage(ctx, saved.doc, saved.pages, change.page);
        holder = holderOf(ctx, obj);
        pdf_obj* dict = pdf_resolve_indirect(ctx, obj);
        const int n = pdf_dict_len(ctx, change.dict);
        for (int k = 0; k < n; ++k) {
            pdf_obj* key = pdf_dict_get_key(ctx, change.dict, k);
            if (pdf_name_eq(ctx, key, PDF_NAME(CropBox))) continue;
            ++keys;
            pdf_obj* there = pdf_dict_get(ctx, dict, key);
            // (null is a null pointer: a key gone is found by the count.)
            if (differing < 0 && pdf_objcmp(ctx, pdf_dict_get_val(ctx, change.dict, k), there)) {
                differing = k;
                differingKey = key;
            }
        }
        const int m = pdf_dict_len(ctx, dict);
        for (int k = 0; k < m; ++k)
            if (!pdf_name_eq(ctx, pdf_dict_get_key(ctx, dict, k), PDF_NAME(CropBox))) ++keysThere;
        pdf_obj* box = pdf_dict_get(ctx, dict, PDF_NAME(CropBox));
        cropRead = pdf_array_len(ctx, box) == 4;
        for (int k = 0; cropRead && k < 4; ++k) {
            pdf_obj* v = pdf_array_get(ctx, box, k);
            cropRead = pdf_is_number(ctx, v);
            crop[k] = pdf_to_real(ctx, v);
        }
    });
    if (!compared) {
        problem = "cannot read " + page + " in it: " + mupdf.message();
    } else if (holder != change.holder) {
        problem = page + " is not the object written";
    } else if (differing >= 0 || keys != keysThere) {
        const char* key = differing >= 0 ? pdf_to_name(ctx, differingKey) : "";
        problem = page + (differing >= 0 ? " has another /" + std::string(key) : std::string(" has other keys"));
    } else {
        // Read as floats: within what a float holds of the numbers written.
        const Fixed meant[4] = {change.box.left, change.box.bottom, change.box.right, change.box.top};
        for (int k = 0; cropRead && k < 4; ++k) {
            const double value = pointsFromFixed(meant[k]);
            cropRead = std::fabs(crop[k] - value) <= 1.0 / 65536 + std::fabs(value) * 1e-7;
        }
        if (!cropRead) problem = page + " does not have the crop box written";
    }
    return problem.empty();
}

}  // namespace

bool checkWritten(MupdfFrame& mupdf, const std::string& password, int pageCount, int fd,
                  const std::vector<PageChange>& changes, const std::vector<Rewrite>& rewrites,
                  const std::vector<KeptEntry>& kept, std::string& problem) {
    auto reopened = std::make_unique<ReopenedFile>();
    ReopenedFile& saved = *reopened;
    bool fine = reopenFile(mupdf, fd, password, saved);
    if (!fine) problem = "it cannot be read: " + mupdf.message();
    fine = fine && readsWhole(mupdf, saved, pageCount, problem) &&
           objectsAsWritten(mupdf, saved, fd, rewrites, problem) && entriesAsKept(mupdf, saved, kept, problem);
    if (fine) {
        std::vector<int> pages;
        for (const PageChange& change : changes) pages.push_back(change.page);
        seekPages(mupdf.context(), saved.doc, pages, saved.pages);
    }
    for (std::size_t i = 0; fine && i < changes.size(); ++i) fine = pageAsWritten(mupdf, saved, changes[i], problem);
    closeReopened(mupdf.context(), saved);
    return fine;
}

bool checkFullRewrite(fz_context* ctx, pdf_document* doc, SavedDocument& document, int fd, std::string& problem) {
    std::string why;
    const std::unique_ptr<ShownPages> written = document.openWritten(fd, why);
    if (!written) {
        problem = "it cannot be read: " + why;
        return false;
    }
    const int pageCount = document.pageCount();
    if (written->pageCount() != pageCount) {
        problem = "it has " + std::to_string(written->pageCount()) + " pages, not " + std::to_string(pageCount);
        return false;
    }
    // The pages to hold: those the page tree can give here. Others are
    // unreadable here too, and have nothing to hold them to.
    std::vector<int> pages;
    if (!servedPages(ctx, doc, pageCount, pages)) {
        problem = "its page tree cannot be checked against the document's";
        return false;
    }
    for (const int page : pages) {
        FixedRect media{}, crop{}, mediaThere{}, cropThere{};
        if (document.boxes(page, &media, &crop) != kOk) continue;
        if (written->boxes(page, &mediaThere, &cropThere) != kOk) {
            problem = "the boxes of page " + std::to_string(page + 1) + " cannot be read in it";
            return false;
        }
        if (!(media == mediaThere) || !(crop == cropThere)) {
            problem = "page " + std::to_string(page + 1) + " has other boxes in it";
            return false;
        }
    }
    return true;
}

}  // namespace vorn::pdf
