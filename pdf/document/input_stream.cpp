// The stream MuPDF reads a file through: pread from the file's descriptor.
#include "pdf/document/input_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {
namespace {

// MuPDF calls this once the buffer is used up. stm->pos is the file offset just past the buffered
// bytes, so it is where the next pread starts.
int readInput(fz_context* ctx, fz_stream* stm, std::size_t) {
    auto* state = static_cast<InputState*>(stm->state);
    if (stm->pos >= state->size) return EOF;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(state->size - stm->pos, sizeof state->buffer));
    ssize_t n;
    do n = ::pread(state->fd, state->buffer, want, stm->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the file: %s", std::strerror(errno));
    if (n == 0) return EOF;
    stm->rp = state->buffer;
    stm->wp = state->buffer + n;
    stm->pos += n;
    return *stm->rp++;
}

void seekInput(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
    auto* state = static_cast<InputState*>(stm->state);
    // The reader's position lies before pos by the bytes still unread: with pos 16384 and 100
    // bytes left in the buffer, here is 16284.
    const std::int64_t here = stm->pos - (stm->wp - stm->rp);
    const std::int64_t to = whence == SEEK_END ? state->size + offset : whence == SEEK_CUR ? here + offset : offset;
    if (to < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek to %" PRId64, to);
    stm->pos = to;
    // An empty buffer makes the next read go through readInput at the new position instead of
    // serving old bytes.
    stm->rp = state->buffer;
    stm->wp = state->buffer;
}

// The state belongs to the caller, so dropping the stream frees nothing.
void keepInput(fz_context*, void*) {}

}  // namespace

pdf_document* openInputDocument(fz_context* ctx, InputState* input) {
    fz_stream* stream = fz_new_stream(ctx, input, readInput, keepInput);
    stream->seek = seekInput;
    pdf_document* volatile doc = nullptr;
    fz_try(ctx) doc = pdf_open_document_with_stream(ctx, stream);
    // The document holds its own reference to the stream, so this one goes on success and failure
    // alike.
    fz_always(ctx) fz_drop_stream(ctx, stream);
    fz_catch(ctx) fz_rethrow(ctx);
    return doc;
}

}  // namespace vorn::pdf
