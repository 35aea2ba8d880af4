// A PDF file as a viewer document, read and written with MuPDF.
//
// Boxes are read with inherited page attributes; setCropBox writes the
// page's own /CropBox, and save() writes the result as an incremental
// update of the input (a full rewrite when the input had to be repaired),
// so that everything but the crop boxes stays byte for byte as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/types.h>

#include "pdf/ink_source.h"
#include "viewer/document.h"

struct fz_context;
struct fz_stream;
struct pdf_document;
struct pdf_obj;

namespace viewer::pdf {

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
};

struct OpenError {
    OpenFailure failure = OpenFailure::kNone;
    std::string message;  // one line
};

// How save() wrote the file.
enum class SaveMethod {
    kIncremental,  // the input's bytes followed by an update
    kFullRewrite,  // a new file: the input had been repaired on opening
};

// Whether the two paths name the same existing file, through symbolic
// links and hard links alike. False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

Status renderPreview(PdfDocument& document, int page, const FixedRect& media, const FixedRect& crop,
                     const std::string& pngPath, std::string& message);

class PdfDocument final : public Document {
public:
    // Opens path; a password (user or owner) is tried when given. On failure
    // returns null and fills error.
    static std::unique_ptr<PdfDocument> open(const std::string& path, const std::optional<std::string>& password,
                                             OpenError& error, const ContextSettings& settings = {});

    ~PdfDocument() override;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const override { return pageCount_; }
    Status mediaBox(int page, FixedRect& box) override;
    Status cropBox(int page, FixedRect& box) override;
    Status setCropBox(int page, const FixedRect& box) override;
    Status contentsBoundingBox(int page, FixedRect& box) override;
    std::uint32_t permissions() const override { return permissions_; }
    std::string lastError() const override { return lastError_; }

    // Whether MuPDF had to rebuild the file's cross-reference table.
    bool wasRepaired() const;

    // Writes the document to targetPath through a temporary file beside it
    // that is renamed into place. The input file is only read. On success
    // *method (if given) tells how the file was written.
    Status save(const std::string& targetPath, SaveMethod* method = nullptr);

    // Measures made elsewhere (pdf/ink_source.h, pdf/box_workers.h).
    // The measure contentsBoundingBox works from.
    InkMeasure measureInk(int page);
    // Where contentsBoundingBox looks for a page's measure first; null:
    // nowhere. Not owned; it must outlive its use here.
    void setInkSource(InkSource* source) { inkSource_ = source; }
    // The file this document reads (the same file, even if its path names
    // another by now), opened again with the same password, in a context of
    // its own made with settings.
    std::unique_ptr<PdfDocument> openAgain(const ContextSettings& settings, OpenError& error) const;

private:
    PdfDocument() = default;
    friend Status renderPreview(PdfDocument&, int, const FixedRect&, const FixedRect&, const std::string&,
                                std::string&);

    // Runs body, which calls MuPDF, under fz_try. body must keep to C: no
    // object with a destructor, nothing that throws. Returns false if MuPDF
    // raised an error, with its message in mupdfMessage().
    template <class Body>
    bool guarded(Body&& body) {
        return guardedCall([](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); }, &body);
    }
    bool guardedCall(void (*call)(void*), void* closure);
    Status fail(Status status, std::string message);
    std::string mupdfMessage() const;
    Status checkPage(int page);
    pdf_obj* pageObject(int page);
    void readPageTable();
    Status readBoxes(int page, FixedRect* media, FixedRect* crop);
    bool agrees(int page, const InkMeasure& measure);
    bool copyInput(int fd);
    bool replaceTokens(int fd, std::int64_t from, const char* nonce, const std::vector<std::string>& numbers);
    static int readInput(fz_context* ctx, fz_stream* stm, std::size_t max);
    static void seekInput(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence);
    static void keepInput(fz_context* ctx, void* state);
    static void onWarning(void* user, const char* message);
    static void onError(void* user, const char* message);

    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
    // The input, kept open: MuPDF reads it through a stream of our own and
    // save() copies its bytes. The stream's state is ours, not MuPDF's, so
    // that a stream MuPDF fails to make leaves nothing of it to close.
    struct InputState {
        int fd = -1;
        std::int64_t size = 0;
        unsigned char buffer[16384];
    };
    InputState input_;
    mode_t fileMode_ = 0644;
    int pageCount_ = 0;
    std::uint32_t permissions_ = 0xFFFFFFFFu;
    // Crop boxes set since opening, exactly as given: MuPDF keeps reals as
    // floats, which cannot hold every Fixed value.
    // Kept by page object (see pageKey), with the page last set through it.
    struct SetCropBox {
        int page;
        FixedRect box;
    };
    std::map<int, SetCropBox> cropBoxes_;
    // What pdf_lookup_page_obj gives for each page, found in one walk of the
    // page tree when first needed (each lookup walks the tree from its root).
    // Read again after a save or a repair; not used for a tree that
    // pdf_lookup_page_obj might read otherwise (see pageObject).
    enum class PageTable : unsigned char { kUnread, kRead, kIrregular };
    PageTable pageTable_ = PageTable::kUnread;
    bool pageTableRepaired_ = false;   // whether MuPDF had repaired the file when it was read
    pdf_obj** pageObjects_ = nullptr;  // from fz_malloc; the objects are not kept
    int pageObjectsCapacity_ = 0;
    GlyphBoxCache* glyphs_ = nullptr;  // glyph boxes for every page's ink box
    InkSource* inkSource_ = nullptr;
    std::optional<std::string> password_;  // as given to open()
    std::string lastError_;
    char caught_[256] = "";    // message of the last MuPDF error caught
    int caughtCode_ = 0;       // and its code (FZ_ERROR_...)
    char reported_[256] = "";  // last warning or error MuPDF reported
};

}  // namespace viewer::pdf
