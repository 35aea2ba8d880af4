// An allocator for MuPDF contexts that fails past a limit, so that a
// process measuring pages for another (pdf/workers/box_workers.h) fails a page that
// would take too much memory instead of taking it from the machine: MuPDF
// first empties its store, then raises its out-of-memory error.
#pragma once

#include <cstddef>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn::pdf {

// The allocator, counting for the whole process: every context made with it
// shares one count and one limit, the latest given (0: none). Never null.
const fz_alloc_context* limitedAllocator(std::size_t limit);

// The same allocator, its limit left as it is: a document's context counts
// what it holds, so that a worker forked from its process can limit what it
// adds (pdf/workers/box_workers.h).
const fz_alloc_context* countingAllocator();

// The bytes the allocator's contexts hold now.
std::size_t limitedBytesInUse();

}  // namespace vorn::pdf
