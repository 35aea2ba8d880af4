// The objects an update writes again: those that hold the pages whose crop
// boxes changed, found in the input as its file has it, copied from the
// bytes the input has them in and edited there: /CropBox set, every other
// byte as it was (for an object that was in an object stream, its strings
// encrypted with its own key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/base/viewer_terms.h"
#include "pdf/save/object_text.h"

struct pdf_document;
struct pdf_obj;

namespace vorn::pdf {

class MupdfFrame;
struct ReopenedFile;

// Why a save failed.
struct SaveProblem {
    std::string text;      // empty: none
    bool damaged = false;  // the input is the cause
};

// A page whose crop box the update sets.
struct PageChange {
    int page = 0;
    FixedRect box{};          // as the page shows it
    int holder = 0;           // the number of the object that holds the page's dictionary
    pdf_obj* dict = nullptr;  // that dictionary, in the input as its file has it (borrowed)
};

// An object the update writes again: its value as the input has it, with
// the crop boxes of the pages it holds set.
struct Rewrite {
    int num = 0, gen = 0;
    char type = 0;  // 'n': at ofs in the file; 'o': in the object stream numbered ofs
    std::int64_t ofs = 0;
    std::string text;                  // the bytes its value is in
    TextValue value;                   // the value, in text
    std::string written;               // the value to write
    std::int64_t offset = 0;           // where it was written
    std::vector<std::size_t> changes;  // the pages it holds, in the list of changes
};

// Fills each change's holder and dictionary, and lists the objects that
// hold the changed pages, in order of their place in the input (each object
// stream is read once): each page must be in the same object in doc (the
// document) as in the input as its file has it (the document itself, unless
// it was repaired), an object the input's file has.
bool findRewrites(MupdfFrame& mupdf, pdf_document* doc, ReopenedFile& input, std::vector<PageChange>& changes,
                  std::vector<Rewrite>& rewrites, SaveProblem& problem);

// Reads each rewrite's text from the input (inputFd, or the object stream
// it is in) and makes the value to write.
bool copyRewrites(MupdfFrame& mupdf, ReopenedFile& input, int inputFd, const std::vector<PageChange>& changes,
                  std::vector<Rewrite>& rewrites, SaveProblem& problem);

}  // namespace vorn::pdf
