// A PDF file as a viewer document, read with MuPDF.
//
// Boxes are read with inherited page attributes; setCropBox sets the
// page's own /CropBox, and save() has the file written again by the writer
// (pdf/save/document_writer.h): the input's bytes followed by an update with
// the changed page objects written again from their own bytes with only
// /CropBox set (a full rewrite by MuPDF comes first when the input had to be
// repaired), read back and checked; then save() puts it in place.
//
// Its units: opening.cpp (the input, its lock, password and MuPDF's
// document of it, repaired up front where it must be, early_repair.h; its
// bytes kept, kept_input.h), boxes.cpp (the page index, boxes and crop edits),
// ink_measures.cpp (the ink box, and measures made elsewhere),
// document_save.cpp (the writer's file put in place).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "pdf/base/viewer_terms.h"
#include "pdf/document/input_stream.h"
#include "pdf/document/kept_input.h"
#include "pdf/document/mupdf_frame.h"
#include "pdf/save/document_writer.h"
#include "pdf/workers/ink_source.h"

struct fz_context;
struct pdf_document;
struct pdf_obj;

namespace vorn::pdf {

class PdfDocument;
struct GlyphBoxCache;

// Why a file could not be opened.
enum class OpenFailure {
    kNone,
    kUnreadable,     // missing, unreadable or not a regular file
    kNotPdf,         // no PDF header
    kDamaged,        // damaged beyond repair
    kNeedsPassword,  // encrypted and no password given
    kWrongPassword,  // the given password is neither the user nor the owner password
    kLocked,         // another process holds the lock on the file (InputLock::kNoWait)
};

// Whether open() locks the input (an advisory flock, exclusive), held until
// the document is closed and moved to the file a save puts in the input's
// place, so that two runs that change one file take turns.
enum class InputLock {
    kNone,
    kWait,    // wait for another process's lock to go
    kNoWait,  // fail at once with kLocked
};

// What a document reads: its input file itself, or a private copy of the
// file's bytes made when it is opened (kept_input.h). A document kept open
// long, as the browser viewer's, keeps them: what it shows, measures and
// saves is then the file it opened, whatever is done to the file meanwhile,
// and its input can be watched for changes (watchInput).
enum class InputBytes {
    kFile,
    kKept,
};

struct OpenError {
    OpenFailure failure = OpenFailure::kNone;
    std::string message;  // one line
};

// Whether the two paths name the same existing file, through symbolic
// links and hard links alike. False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

class PdfDocument final : public Document {
public:
    // Opens path; a password (user or owner) is tried when given. On failure
    // returns null and fills error. With a lock, the file is locked before
    // it is read; if another process replaced the file while this one
    // waited, the file now at path is opened instead.
    static std::unique_ptr<PdfDocument> open(const std::string& path, const std::optional<std::string>& password,
                                             OpenError& error, InputLock lock = InputLock::kNone,
                                             const ContextSettings& settings = {},
                                             InputBytes bytes = InputBytes::kFile);

    ~PdfDocument() override;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const override { return pageCount_; }
    Status mediaBox(int page, FixedRect& box) override;
    Status cropBox(int page, FixedRect& box) override;
    Status setCropBox(int page, const FixedRect& box) override;
    bool cropBoxChanged(int page) override;
    Status restoreOpenedCropBox(int page) override;
    Status contentsBoundingBox(int page, FixedRect& box) override;
    std::uint32_t permissions() const override { return permissions_; }
    std::string lastError() const override { return lastError_; }

    // Whether MuPDF had to rebuild the file's cross-reference table.
    bool wasRepaired() const;

    // Writes the document to targetPath through a new file beside it, read
    // back and checked, then put in its place in one step. The input file is
    // only read. kErrorDamaged when the input is the cause of a failure (its
    // page objects cannot be copied, or its full rewrite does not read back
    // as meant), with a message that does not name the target; else
    // kErrorDocument. On success *method (if given) tells how the file was
    // written.
    Status save(const std::string& targetPath, SaveMethod* method = nullptr);

