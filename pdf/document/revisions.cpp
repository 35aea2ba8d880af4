// PdfDocument's revisions: the ends of the file's updates found in its
// bytes, each start of the file that ends there opened as a document of
// its own.
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "pdf/document/pdf_document.h"

namespace vorn::pdf {
namespace {

constexpr std::string_view kEndMarker = "%%EOF";

// Where each end-of-file marker ends, with the end of line after it,
// before `size`.
std::vector<std::int64_t> markerEnds(int fd, std::int64_t size) {
    std::vector<std::int64_t> ends;
    std::vector<char> buffer(1 << 20);
    const std::size_t overlap = kEndMarker.size() + 1;  // a marker and its \r across two reads
    for (std::int64_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, buffer.size()));
        ssize_t n;
        do n = ::pread(fd, buffer.data(), want, at);
        while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
        for (std::size_t found = text.find(kEndMarker); found != std::string_view::npos;
             found = text.find(kEndMarker, found + 1)) {
            std::size_t end = found + kEndMarker.size();
            if (end < text.size() && text[end] == '\r') ++end;
            if (end < text.size() && text[end] == '\n') ++end;
            const std::int64_t place = at + static_cast<std::int64_t>(end);
            if (ends.empty() || ends.back() < place) ends.push_back(place);
        }
        if (at + n >= size) break;
        at += n - static_cast<std::int64_t>(std::min<std::size_t>(overlap, static_cast<std::size_t>(n) - 1));
    }
    return ends;
}

// Only white space from `from` to `size`.
bool blankTo(int fd, std::int64_t from, std::int64_t size) {
    char tail[64];
    if (size - from > static_cast<std::int64_t>(sizeof tail)) return false;
    const ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(size - from), from);
    if (n != size - from) return false;
    for (ssize_t k = 0; k < n; ++k)
        if (tail[k] != ' ' && tail[k] != '\r' && tail[k] != '\n' && tail[k] != '\t' && tail[k] != '\0') return false;
    return true;
}

}  // namespace

std::vector<std::int64_t> PdfDocument::revisions() const {
    std::vector<std::int64_t> found;
    for (const std::int64_t end : markerEnds(input_.fd, input_.size)) {
        if (end >= input_.size || blankTo(input_.fd, end, input_.size)) break;
        OpenError error;
        const std::unique_ptr<PdfDocument> revision = openRevision(end, error);
        if (revision && !revision->wasRepaired()) found.push_back(end);
    }
    found.push_back(input_.size);
    return found;
}

std::unique_ptr<PdfDocument> PdfDocument::openRevision(std::int64_t length, OpenError& error) const {
    return open("/proc/self/fd/" + std::to_string(input_.fd), givenPassword(), error, InputLock::kNone, {},
                InputBytes::kFile, length);
}

}  // namespace vorn::pdf
