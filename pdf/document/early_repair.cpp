// The objects a file lists, looked for where it lists them, so that a
// repair MuPDF needs happens when the file is opened.
#include "pdf/document/early_repair.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {
namespace {

// How much is read at a time: a few dozen small objects' headers.
constexpr std::size_t kWindow = 4096;
// The longest header read as plain: "NUM GEN obj" with some space around.
constexpr std::size_t kLongestHeader = 64;

bool pdfSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool delimiter(char c) {
    return pdfSpace(c) || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' || c == '/' ||
           c == '{' || c == '}' || c == '%';
}

// Whether text starts with "NUM GEN obj" for this number, as plainly as a
// writer puts it (a comment or a sign in between is left to MuPDF to read).
bool headerOf(std::string_view text, int num) {
    std::size_t at = 0;
    while (at < text.size() && pdfSpace(text[at])) ++at;
    std::int64_t found = 0;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 10)
        found = found * 10 + (text[at++] - '0');
    if (at == digits || found != num || at >= text.size() || !pdfSpace(text[at])) return false;
    while (at < text.size() && pdfSpace(text[at])) ++at;
    const std::size_t gen = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - gen < 5) ++at;
    if (at == gen || at >= text.size() || !pdfSpace(text[at])) return false;
    while (at < text.size() && pdfSpace(text[at])) ++at;
    if (text.compare(at, 3, "obj") != 0) return false;
    return at + 3 == text.size() || delimiter(text[at + 3]);
}

// Each number in use and where the cross-reference puts it: the newest
// entry of each, section by section (a walk of every subsection once, where
// asking MuPDF for each entry walks them all for each number).
std::vector<std::pair<std::int64_t, int>> listedOffsets(fz_context* ctx, pdf_document* doc) {
    const int count = pdf_xref_len(ctx, doc);
    std::vector<bool> seen(static_cast<std::size_t>(std::max(count, 0)), false);
    std::vector<std::pair<std::int64_t, int>> listed;
    for (int j = doc->xref_base; j < doc->num_xref_sections; ++j) {
        for (const pdf_xref_subsec* sub = doc->xref_sections[j].subsec; sub; sub = sub->next) {
            for (int k = 0; k < sub->len; ++k) {
                const int num = sub->start + k;
                const pdf_xref_entry& entry = sub->table[k];
                if (num <= 0 || num >= count || !entry.type || seen[static_cast<std::size_t>(num)]) continue;
                seen[static_cast<std::size_t>(num)] = true;
                if (entry.type == 'n') listed.push_back({entry.ofs, num});
            }
        }
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

// Up to `size` bytes at `at`; fewer at the end of the file, none on a
// failure (MuPDF, reading the object, then says why).
std::size_t readAt(int fd, std::int64_t at, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(at) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Loads the object as a run would, and lets go of it: a failure to load it
// is the run's to meet, if it ever reads it.
void loadObject(fz_context* ctx, pdf_document* doc, int num) {
    pdf_obj* volatile obj = nullptr;
    fz_try(ctx) obj = pdf_load_object(ctx, doc, num);
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    }
}

}  // namespace

void repairWhereMupdfWould(fz_context* ctx, pdf_document* doc, int fd, std::int64_t size) {
    if (pdf_was_repaired(ctx, doc)) return;
    const std::vector<std::pair<std::int64_t, int>> listed = listedOffsets(ctx, doc);
    std::vector<char> window(kWindow);
    std::int64_t start = -1;
    std::size_t held = 0;
    for (const auto& [offset, num] : listed) {
        bool found = false;
        if (offset > 0 && offset < size) {
            if (start < 0 || offset < start || offset + static_cast<std::int64_t>(kLongestHeader) > start + static_cast<std::int64_t>(held)) {
                start = offset;
                held = readAt(fd, offset, window.data(), window.size());
            }
            const std::size_t from = static_cast<std::size_t>(offset - start);
            if (from < held)
                found = headerOf(std::string_view(window.data() + from, std::min(held - from, kLongestHeader)), num);
        }
        if (found) continue;
        loadObject(ctx, doc, num);
        if (pdf_was_repaired(ctx, doc)) return;
    }
}

}  // namespace vorn::pdf
