// The check of a file just written: opened again and read back, object by
// object and page by page.
#include "pdf/save/written_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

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

// The dictionary's /CropBox is the box written, read as floats: within
// what a float holds of the numbers written. May raise.
bool cropBoxIs(fz_context* ctx, pdf_obj* dict, const FixedRect& written) {
    pdf_obj* box = pdf_dict_get(ctx, dict, PDF_NAME(CropBox));
    if (pdf_array_len(ctx, box) != 4) return false;
    const Fixed meant[4] = {written.left, written.bottom, written.right, written.top};
    for (int k = 0; k < 4; ++k) {
        pdf_obj* v = pdf_array_get(ctx, box, k);
        const double value = pointsFromFixed(meant[k]);
        if (!pdf_is_number(ctx, v) || std::fabs(pdf_to_real(ctx, v) - value) > 1.0 / 65536 + std::fabs(value) * 1e-7)
            return false;
    }
    return true;
}

// --- The check in proportion to the update ---------------------------------

// The dictionaries of the input whose crop boxes an object written sets,
// with the boxes set.
struct SetCrop {
    pdf_obj* dict;  // in the input as its file has it (borrowed)
    const FixedRect* box;
};

// `written` (read back, direct) is `theirs` (the input's) but for the crop
// boxes of the dictionaries in crops. May raise.
bool sameButCrops(fz_context* ctx, pdf_obj* theirs, pdf_obj* written, const std::vector<SetCrop>& crops,
                  int depth) {
    if (depth > kMaxDepth) return false;
    if (pdf_is_indirect(ctx, theirs) || pdf_is_indirect(ctx, written)) return pdf_objcmp(ctx, theirs, written) == 0;
    const SetCrop* set = nullptr;
    for (const SetCrop& crop : crops)
        if (crop.dict == theirs) set = &crop;
    if (pdf_is_dict(ctx, theirs)) {
        if (!pdf_is_dict(ctx, written)) return false;
        int keys = 0, keysThere = 0;
        const int n = pdf_dict_len(ctx, theirs);
        for (int k = 0; k < n; ++k) {
            pdf_obj* key = pdf_dict_get_key(ctx, theirs, k);
            if (set && pdf_name_eq(ctx, key, PDF_NAME(CropBox))) continue;
            ++keys;
            pdf_obj* there = pdf_dict_get(ctx, written, key);
            // (null is a null pointer: a key gone is found by the count.)
            if (!sameButCrops(ctx, pdf_dict_get_val(ctx, theirs, k), there, crops, depth + 1)) return false;
        }
        const int m = pdf_dict_len(ctx, written);
        for (int k = 0; k < m; ++k)
            if (!set || !pdf_name_eq(ctx, pdf_dict_get_key(ctx, written, k), PDF_NAME(CropBox))) ++keysThere;
        return keys == keysThere && (!set || cropBoxIs(ctx, written, *set->box));
    }
    if (set) return false;
    if (pdf_is_array(ctx, theirs)) {
        const int n = pdf_array_len(ctx, theirs);
        if (!pdf_is_array(ctx, written) || pdf_array_len(ctx, written) != n) return false;
        for (int k = 0; k < n; ++k)
            if (!sameButCrops(ctx, pdf_array_get(ctx, theirs, k), pdf_array_get(ctx, written, k), crops, depth + 1))
                return false;
        return true;
    }
    return pdf_objcmp(ctx, theirs, written) == 0;
}

// The object written, its text read back by MuPDF as a reader reads it
// from the file, is the input's but for the crop boxes set. May raise.
bool objectReadsAsMeant(fz_context* ctx, pdf_document* input, const Rewrite& rewrite, const char* text,
                        std::size_t size, const std::vector<SetCrop>& crops) {
    fz_stream* stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(text), size);
    pdf_obj* volatile written = nullptr;
    pdf_obj* volatile theirs = nullptr;
    volatile bool same = false;
    fz_try(ctx) {
        int num = 0, gen = 0, repair = 0;
        std::int64_t streamAt = 0;
        written = pdf_parse_ind_obj(ctx, input, stream, &num, &gen, &streamAt, &repair);
        if (num == rewrite.num && gen == rewrite.gen && streamAt == 0 && !repair) {
            // Its strings as the file has them: encrypted with its own key.
            if (input->crypt) pdf_crypt_obj(ctx, input->crypt, written, num, gen);
            theirs = pdf_load_object(ctx, input, rewrite.num);
            same = sameButCrops(ctx, theirs, written, crops, 0);
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, theirs);
        pdf_drop_obj(ctx, written);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return same;
}

// Reads [at, at + size) of fd in whole, or false with why.
bool readWhole(int fd, std::int64_t at, std::size_t size, std::string& bytes, std::string& why) {
    if (!readBytes(fd, at, size, bytes)) {
        why = "cannot read it: " + std::string(std::strerror(errno));
        return false;
    }
    if (bytes.size() != size) why = "it is shorter than written";
    return bytes.size() == size;
}

// The file is the input's bytes, then the update's.
bool bytesAsWritten(int fd, const WrittenUpdate& update, std::string& back, std::string& why) {
    struct stat st {};
    const std::int64_t end = update.base->end;
    if (::fstat(fd, &st) != 0) {
        why = "cannot read it: " + std::string(std::strerror(errno));
        return false;
    }
    if (st.st_size != end + static_cast<std::int64_t>(update.bytes->size())) {
        why = "it is not as long as written";
        return false;
    }
    std::string ours, theirs;
    constexpr std::int64_t kChunk = 1 << 20;
    for (std::int64_t at = 0; at < end; at += kChunk) {
        const auto size = static_cast<std::size_t>(std::min(kChunk, end - at));
        if (!readWhole(fd, at, size, ours, why) || !readWhole(update.inputFd, at, size, theirs, why)) return false;
        if (ours != theirs) {
            why = "the input's bytes in it are not the input's";
            return false;
        }
    }
    if (!readWhole(fd, end, update.bytes->size(), back, why)) return false;
    if (back != *update.bytes) why = "its update is not the one written";
    return why.empty();
}