    // Measures made elsewhere (pdf/workers/ink_source.h, pdf/workers/box_workers.h).
    // The measure contentsBoundingBox works from.
    InkMeasure measureInk(int page);
    // Where contentsBoundingBox looks for a page's measure first; null:
    // nowhere. Not owned; it must outlive its use here.
    void setInkSource(InkSource* source) { inkSource_ = source; }
    // The file this document reads (the same file, even if its path names
    // another by now; its kept bytes, if kept), opened again with the same
    // password, in a context of its own made with settings.
    std::unique_ptr<PdfDocument> openAgain(const ContextSettings& settings, OpenError& error) const;
    // A watch on whether the file `path` names holds the bytes this document
    // read: a document opened with InputBytes::kKept only (any other's watch
    // finds every file changed).
    FileWatch watchInput(const std::string& path) const;
    // The MuPDF context and file this document reads with, for what draws
    // its pages (pdf/picture/): used only on the thread that uses this
    // document, in underMupdf().
    struct Mupdf {
        fz_context* ctx;
        pdf_document* doc;
    };
    Mupdf mupdf() const { return {ctx_, doc_}; }
    // Runs body, which calls MuPDF in this document's context, under fz_try
    // (see MupdfFrame::run). Returns false if MuPDF raised an error, with
    // its message in mupdfMessage().
    template <class Body>
    bool underMupdf(Body&& body) {
        return mupdf_.run(std::forward<Body>(body));
    }
    std::string mupdfMessage() const { return mupdf_.message(); }

private:
    PdfDocument() = default;

    Status fail(Status status, std::string message);
    // Opening, in opening.cpp.
    bool readDocument(const std::string& path, const ContextSettings& settings, OpenError& error);
    bool authenticate(const std::string& path, const std::optional<std::string>& password, OpenError& error);
    // A repair MuPDF would make later, made now (early_repair.h).
    bool repairFirst(const std::string& path, OpenError& error);
    bool countPages(const std::string& path, OpenError& error);
    bool keepBytes(const std::string& path, OpenError& error);
    std::optional<std::string> givenPassword() const;
    bool replacesInput(const std::string& targetPath) const;
    // Pages and boxes, in boxes.cpp.
    Status checkPage(int page);
    pdf_obj* pageObject(int page);
    void readPageTable();
    Status readBoxes(int page, FixedRect* media, FixedRect* crop);
    // Puts the page object's /CropBox back as `opened` (none: removed).
    bool restoreCropBoxOf(int page, pdf_obj* opened);
    // Ink, in ink_measures.cpp.
    bool agrees(int page, const InkMeasure& measure);
    // What the writer asks of the document it writes, and of the file it
    // wrote; in document_save.cpp.
    class Saved;
    class Written;

    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
    MupdfFrame mupdf_;  // the calls made in ctx_ and their messages
    // The input, kept open (input_.fd is owned): MuPDF reads it through a
    // stream of our own, and save() copies its bytes. With its bytes kept,
    // input_.fd is their copy, and inputFile_ the input file itself (owned),
    // which holds the lock and was seen as keptLook_.
    InputState input_;
    int inputFile_ = -1;
    std::optional<FileLook> keptLook_;
    mode_t fileMode_ = 0644;
    std::string password_;  // as given to open(), to read back what save() wrote
    bool locked_ = false;   // the input file's descriptor holds the lock
    int savedLock_ = -1;    // the file last saved in the input's place, holding the lock
    int pageCount_ = 0;
    std::uint32_t permissions_ = 0xFFFFFFFFu;
    // Crop boxes set since opening, exactly as given: MuPDF keeps reals as
    // floats, which cannot hold every Fixed value. save() writes each
    // clipped to the media box, as cropBox() reads it.
    // Kept by page object (see pageKey), with the page last set through it.
    struct SetCropBox {
        int page;
        FixedRect box;
        pdf_obj* opened;  // the page object's own /CropBox as opened (kept), or none
        FixedRect openedShown;  // the crop box the page showed as opened
    };
    std::map<int, SetCropBox> cropBoxes_;
    // What pdf_lookup_page_obj gives for each page, found in one way down the
    // page tree for them all when first needed (each lookup goes down from
    // the root). Read again after a save or a repair; not used where that way
    // does not find every page (see pageObject).
    enum class PageTable : unsigned char { kUnread, kRead, kIrregular };
    PageTable pageTable_ = PageTable::kUnread;
    bool pageTableRepaired_ = false;   // whether MuPDF had repaired the file when it was read
    pdf_obj** pageObjects_ = nullptr;  // pageCount_ of them, from fz_malloc; the objects are not kept
    GlyphBoxCache* glyphs_ = nullptr;  // glyph boxes for every page's ink box
    InkSource* inkSource_ = nullptr;
    std::string lastError_;
};

}  // namespace vorn::pdf
