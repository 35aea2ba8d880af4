// A repair MuPDF would make in the middle of a run, made when the file is
// opened instead. MuPDF rebuilds a file's cross-reference the first time
// it finds an object other than where the file says (another object, or no
// object header at all), and the rebuilt file may hold other pages (a page
// object defined twice, say): a run that met the repair while measuring
// would show one page's boxes from the file as written and the next from
// the file as rebuilt. With the repair made up front, every page the run
// serves, every worker's measure and the save see the same document.
#pragma once

#include <cstdint>

struct fz_context;
struct pdf_document;

namespace vorn::pdf {

// Looks for each object the file's cross-reference lists in use where it
// lists it (reading the file open on fd, of this size: the header
// "NUM GEN obj" alone); each one not found so is loaded through MuPDF, which
// then repairs the file if it has to. Nothing is done once the file has
// been repaired. May raise MuPDF errors other than a failed load.
void repairWhereMupdfWould(fz_context* ctx, pdf_document* doc, int fd, std::int64_t size);

}  // namespace vorn::pdf
