// A PDF file read by MuPDF through a stream of our own: pread from a
// descriptor kept open, so that what is read is the file opened, whatever
// its path names by then, and no more of it than it held then (or than
// an earlier revision of it holds). The stream's state is ours, not MuPDF's, so that
// a stream MuPDF fails to make leaves nothing of it to close.
#pragma once

#include <cstdint>

struct fz_context;
struct pdf_document;

namespace vorn::pdf {

struct InputState {
    int fd = -1;            // not owned
    std::int64_t size = 0;  // the file's size when opened: nothing past it is read
    unsigned char buffer[16384];
};

// MuPDF's document of the file input reads; input must outlive it. May
// raise.
pdf_document* openInputDocument(fz_context* ctx, InputState* input);

}  // namespace vorn::pdf