// The update's cross-reference section lists what was meant: the objects
// written where they were written, the entries listed again as the input
// has them (an entry left out reads as the input has it too), for a stream
// the stream itself, nothing else; and the input's trailer.
bool sectionAsMeant(const WrittenUpdate& update, const std::string& back, const std::vector<Rewrite>& rewrites,
                    const std::vector<KeptEntry>& kept, std::string& why) {
    const UpdateBase& base = *update.base;
    UpdateSection section;
    if (!readUpdateSection(back, base.end, section, why)) return false;
    if (section.form != base.form || section.previous != base.previous || section.trailer != base.trailer ||
        section.size < base.size) {
        why = "its trailer is not the input's";
        return false;
    }
    std::map<std::int64_t, KeptEntry> meant;
    for (const KeptEntry& entry : kept) meant[entry.num] = entry;
    for (const Rewrite& rewrite : rewrites) meant[rewrite.num] = {rewrite.num, 'n', rewrite.offset, rewrite.gen};
    if (section.form == XrefForm::kStream) meant[section.size - 1] = {section.size - 1, 'n', section.at, 0};
    std::set<std::int64_t> listed;
    for (const KeptEntry& entry : section.entries) {
        const auto it = meant.find(entry.num);
        if (entry.num >= section.size || it == meant.end() || !listed.insert(entry.num).second ||
            it->second.type != entry.type || it->second.field2 != entry.field2 || it->second.field3 != entry.field3) {
            why = "the entry of object " + std::to_string(entry.num) + " is not the one meant";
            return false;
        }
    }
    for (const Rewrite& rewrite : rewrites)
        if (!listed.count(rewrite.num)) {
            why = objectName(rewrite.num, rewrite.gen) + " is not listed";
            return false;
        }
    return true;
}

// The input read again is read without repairs, with as many pages; each
// object written reads back as the input's but for the crop boxes set.
bool objectsAsMeant(MupdfFrame& mupdf, const WrittenUpdate& update, int pageCount, const std::string& back,
                    const std::vector<PageChange>& changes, const std::vector<Rewrite>& rewrites,
                    std::string& why) {
    fz_context* ctx = mupdf.context();
    pdf_document* input = update.input->doc;
    std::vector<SetCrop> crops;
    for (const Rewrite& rewrite : rewrites) {
        const std::string meant = objectText({rewrite.num, rewrite.gen, rewrite.written});
        const std::int64_t at = rewrite.offset - update.base->end;
        if (at < 0 || back.compare(static_cast<std::size_t>(at), meant.size(), meant) != 0) {
            why = objectName(rewrite.num, rewrite.gen) + " is not where it was written";
            return false;
        }
        crops.clear();
        for (std::size_t index : rewrite.changes) crops.push_back({changes[index].dict, &changes[index].box});
        bool same = false;
        const char* text = back.data() + at;
        if (!mupdf.run([&] { same = objectReadsAsMeant(ctx, input, rewrite, text, meant.size(), crops); }) || !same) {
            why = objectName(rewrite.num, rewrite.gen) + " does not read back as the input's with its crop boxes set";
            return false;
        }
    }
    int pages = 0;
    bool repaired = true;
    if (!mupdf.run([&] {
            pages = pdf_count_pages(ctx, input);
            repaired = pdf_was_repaired(ctx, input);
        }) ||
        repaired || pages != pageCount) {
        why = "the input does not read as it did";
        return false;
    }
    return true;
}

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
        cropRead = cropBoxIs(ctx, dict, change.box);
    });
    if (!compared) {
        problem = "cannot read " + page + " in it: " + mupdf.message();
    } else if (holder != change.holder) {
        problem = page + " is not the object written";
    } else if (differing >= 0 || keys != keysThere) {
        const char* key = differing >= 0 ? pdf_to_name(ctx, differingKey) : "";
        problem = page + (differing >= 0 ? " has another /" + std::string(key) : std::string(" has other keys"));
    } else if (!cropRead) {
        problem = page + " does not have the crop box written";
    }
    return problem.empty();
}

// The file opened again by MuPDF, as a reader opens it, and read back
// object by object and page by page.
bool readBackInFull(MupdfFrame& mupdf, const std::string& password, int pageCount, int fd,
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

}  // namespace

bool checkWritten(MupdfFrame& mupdf, const std::string& password, int pageCount, int fd,
                  const std::vector<PageChange>& changes, const std::vector<Rewrite>& rewrites,
                  const std::vector<KeptEntry>& kept, const WrittenUpdate* update, std::string& problem) {
    std::string why, back;
    if (update && bytesAsWritten(fd, *update, back, why) && sectionAsMeant(*update, back, rewrites, kept, why) &&
        objectsAsMeant(mupdf, *update, pageCount, back, changes, rewrites, why))
        return true;
    // Read back in full, for what a reader finds wrong; what it may not
    // see is still wrong.
    const bool read = readBackInFull(mupdf, password, pageCount, fd, changes, rewrites, kept, problem);
    if (read && update) problem = why;
    return read && !update;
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
