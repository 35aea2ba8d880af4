// The writer of a document's file. It writes the input's bytes (or, for an
// input MuPDF had to repair, MuPDF's full rewrite of it) followed by an
// update with the changed page objects copied from their own bytes,
// /CropBox set and nothing else changed, to a new file beside the target;
// then reads that file back and checks it. What it returns is ready to be
// put in the target's place; putting it there is the document's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/viewer_terms.h"
#include "pdf/save/new_files.h"

struct pdf_document;

namespace vorn::pdf {

class MupdfFrame;

// How the file was written.
enum class SaveMethod {
    kIncremental,  // the input's bytes followed by an update
    kFullRewrite,  // a new file: the input had been repaired on opening
};

// What a save writes from: the file a document was opened from, and what
// MuPDF made of it, changes included.
struct SaveInput {
    MupdfFrame* mupdf = nullptr;  // the document's context, and the frame its calls are made in
    pdf_document* doc = nullptr;  // the document, with the crop boxes set since opening
    int fd = -1;                  // the file, kept open since opening (not owned)
    std::int64_t size = 0;        // its size then
    std::string password;         // as given to open it; opens the file written too
    mode_t mode = 0644;           // its mode
    int pageCount = 0;
};

// Pages as a document shows them.
class ShownPages {
public:
    virtual ~ShownPages() = default;
    virtual int pageCount() const = 0;
    // The page's boxes as the document gives them (its mediaBox and
    // cropBox: the crop box clipped to the media box); either may be null.
    virtual Status boxes(int page, FixedRect* media, FixedRect* crop) = 0;
};

// The document a save writes, as the writer asks it.
class SavedDocument : public ShownPages {
public:
    // Called once MuPDF has written the document again: its objects may
    // have moved.
    virtual void rewritten() = 0;
    // The file on fd opened as a document like this one (its password);
    // null, with why in message, if it cannot be.
    virtual std::unique_ptr<ShownPages> openWritten(int fd, std::string& message) = 0;
};

// A page whose crop box was set, and the box as set.
struct CropChange {
    int page = 0;
    FixedRect box{};
};

// A file written and checked, beside its place, not yet in it.
struct CheckedFile {
    NewFile file;
    std::string name;  // what messages call it: its temporary name, or "the new file"
    SaveMethod method = SaveMethod::kIncremental;
};

// Writes input, with the crop boxes of changes (one for each page object
// whose box was set) as document shows them, to a new file beside
// targetPath, with the mode it is to have there: the mode of the file it
// replaces, else the input's less the umask. Read back and checked, then
// flushed, it is in `written`. On failure nothing is left of it: the
// status is kErrorDamaged where the input is the cause (its page objects
// cannot be copied, or its full rewrite does not read back as meant), with
// a message that does not name the target, else kErrorDocument, with a
// message "cannot save TARGET: ...".
Status writeCheckedFile(const SaveInput& input, SavedDocument& document, const std::vector<CropChange>& changes,
                        const std::string& targetPath, CheckedFile& written, std::string& message);

}  // namespace vorn::pdf
