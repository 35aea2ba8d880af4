// The input as a save reads it (the document borrowed, or the file opened
// again apart from it), and what a save reads of a file.
#include "pdf/save/reopened_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pdf/document/mupdf_frame.h"
#include "pdf/document/page_tree.h"

namespace vorn::pdf {

void seekPages(fz_context* ctx, pdf_document* doc, const std::vector<int>& pages, FoundPages& found) {
    found.sought = pages;
    std::sort(found.sought.begin(), found.sought.end());
    found.sought.erase(std::unique(found.sought.begin(), found.sought.end()), found.sought.end());
    found.found.assign(found.sought.size(), nullptr);
    findPageObjects(ctx, doc, found.sought.data(), static_cast<int>(found.sought.size()), found.found.data());
}

pdf_obj* foundPage(fz_context* ctx, pdf_document* doc, const FoundPages& found, int page) {
    const auto at = std::lower_bound(found.sought.begin(), found.sought.end(), page);
    if (at != found.sought.end() && *at == page) {
        if (pdf_obj* obj = found.found[static_cast<std::size_t>(at - found.sought.begin())]) return obj;
    }
    return lookupPageObject(ctx, doc, page);
}

bool reopenFile(MupdfFrame& mupdf, int fd, const std::string& password, ReopenedFile& file) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        mupdf.failed(std::strerror(errno));
        return false;
    }
    file.input.fd = fd;
    file.input.size = st.st_size;
    fz_context* ctx = mupdf.context();
    int granted = 1;
    const bool opened = mupdf.run([&] {
        file.doc = openInputDocument(ctx, &file.input);
        if (file.doc->crypt) granted = pdf_authenticate_password(ctx, file.doc, password.c_str());
    });
    if (opened && granted == 0) mupdf.failed("the password does not open it");
    return opened && granted != 0;
}

void borrowDocument(pdf_document* doc, ReopenedFile& file) {
    file.doc = doc;
    file.borrowed = true;
}

void closeReopened(fz_context* ctx, ReopenedFile& file) {
    if (!file.borrowed) pdf_drop_document(ctx, file.doc);
    file.borrowed = false;
    file.doc = nullptr;
    file.pages = {};
}

pdf_xref_entry xrefEntry(fz_context* ctx, pdf_document* doc, int num) {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc)) return {};
    // The newest section that lists it, as MuPDF looks it up, from the
    // file's first: the sections above are the document's changes. (Asking
    // MuPDF from the file's section on would leave its lookup of the
    // number starting there from then on, past the changed object.)
    for (int j = doc->num_incremental_sections; j < doc->num_xref_sections; ++j)
        for (const pdf_xref_subsec* sub = doc->xref_sections[j].subsec; sub; sub = sub->next)
            if (num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type)
                return sub->table[num - sub->start];
    return {};
}

int holderOf(fz_context* ctx, pdf_obj* page) {
    return pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : pdf_obj_parent_num(ctx, page);
}

std::string objectName(std::int64_t num, std::int64_t gen) {
    return std::to_string(num) + " " + std::to_string(gen) + " obj";
}

bool readBytes(int fd, std::int64_t at, std::size_t size, std::string& out) {
    out.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd, out.data() + got, size - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

}  // namespace vorn::pdf
