// PdfDocument: a PDF file opened with MuPDF as a viewer document. It owns
// the MuPDF context and document, the input's descriptor and its lock, the
// crop boxes set since opening, and saving: the input's bytes (or MuPDF's
// rewrite of a repaired input) followed by an update with the changed page
// objects copied from their own bytes, /CropBox set and nothing else
// changed; written beside the target, read back and checked, then put in
// its place.
#include "pdf/document/pdf_document.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/save/file_update.h"
#include "pdf/document/page_loading.h"
#include "pdf/document/page_tree.h"
#include "pdf/ink/ink_device.h"
#include "pdf/workers/memory_limit.h"
#include "pdf/save/new_files.h"
#include "pdf/save/object_text.h"
#include "viewer/fixed.h"

namespace vorn::pdf {
namespace {

// A box in points, y up, normalised.
struct PointBox {
    double left, bottom, right, top;
};

constexpr PointBox kLetter{0, 0, 612, 792};  // what readers use for a page without a media box
// The widest run of numbers listed again in a save's update to join the
// subsections on either side: a few hundred bytes for each gap at most.
constexpr std::int64_t kWidestGapKept = 32;

std::string errnoText(int err) { return std::strerror(err); }

// MuPDF keeps a real number as a float, which cannot hold every Fixed
// value of a box (595.28 comes back as 595.280029...). The number as the
// file wrote it is, as a rule, the shortest decimal that gives that float:
// that decimal, read as a double, is the value.
double fileValue(float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) return std::strtod(text, nullptr);
    }
    return value;
}

// Reads a box array: four numbers, any corners. False when obj is no such
// array or the box has no area. May raise MuPDF errors.
bool readBoxArray(fz_context* ctx, pdf_obj* obj, PointBox& box) {
    if (!pdf_is_array(ctx, obj) || pdf_array_len(ctx, obj) < 4) return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        pdf_obj* item = pdf_array_get(ctx, obj, i);
        if (!pdf_is_number(ctx, item)) return false;
        v[i] = pdf_is_int(ctx, item) ? static_cast<double>(pdf_to_int64(ctx, item)) : fileValue(pdf_to_real(ctx, item));
    }
    box = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    return box.left < box.right && box.bottom < box.top;
}

// What the crop boxes set are kept under: the page object's number, so
// that pages which share one object (listed twice in the page tree) share
// one box; a direct page object by its page.
int pageKey(fz_context* ctx, pdf_obj* obj, int page) {
    const int number = pdf_to_num(ctx, obj);
    return number > 0 ? number : -(page + 1);
}

bool toFixed(const PointBox& p, FixedRect& box) {
    FixedRect r{};
    if (!fixedFromPoints(p.left, r.left) || !fixedFromPoints(p.top, r.top) || !fixedFromPoints(p.right, r.right) ||
        !fixedFromPoints(p.bottom, r.bottom))
        return false;
    box = r;
    return true;
}

// The intersection of two normalised boxes, or nothing if it has no area.
std::optional<FixedRect> intersect(const FixedRect& a, const FixedRect& b) {
    const FixedRect r{std::max(a.left, b.left), std::min(a.top, b.top), std::min(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
    if (r.left >= r.right || r.bottom >= r.top) return std::nullopt;
    return r;
}

bool writeAll(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// A MuPDF output that writes to a file descriptor. (For a full rewrite
// pdf_save_document would remove the temporary file and create another,
// losing its exclusive creation and its mode.)
struct FdOutput {
    int fd;
    std::int64_t position;
};

void fdWrite(fz_context* ctx, void* state, const void* data, size_t size) {
    auto* out = static_cast<FdOutput*>(state);
    if (!writeAll(out->fd, static_cast<const char*>(data), size, static_cast<off_t>(out->position)))
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write: %s", std::strerror(errno));
    out->position += static_cast<std::int64_t>(size);
}

void fdSeek(fz_context* ctx, void* state, std::int64_t offset, int whence) {
    auto* out = static_cast<FdOutput*>(state);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = out->position;
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(out->fd, &st) != 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
        base = st.st_size;
    }
    if (base + offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    out->position = base + offset;
}

std::int64_t fdTell(fz_context*, void* state) { return static_cast<FdOutput*>(state)->position; }

// Writes the document to target under MuPDF's error handling. May raise.
void writeDocument(fz_context* ctx, pdf_document* doc, FdOutput* target, const pdf_write_options* options) {
    fz_output* out = fz_new_output(ctx, 8192, target, fdWrite, nullptr, nullptr);
    out->seek = fdSeek;
    out->tell = fdTell;
    fz_try(ctx) {
        pdf_write_document(ctx, doc, out, options);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) fz_drop_output(ctx, out);
    fz_catch(ctx) fz_rethrow(ctx);
}

// What pageInkBox runs a page's contents through: the page's transform,
// which pdf_run_page_contents applies, times its inverse. May raise.
fz_matrix contentsTransform(fz_context* ctx, pdf_obj* page) {
    fz_rect media;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page, &media, &ctm);
    return fz_concat(ctm, fz_invert_matrix(ctm));
}

}  // namespace

// The input stream: pread from the document's descriptor.
int PdfDocument::readInput(fz_context* ctx, fz_stream* stm, std::size_t) {
    auto* state = static_cast<InputState*>(stm->state);
    ssize_t n;
    do n = ::pread(state->fd, state->buffer, sizeof state->buffer, stm->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the file: %s", std::strerror(errno));
    if (n == 0) return EOF;
    stm->rp = state->buffer;
    stm->wp = state->buffer + n;
    stm->pos += n;
    return *stm->rp++;
}

void PdfDocument::seekInput(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
    auto* state = static_cast<InputState*>(stm->state);
    const std::int64_t here = stm->pos - (stm->wp - stm->rp);
    const std::int64_t to = whence == SEEK_END ? state->size + offset : whence == SEEK_CUR ? here + offset : offset;
    if (to < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek to %" PRId64, to);
    stm->pos = to;
    stm->rp = state->buffer;
    stm->wp = state->buffer;
}

void PdfDocument::keepInput(fz_context*, void*) {}

bool PdfDocument::guardedCall(void (*call)(void*), void* closure) {
    volatile bool ok = true;
    fz_try(ctx_) call(closure);
    fz_catch(ctx_) {
        ok = false;
        caughtCode_ = fz_caught(ctx_);
        fz_strlcpy(caught_, fz_caught_message(ctx_), sizeof caught_);
    }
    return ok;
}

void PdfDocument::onWarning(void* user, const char* message) {
    fz_strlcpy(static_cast<PdfDocument*>(user)->reported_, message, sizeof reported_);
}

void PdfDocument::onError(void* user, const char* message) {
    fz_strlcpy(static_cast<PdfDocument*>(user)->reported_, message, sizeof reported_);
}

Status PdfDocument::fail(Status status, std::string message) {
    lastError_ = std::move(message);
    return status;
}

std::string PdfDocument::mupdfMessage() const {
    return caught_[0] ? caught_ : reported_[0] ? reported_ : "unknown MuPDF error";
}

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path, const std::optional<std::string>& password,
                                               OpenError& error, InputLock lock, const ContextSettings& settings) {
    error = {};
    auto failure = [&](OpenFailure kind, std::string message) {
        error.failure = kind;
        error.message = std::move(message);
        return nullptr;
    };

    int fd = -1;
    struct stat st {};
    bool locked = false;
    for (int attempt = 0;; ++attempt) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return failure(OpenFailure::kUnreadable, "cannot open " + path + ": " + errnoText(errno));
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = errno;
            ::close(fd);
            return failure(OpenFailure::kUnreadable, "cannot open " + path + ": " +
                                                         (S_ISDIR(st.st_mode) ? "is a directory"
                                                          : err               ? errnoText(err)
                                                                              : "not a regular file"));
        }
        if (lock == InputLock::kNone) break;
        int taken;
        do taken = ::flock(fd, LOCK_EX | (lock == InputLock::kNoWait ? LOCK_NB : 0));
        while (taken != 0 && errno == EINTR);
        if (taken != 0) {
            const int err = errno;
            // A file system without locks: nothing to take turns with.
            if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) break;
            ::close(fd);
            if (err == EWOULDBLOCK) return failure(OpenFailure::kLocked, path + " is locked by another process");
            return failure(OpenFailure::kUnreadable, "cannot lock " + path + ": " + errnoText(err));
        }
        // Replaced while this process waited: the file now there is the one.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            locked = true;
            break;
        }
        ::close(fd);
        if (attempt == 100)
            return failure(OpenFailure::kUnreadable, "cannot lock " + path + ": it keeps being replaced");
    }
    std::unique_ptr<PdfDocument> doc(new PdfDocument());
    doc->input_.fd = fd;
    doc->input_.size = st.st_size;
    doc->fileMode_ = st.st_mode & 07777;
    doc->locked_ = locked;
    if (password) doc->password_ = *password;

    // Readers accept the header anywhere in the first kilobyte.
    char head[1024];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) return failure(OpenFailure::kUnreadable, "cannot read " + path + ": " + errnoText(errno));
    if (std::string_view(head, static_cast<std::size_t>(got)).find("%PDF-") == std::string_view::npos)
        return failure(OpenFailure::kNotPdf, path + " is not a PDF file");

    doc->ctx_ = fz_new_context(settings.memoryLimit ? limitedAllocator(settings.memoryLimit) : nullptr, nullptr,
                               settings.storeBytes);
    if (!doc->ctx_) return failure(OpenFailure::kUnreadable, "cannot open " + path + ": out of memory");
    fz_context* ctx = doc->ctx_;
    fz_set_warning_callback(ctx, onWarning, doc.get());
    fz_set_error_callback(ctx, onError, doc.get());

    PdfDocument& d = *doc;
    bool opened = d.guarded([&] {
        fz_stream* stream = fz_new_stream(ctx, &d.input_, readInput, keepInput);
        stream->seek = seekInput;
        fz_try(ctx) d.doc_ = pdf_open_document_with_stream(ctx, stream);
        fz_always(ctx) fz_drop_stream(ctx, stream);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    if (!opened) return failure(OpenFailure::kDamaged, path + " is damaged beyond repair: " + d.mupdfMessage());

    if (d.doc_->crypt) {
        const bool given = password && !password->empty();
        int granted = 0;
        if (!d.guarded([&] { granted = pdf_authenticate_password(ctx, d.doc_, given ? password->c_str() : ""); }))
            return failure(OpenFailure::kDamaged, path + " is damaged beyond repair: " + d.mupdfMessage());
        if (granted == 0)
            return given ? failure(OpenFailure::kWrongPassword, "wrong password for " + path)
                         : failure(OpenFailure::kNeedsPassword, path + " needs a password");
        // Opened with the owner password, a viewer grants everything.
        if (!(granted & 4)) d.permissions_ = static_cast<std::uint32_t>(pdf_crypt_permissions(ctx, d.doc_->crypt));
    }

    // A file whose page tree cannot be read is no use. (MuPDF's page map,
    // pdf_load_page_tree, leaks page objects in 1.21: pages are looked up
    // through the tree instead.)
    const bool counted = d.guarded([&] { d.pageCount_ = pdf_count_pages(ctx, d.doc_); });
    if (!counted) return failure(OpenFailure::kDamaged, path + " is damaged beyond repair: " + d.mupdfMessage());
    if (d.pageCount_ <= 0) return failure(OpenFailure::kDamaged, path + " is damaged beyond repair: it has no pages");
    // Each page is an object of the file: a page tree that counts more pages
    // than the file has objects counts pages it cannot hold (a count of two
    // billion over one page, say), and every run over its pages would try
    // each of them. Poppler refuses such a file too.
    const int objects = pdf_xref_len(ctx, d.doc_);
    if (d.pageCount_ > objects)
        return failure(OpenFailure::kDamaged, path + " is damaged beyond repair: its page tree counts " +
                                                  std::to_string(d.pageCount_) + " pages, more than the " +
                                                  std::to_string(objects) + " objects the file has");
    return doc;
}

PdfDocument::~PdfDocument() {
    if (ctx_) {
        for (auto& [key, set] : cropBoxes_) pdf_drop_obj(ctx_, set.opened);
        dropGlyphBoxCache(ctx_, glyphs_);
        fz_free(ctx_, pageObjects_);
        pdf_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
    if (input_.fd >= 0) ::close(input_.fd);
    if (savedLock_ >= 0) ::close(savedLock_);
}

bool PdfDocument::wasRepaired() const { return doc_ && pdf_was_repaired(ctx_, doc_); }

Status PdfDocument::checkPage(int page) {
    if (page >= 0 && page < pageCount_) return kOk;
    return fail(kErrorBadPage, "no page " + std::to_string(static_cast<long long>(page) + 1) + ": the document has " +
                                   std::to_string(pageCount_) + " pages");
}

// The page's object, as pdf_lookup_page_obj gives it. Call it in guarded():
// it may raise.
pdf_obj* PdfDocument::pageObject(int page) {
    if (pageTable_ == PageTable::kRead && (pdf_was_repaired(ctx_, doc_) != 0) != pageTableRepaired_)
        pageTable_ = PageTable::kUnread;  // the repair made new objects
    if (pageTable_ == PageTable::kUnread) readPageTable();
    if (pageTable_ == PageTable::kRead) return pageObjects_[page];
    return lookupPageObject(ctx_, doc_, page);
}

void PdfDocument::readPageTable() {
    pageTable_ = PageTable::kIrregular;  // unless every page is found
    pageTableRepaired_ = pdf_was_repaired(ctx_, doc_) != 0;
    if (!pageObjects_) pageObjects_ = static_cast<pdf_obj**>(fz_malloc(ctx_, sizeof(pdf_obj*) * static_cast<std::size_t>(pageCount_)));
    if (listPageObjects(ctx_, doc_, pageCount_, pageObjects_)) pageTable_ = PageTable::kRead;
    // A repair on the way replaced what the search had seen: search again
    // next time.
    if ((pdf_was_repaired(ctx_, doc_) != 0) != pageTableRepaired_) pageTable_ = PageTable::kUnread;
}

Status PdfDocument::readBoxes(int page, FixedRect* media, FixedRect* crop) {
    if (Status s = checkPage(page); s != kOk) return s;
    PointBox mediaPoints = kLetter, cropPoints{};
    bool hasCrop = false;
    int key = 0;
    const bool read = guarded([&] {
        pdf_obj* obj = pageObject(page);
        key = pageKey(ctx_, obj, page);
        if (!readBoxArray(ctx_, pdf_dict_get_inheritable(ctx_, obj, PDF_NAME(MediaBox)), mediaPoints))
            mediaPoints = kLetter;
        if (crop) hasCrop = readBoxArray(ctx_, pdf_dict_get_inheritable(ctx_, obj, PDF_NAME(CropBox)), cropPoints);
    });
    if (!read)
        return fail(kErrorDocument,
                    "cannot read the boxes of page " + std::to_string(page + 1) + ": " + mupdfMessage());

    FixedRect mediaFixed{};
    if (!toFixed(mediaPoints, mediaFixed))
        return fail(kErrorOutOfRange, "the media box of page " + std::to_string(page + 1) + " is too large");
    if (media) *media = mediaFixed;
    if (!crop) return kOk;

    if (const auto set = cropBoxes_.find(key); set != cropBoxes_.end()) {
        *crop = intersect(set->second.box, mediaFixed).value_or(mediaFixed);
        return kOk;
    }
    if (hasCrop) {
        cropPoints = {std::max(cropPoints.left, mediaPoints.left), std::max(cropPoints.bottom, mediaPoints.bottom),
                      std::min(cropPoints.right, mediaPoints.right), std::min(cropPoints.top, mediaPoints.top)};
        hasCrop = cropPoints.left < cropPoints.right && cropPoints.bottom < cropPoints.top;
    }
    if (!hasCrop) {
        *crop = mediaFixed;
        return kOk;
    }
    // Inside the media box, so within range; rounding cannot leave it empty
    // unless the overlap is under a Fixed unit.
    FixedRect cropFixed{};
    toFixed(cropPoints, cropFixed);
    *crop = intersect(cropFixed, mediaFixed).value_or(mediaFixed);
    return kOk;
}

Status PdfDocument::mediaBox(int page, FixedRect& box) { return readBoxes(page, &box, nullptr); }

Status PdfDocument::cropBox(int page, FixedRect& box) {
    FixedRect media{};
    return readBoxes(page, &media, &box);
}

Status PdfDocument::setCropBox(int page, const FixedRect& box) {
    if (Status s = checkPage(page); s != kOk) return s;
    const FixedRect r{std::min(box.left, box.right), std::max(box.top, box.bottom), std::max(box.left, box.right),
                      std::min(box.top, box.bottom)};
    if (r.left == r.right || r.bottom == r.top)
        return fail(kErrorDocument, "cannot set an empty crop box on page " + std::to_string(page + 1));
    // The document keeps these numbers as floats; save() writes the boxes
    // from cropBoxes_, as cropBox() reads them.
    int key = 0;
    pdf_obj* opened = nullptr;
    const bool written = guarded([&] {
        pdf_obj* obj = pageObject(page);
        key = pageKey(ctx_, obj, page);
        if (cropBoxes_.count(key) == 0) opened = pdf_keep_obj(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(CropBox)));
        pdf_obj* array = pdf_new_array(ctx_, doc_, 4);
        pdf_dict_put_drop(ctx_, obj, PDF_NAME(CropBox), array);
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.left));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.bottom));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.right));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.top));
    });
    if (!written) {
        // The object may have its new /CropBox already: give it back the one it had.
        if (cropBoxes_.count(key) == 0) restoreCropBoxOf(page, opened);
        pdf_drop_obj(ctx_, opened);
        return fail(kErrorDocument,
                    "cannot set the crop box of page " + std::to_string(page + 1) + ": " + mupdfMessage());
    }
    if (const auto set = cropBoxes_.find(key); set != cropBoxes_.end())
        set->second = {page, r, set->second.opened};
    else
        cropBoxes_[key] = {page, r, opened};
    return kOk;
}

bool PdfDocument::cropBoxChanged(int page) {
    if (checkPage(page) != kOk || cropBoxes_.empty()) return false;
    int key = 0;
    // A page that cannot be found again counts as changed: nothing is undone wrongly.
    if (!guarded([&] { key = pageKey(ctx_, pageObject(page), page); })) return true;
    return cropBoxes_.count(key) > 0;
}

Status PdfDocument::restoreOpenedCropBox(int page) {
    if (Status s = checkPage(page); s != kOk) return s;
    int key = 0;
    if (!guarded([&] { key = pageKey(ctx_, pageObject(page), page); }))
        return fail(kErrorDocument, "cannot find page " + std::to_string(page + 1) + ": " + mupdfMessage());
    const auto set = cropBoxes_.find(key);
    if (set == cropBoxes_.end()) return kOk;
    if (!restoreCropBoxOf(page, set->second.opened))
        return fail(kErrorDocument,
                    "cannot give page " + std::to_string(page + 1) + " its crop box back: " + mupdfMessage());
    pdf_drop_obj(ctx_, set->second.opened);
    cropBoxes_.erase(set);
    return kOk;
}

bool PdfDocument::restoreCropBoxOf(int page, pdf_obj* opened) {
    return guarded([&] {
        pdf_obj* obj = pageObject(page);
        if (opened != nullptr)
            pdf_dict_put(ctx_, obj, PDF_NAME(CropBox), opened);
        else
            pdf_dict_del(ctx_, obj, PDF_NAME(CropBox));
    });
}

Status PdfDocument::contentsBoundingBox(int page, FixedRect& box) {
    if (Status s = checkPage(page); s != kOk) return s;
    InkMeasure measure;
    if (!inkSource_ || !inkSource_->take(page, measure) || !agrees(page, measure)) measure = measureInk(page);
    if (!measure.ran)
        return fail(kErrorDocument,
                    "cannot read the contents of page " + std::to_string(page + 1) + ": " + measure.message);
    if (!measure.marked) return mediaBox(page, box);
    // Marks beyond what a Fixed holds are taken to its limits: they lie
    // outside any media box, which is what matters to a caller.
    constexpr double kLimit = 32767.0;
    auto clamp = [&](float v) { return std::clamp(static_cast<double>(v), -kLimit, kLimit); };
    const float* ink = measure.box;
    if (!toFixed({clamp(ink[0]), clamp(ink[1]), clamp(ink[2]), clamp(ink[3])}, box)) return mediaBox(page, box);
    return kOk;
}

InkMeasure PdfDocument::measureInk(int page) {
    InkMeasure measure;
    if (checkPage(page) != kOk) {
        fz_strlcpy(measure.message, lastError_.c_str(), sizeof measure.message);
        return measure;
    }
    fz_rect ink = fz_empty_rect;
    fz_matrix through = fz_identity;
    bool marked = false;
    measure.ran = guarded([&] {
        if (!glyphs_) glyphs_ = newGlyphBoxCache(ctx_);
        pdf_page* loaded = loadCheckedPage(ctx_, doc_, page);
        fz_try(ctx_) {
            marked = pageInkBox(ctx_, loaded, &ink, nullptr, glyphs_);
            through = contentsTransform(ctx_, loaded->obj);
        }
        fz_always(ctx_) fz_drop_page(ctx_, &loaded->super);
        fz_catch(ctx_) fz_rethrow(ctx_);
    });
    if (!measure.ran) fz_strlcpy(measure.message, mupdfMessage().c_str(), sizeof measure.message);
    measure.marked = marked;
    measure.repaired = wasRepaired();
    const float box[4] = {ink.x0, ink.y0, ink.x1, ink.y1};
    const float transform[6] = {through.a, through.b, through.c, through.d, through.e, through.f};
    std::memcpy(measure.box, box, sizeof box);
    std::memcpy(measure.transform, transform, sizeof transform);
    return measure;
}

// Whether a measure made elsewhere is the one this document would make:
// the page's contents run through the very same transform (bit for bit; the
// crop box set here may differ from the file's) in a file in the same
// repair state. Failures are measured here again, for their messages.
bool PdfDocument::agrees(int page, const InkMeasure& measure) {
    if (!measure.ran || measure.repaired != wasRepaired()) return false;
    fz_matrix here = fz_identity;
    if (!guarded([&] { here = contentsTransform(ctx_, pageObject(page)); })) return false;
    const float transform[6] = {here.a, here.b, here.c, here.d, here.e, here.f};
    return std::memcmp(transform, measure.transform, sizeof transform) == 0;
}

std::unique_ptr<PdfDocument> PdfDocument::openAgain(const ContextSettings& settings, OpenError& error) const {
    // Not locked: this process holds the lock, if any.
    const std::optional<std::string> password =
        password_.empty() ? std::nullopt : std::optional<std::string>(password_);
    return open("/proc/self/fd/" + std::to_string(input_.fd), password, error, InputLock::kNone, settings);
}

// The input or a file just written, opened apart from doc_ in the same
// context: it reads what the file holds, whatever was changed since.
struct PdfDocument::Reopened {
    InputState input;
    pdf_document* doc = nullptr;
    // The objects of the pages a save changes, from one search of the page
    // tree (see seekPages); looked up each on its own where it gives none.
    std::vector<int> sought;      // the pages, ascending
    std::vector<pdf_obj*> found;  // their objects, or null (borrowed)
};

// A page whose crop box the update sets.
struct PdfDocument::PageChange {
    int page = 0;
    FixedRect box{};
    int holder = 0;           // the number of the object that holds the page's dictionary
    pdf_obj* dict = nullptr;  // that dictionary, in the input opened again (borrowed)
};

// An object the update writes again: its value as the input has it, with
// the crop boxes of the pages it holds set.
struct PdfDocument::Rewrite {
    int num = 0, gen = 0;
    char type = 0;  // 'n': at ofs in the file; 'o': in the object stream numbered ofs
    std::int64_t ofs = 0;
    std::string text;                  // the bytes its value is in
    TextValue value;                   // the value, in text
    std::string written;               // the value to write
    std::int64_t offset = 0;           // where it was written
    std::vector<std::size_t> changes;  // the pages it holds, in the list of changes
};

// The text of an object stream and where its objects start in it.
struct PdfDocument::StreamText {
    std::int64_t num = -1;
    std::string text;
    std::vector<std::pair<std::int64_t, std::int64_t>> starts;  // object number, offset in text
};

struct PdfDocument::Problem {
    std::string text;      // empty: none
    bool damaged = false;  // the input is the cause
};

namespace {

// The number of the object that holds a page's dictionary: its own, or
// for a dictionary written inside another object, that one's. May raise.
int holderOf(fz_context* ctx, pdf_obj* page) {
    return pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : pdf_obj_parent_num(ctx, page);
}

// The node of the text that stands for target, a dictionary inside obj
// (direct, as the node is), found by walking the two alike. May raise.
const TextValue* findDirect(fz_context* ctx, pdf_obj* obj, const TextValue& node, pdf_obj* target, int depth) {
    if (obj == target) return &node;
    if (depth > kMaxDepth || !obj || pdf_is_indirect(ctx, obj)) return nullptr;
    if (node.kind == TextValue::Kind::kDict && pdf_is_dict(ctx, obj)) {
        for (std::size_t i = 0; i + 1 < node.items.size(); i += 2)
            if (const TextValue* found = findDirect(ctx, pdf_dict_gets(ctx, obj, node.items[i].name.c_str()),
                                                    node.items[i + 1], target, depth + 1))
                return found;
    } else if (node.kind == TextValue::Kind::kArray && pdf_is_array(ctx, obj) &&
               pdf_array_len(ctx, obj) == static_cast<int>(node.items.size())) {
        for (std::size_t i = 0; i < node.items.size(); ++i)
            if (const TextValue* found =
                    findDirect(ctx, pdf_array_get(ctx, obj, static_cast<int>(i)), node.items[i], target, depth + 1))
                return found;
    }
    return nullptr;
}

void collectStrings(const TextValue& node, std::vector<const TextValue*>& strings) {
    if (node.kind == TextValue::Kind::kString) strings.push_back(&node);
    for (const TextValue& item : node.items) collectStrings(item, strings);
}

void appendToBuffer(fz_context* ctx, void* buffer, const unsigned char* data, size_t size) {
    fz_append_data(ctx, static_cast<fz_buffer*>(buffer), data, size);
}

std::string boxText(const FixedRect& box) {
    return "[" + viewer::pointsText(box.left) + " " + viewer::pointsText(box.bottom) + " " + viewer::pointsText(box.right) + " " +
           viewer::pointsText(box.top) + "]";
}

// A copy of the object's entry in the cross-reference; all zero for an
// object the file does not have. May raise.
pdf_xref_entry xrefEntry(fz_context* ctx, pdf_document* doc, int num) {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc)) return {};
    const pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
    return entry ? *entry : pdf_xref_entry{};
}

std::string objectName(std::int64_t num, std::int64_t gen) {
    return std::to_string(num) + " " + std::to_string(gen) + " obj";
}

// Reads size bytes at `at`, or fewer at the end of the file.
bool readBytes(int fd, std::int64_t at, std::size_t size, std::string& out) {
    out.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd, out.data() + got, size - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

struct Edit {
    std::size_t begin, end;  // the bytes replaced; begin == end inserts
    std::string text;
};

// The bytes of the value with the edits made; an edit inside one made
// before it is left out (a string inside a crop box replaced).
std::string applyEdits(const std::string& text, const TextValue& value, std::vector<Edit>& edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t at = value.begin;
    for (const Edit& edit : edits) {
        if (edit.begin < at) continue;
        out.append(text, at, edit.begin - at);
        out += edit.text;
        at = edit.end;
    }
    out.append(text, at, value.end - at);
    return out;
}

}  // namespace

bool PdfDocument::reopen(int fd, Reopened& file) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fz_strlcpy(caught_, std::strerror(errno), sizeof caught_);
        return false;
    }
    file.input.fd = fd;
    file.input.size = st.st_size;
    int granted = 1;
    const bool opened = guarded([&] {
        fz_stream* stream = fz_new_stream(ctx_, &file.input, readInput, keepInput);
        stream->seek = seekInput;
        fz_try(ctx_) file.doc = pdf_open_document_with_stream(ctx_, stream);
        fz_always(ctx_) fz_drop_stream(ctx_, stream);
        fz_catch(ctx_) fz_rethrow(ctx_);
        if (file.doc->crypt) granted = pdf_authenticate_password(ctx_, file.doc, password_.c_str());
    });
    if (opened && granted == 0) fz_strlcpy(caught_, "the password does not open it", sizeof caught_);
    return opened && granted != 0;
}

void PdfDocument::closeReopened(Reopened& file) {
    pdf_drop_document(ctx_, file.doc);
    file.doc = nullptr;
    file.sought.clear();
    file.found.clear();
}

// Finds the changed pages in the file's page tree all at once, for
// reopenedPage to give.
void PdfDocument::seekPages(Reopened& file, const std::vector<PageChange>& changes) {
    file.sought.clear();
    for (const PageChange& change : changes) file.sought.push_back(change.page);
    std::sort(file.sought.begin(), file.sought.end());
    file.sought.erase(std::unique(file.sought.begin(), file.sought.end()), file.sought.end());
    file.found.assign(file.sought.size(), nullptr);
    findPageObjects(ctx_, file.doc, file.sought.data(), static_cast<int>(file.sought.size()), file.found.data());
}

pdf_obj* PdfDocument::reopenedPage(Reopened& file, int page) {
    const auto at = std::lower_bound(file.sought.begin(), file.sought.end(), page);
    if (at != file.sought.end() && *at == page) {
        if (pdf_obj* obj = file.found[static_cast<std::size_t>(at - file.sought.begin())]) return obj;
    }
    return lookupPageObject(ctx_, file.doc, page);
}

bool PdfDocument::findRewrites(Reopened& input, std::vector<PageChange>& changes, std::vector<Rewrite>& rewrites,
                               Problem& problem) {
    // Each box as the page shows it, clipped to the media box, so that
    // every reader sees the same; as set where the media box is unreadable.
    for (const auto& [key, set] : cropBoxes_) {
        FixedRect shown{};
        if (cropBox(set.page, shown) != kOk) shown = set.box;
        changes.push_back({set.page, shown, 0, nullptr});
    }
    seekPages(input, changes);
    std::map<int, std::size_t> written;  // object number, rewrite
    for (std::size_t i = 0; i < changes.size(); ++i) {
        PageChange& change = changes[i];
        const std::string page = "page " + std::to_string(change.page + 1);
        int ours = 0, theirs = 0;
        pdf_xref_entry entry{};
        const bool found = guarded([&] {
            ours = holderOf(ctx_, pageObject(change.page));
            pdf_obj* obj = reopenedPage(input, change.page);
            theirs = holderOf(ctx_, obj);
            change.dict = pdf_resolve_indirect(ctx_, obj);
            if (theirs > 0) entry = xrefEntry(ctx_, input.doc, theirs);
        });
        if (!found) {
            problem = {"cannot find " + page + " again: " + mupdfMessage(), true};
            return false;
        }
        if (theirs <= 0 || ours != theirs) {
            problem = {page + (theirs <= 0 ? " is in no object of the file" : " is not where it was"), true};
            return false;
        }
        if (entry.type != 'o' && (entry.type != 'n' || entry.ofs <= 0)) {
            problem = {"the object of " + page + " (" + objectName(theirs, entry.gen) + ") is not in the file", true};
            return false;
        }
        change.holder = theirs;
        const auto [at, added] = written.emplace(theirs, rewrites.size());
        if (added) {
            Rewrite& rewrite = rewrites.emplace_back();
            rewrite.num = theirs;
            rewrite.type = entry.type;
            rewrite.ofs = entry.ofs;
            rewrite.gen = entry.type == 'n' ? entry.gen : 0;  // in an object stream, gen is an index
        }
        rewrites[at->second].changes.push_back(i);
    }
    // In order of place: each object stream is read once.
    std::sort(rewrites.begin(), rewrites.end(), [](const Rewrite& a, const Rewrite& b) {
        return std::tie(a.type, a.ofs, a.num) < std::tie(b.type, b.ofs, b.num);
    });
    return true;
}

bool PdfDocument::readStreamText(Reopened& input, std::int64_t num, StreamText& stream, Problem& problem) {
    stream = {};
    stream.num = num;
    const std::string name = "the object stream " + objectName(num, 0);
    fz_buffer* buffer = nullptr;
    std::int64_t first = 0, count = 0;
    const bool loaded = guarded([&] {
        pdf_obj* dict = pdf_load_object(ctx_, input.doc, static_cast<int>(num));
        fz_try(ctx_) {
            first = pdf_dict_get_int(ctx_, dict, PDF_NAME(First));
            count = pdf_dict_get_int(ctx_, dict, PDF_NAME(N));
            buffer = pdf_load_stream_number(ctx_, input.doc, static_cast<int>(num));
        }
        fz_always(ctx_) pdf_drop_obj(ctx_, dict);
        fz_catch(ctx_) fz_rethrow(ctx_);
    });
    if (!loaded) {
        problem = {"cannot read " + name + ": " + mupdfMessage(), true};
        return false;
    }
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx_, buffer, &data);
    stream.text.assign(reinterpret_cast<const char*>(data), size);
    fz_drop_buffer(ctx_, buffer);
    // The header: a number and an offset from `first` for each object.
    std::string why;
    std::size_t at = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        TextValue number, offset;
        std::int64_t n = 0, o = 0;
        if (readValue(stream.text, at, true, number, why) != TextRead::kDone ||
            readValue(stream.text, at, true, offset, why) != TextRead::kDone ||
            !parseCount(std::string_view(stream.text).substr(number.begin, number.end - number.begin), n) ||
            !parseCount(std::string_view(stream.text).substr(offset.begin, offset.end - offset.begin), o) ||
            first < 0 || first + o > static_cast<std::int64_t>(size)) {
            problem = {"cannot read the list of objects in " + name, true};
            return false;
        }
        stream.starts.push_back({n, first + o});
    }
    return true;
}

bool PdfDocument::readRewrite(Reopened& input, Rewrite& rewrite, StreamText& stream, Problem& problem) {
    const std::string name = objectName(rewrite.num, rewrite.gen);
    std::string why;
    TextRead read = TextRead::kBad;
    if (rewrite.type == 'o') {
        if (stream.num != rewrite.ofs && !readStreamText(input, rewrite.ofs, stream, problem)) return false;
        const auto start = std::find_if(stream.starts.begin(), stream.starts.end(),
                                        [&](const auto& s) { return s.first == rewrite.num; });
        if (start == stream.starts.end()) {
            problem = {"cannot find " + name + " in the object stream " + objectName(rewrite.ofs, 0), true};
            return false;
        }
        // Its text alone, read again from its start.
        std::size_t at = static_cast<std::size_t>(start->second);
        TextValue value;
        read = readValue(stream.text, at, true, value, why);
        if (read == TextRead::kDone) {
            rewrite.text = stream.text.substr(value.begin, value.end - value.begin);
            at = 0;
            read = readValue(rewrite.text, at, true, rewrite.value, why);
        }
    } else {
        // Read in a window that grows until it holds the object.
        TextObject object;
        for (std::size_t window = 1024; read != TextRead::kDone; window *= 2) {
            if (!readBytes(input_.fd, rewrite.ofs, window, rewrite.text)) {
                problem = {"cannot read " + name + ": " + errnoText(errno), false};
                return false;
            }
            read = readObject(rewrite.text, 0, rewrite.text.size() < window, object, why);
            if (read == TextRead::kBad) break;
        }
        if (read == TextRead::kDone && (object.num != rewrite.num || object.gen != rewrite.gen)) {
            read = TextRead::kBad;
            why = "the file has " + objectName(object.num, object.gen) + " there";
        } else if (read == TextRead::kDone && object.stream) {
            read = TextRead::kBad;
            why = "it is a stream";
        }
        rewrite.value = std::move(object.value);
        rewrite.text.resize(std::min(rewrite.text.size(), rewrite.value.end));
    }
    if (read != TextRead::kDone) {
        problem = {"cannot copy " + name + " as the file has it: " + why, true};
        return false;
    }
    return true;
}

bool PdfDocument::editRewrite(Reopened& input, Rewrite& rewrite, const std::vector<PageChange>& changes,
                              Problem& problem) {
    const std::string name = objectName(rewrite.num, rewrite.gen);
    std::vector<Edit> edits;
    for (std::size_t index : rewrite.changes) {
        const PageChange& change = changes[index];
        const std::string page = "page " + std::to_string(change.page + 1);
        const TextValue* dict = &rewrite.value;
        // A page written inside another object: found by walking both.
        bool direct = false;
        const bool walked = guarded([&] {
            pdf_obj* holder = pdf_load_object(ctx_, input.doc, rewrite.num);
            fz_try(ctx_) {
                direct = holder != change.dict;
                if (direct) dict = findDirect(ctx_, holder, rewrite.value, change.dict, 0);
            }
            fz_always(ctx_) pdf_drop_obj(ctx_, holder);
            fz_catch(ctx_) fz_rethrow(ctx_);
        });
        if (!walked || !dict || dict->kind != TextValue::Kind::kDict) {
            problem = {"cannot find the dictionary of " + page + " in " + name +
                           (walked ? std::string() : ": " + mupdfMessage()),
                       true};
            return false;
        }
        const std::string box = boxText(change.box);
        bool replaced = false;
        for (std::size_t i = 0; i + 1 < dict->items.size(); i += 2) {
            if (dict->items[i].name != "CropBox") continue;
            edits.push_back({dict->items[i + 1].begin, dict->items[i + 1].end, box});
            replaced = true;
        }
        if (!replaced) edits.push_back({dict->end - 2, dict->end - 2, " /CropBox " + box});
    }
    // A file's strings are encrypted, each with its object's key, but not
    // those in an object stream, which is encrypted whole: taken out of
    // one, the object's strings are encrypted with its own key.
    if (rewrite.type == 'o' && input.doc->crypt) {
        std::vector<const TextValue*> strings;
        collectStrings(rewrite.value, strings);
        for (const TextValue* string : strings) {
            const std::string bytes = stringBytes(rewrite.text, *string);
            fz_buffer* encrypted = nullptr;
            const bool done = guarded([&] {
                encrypted = fz_new_buffer(ctx_, bytes.size() + 48);
                pdf_encrypt_data(ctx_, input.doc->crypt, rewrite.num, 0, appendToBuffer, encrypted,
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            });
            if (!done) {
                fz_drop_buffer(ctx_, encrypted);
                problem = {"cannot encrypt the strings of " + name + ": " + mupdfMessage(), false};
                return false;
            }
            unsigned char* data = nullptr;
            const std::size_t size = fz_buffer_storage(ctx_, encrypted, &data);
            std::string hex = "<";
            for (std::size_t i = 0; i < size; ++i) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                hex += kDigits[data[i] >> 4];
                hex += kDigits[data[i] & 15];
            }
            hex += '>';
            fz_drop_buffer(ctx_, encrypted);
            edits.push_back({string->begin, string->end, std::move(hex)});
        }
    }
    rewrite.written = applyEdits(rewrite.text, rewrite.value, edits);
    return true;
}

// A full rewrite is MuPDF's own writing of every object: each page of it,
// changed or not, must show the boxes this document shows.
bool PdfDocument::checkRewrite(int fd, Problem& problem) {
    OpenError error;
    const std::optional<std::string> password =
        password_.empty() ? std::nullopt : std::optional<std::string>(password_);
    const std::unique_ptr<PdfDocument> written =
        open("/proc/self/fd/" + std::to_string(fd), password, error, InputLock::kNone);
    if (!written) {
        problem.text = "it cannot be read: " + error.message;
        return false;
    }
    if (written->pageCount() != pageCount_) {
        problem.text = "it has " + std::to_string(written->pageCount()) + " pages, not " + std::to_string(pageCount_);
        return false;
    }
    // The pages to hold: those the page tree can give here. Others are
    // unreadable here too, and have nothing to hold them to.
    std::vector<int> pages;
    if (!vorn::pdf::servedPages(ctx_, doc_, pageCount_, pages)) {
        problem.text = "its page tree cannot be checked against the document's";
        return false;
    }
    for (const int page : pages) {
        FixedRect media{}, crop{}, mediaThere{}, cropThere{};
        if (readBoxes(page, &media, &crop) != kOk) continue;
        if (written->readBoxes(page, &mediaThere, &cropThere) != kOk) {
            problem.text = "the boxes of page " + std::to_string(page + 1) + " cannot be read in it";
            return false;
        }
        if (!(media == mediaThere) || !(crop == cropThere)) {
            problem.text = "page " + std::to_string(page + 1) + " has other boxes in it";
            return false;
        }
    }
    return true;
}

bool PdfDocument::checkSaved(int fd, const std::vector<PageChange>& changes, const std::vector<Rewrite>& rewrites,
                             const std::vector<KeptEntry>& kept, Problem& problem) {
    auto reopened = std::make_unique<Reopened>();
    Reopened& saved = *reopened;
    if (!reopen(fd, saved)) {
        problem.text = "it cannot be read: " + mupdfMessage();
        closeReopened(saved);
        return false;
    }
    int pages = 0;
    bool repaired = false;
    const bool counted = guarded([&] {
        pages = pdf_count_pages(ctx_, saved.doc);
        repaired = pdf_was_repaired(ctx_, saved.doc);
    });
    if (!counted)
        problem.text = "it cannot be read: " + mupdfMessage();
    else if (repaired)
        problem.text = "it reads only after repairs";
    else if (pages != pageCount_)
        problem.text = "it has " + std::to_string(pages) + " pages, not " + std::to_string(pageCount_);

    // Each object where it was written, as it was written.
    for (std::size_t i = 0; problem.text.empty() && i < rewrites.size(); ++i) {
        const Rewrite& rewrite = rewrites[i];
        const std::string name = objectName(rewrite.num, rewrite.gen);
        pdf_xref_entry entry{};
        if (!guarded([&] { entry = xrefEntry(ctx_, saved.doc, rewrite.num); })) {
            problem.text = "cannot find " + name + " in it: " + mupdfMessage();
            break;
        }
        const std::string meant = objectText({rewrite.num, rewrite.gen, rewrite.written});
        std::string read;
        if (entry.type != 'n' || entry.ofs != rewrite.offset || entry.gen != rewrite.gen)
            problem.text = name + " is not where it was written";
        else if (!readBytes(fd, rewrite.offset, meant.size(), read))
            problem.text = "cannot read it: " + errnoText(errno);
        else if (read != meant)
            problem.text = name + " does not read back as written";
    }

    // Each entry listed again as the input has it.
    for (std::size_t i = 0; problem.text.empty() && i < kept.size(); ++i) {
        pdf_xref_entry entry{};
        const KeptEntry& meant = kept[i];
        if (!guarded([&] { entry = xrefEntry(ctx_, saved.doc, static_cast<int>(meant.num)); }))
            problem.text = "cannot find object " + std::to_string(meant.num) + " in it: " + mupdfMessage();
        else if (entry.type != meant.type || entry.ofs != meant.field2 || entry.gen != meant.field3)
            problem.text = "the entry of object " + std::to_string(meant.num) + " is not the input's";
    }

    // Each page found in it as the input has it, but for its crop box.
    if (problem.text.empty()) seekPages(saved, changes);
    for (std::size_t i = 0; problem.text.empty() && i < changes.size(); ++i) {
        const PageChange& change = changes[i];
        const std::string page = "page " + std::to_string(change.page + 1);
        int holder = 0, keys = 0, keysThere = 0, differing = -1;
        pdf_obj* differingKey = nullptr;
        float crop[4] = {};
        bool cropRead = false;
        const bool compared = guarded([&] {
            pdf_obj* obj = reopenedPage(saved, change.page);
            holder = holderOf(ctx_, obj);
            pdf_obj* dict = pdf_resolve_indirect(ctx_, obj);
            const int n = pdf_dict_len(ctx_, change.dict);
            for (int k = 0; k < n; ++k) {
                pdf_obj* key = pdf_dict_get_key(ctx_, change.dict, k);
                if (pdf_name_eq(ctx_, key, PDF_NAME(CropBox))) continue;
                ++keys;
                pdf_obj* there = pdf_dict_get(ctx_, dict, key);
                // (null is a null pointer: a key gone is found by the count.)
                if (differing < 0 && pdf_objcmp(ctx_, pdf_dict_get_val(ctx_, change.dict, k), there)) {
                    differing = k;
                    differingKey = key;
                }
            }
            const int m = pdf_dict_len(ctx_, dict);
            for (int k = 0; k < m; ++k)
                if (!pdf_name_eq(ctx_, pdf_dict_get_key(ctx_, dict, k), PDF_NAME(CropBox))) ++keysThere;
            pdf_obj* box = pdf_dict_get(ctx_, dict, PDF_NAME(CropBox));
            cropRead = pdf_array_len(ctx_, box) == 4;
            for (int k = 0; cropRead && k < 4; ++k) {
                pdf_obj* v = pdf_array_get(ctx_, box, k);
                cropRead = pdf_is_number(ctx_, v);
                crop[k] = pdf_to_real(ctx_, v);
            }
        });
        if (!compared) {
            problem.text = "cannot read " + page + " in it: " + mupdfMessage();
        } else if (holder != change.holder) {
            problem.text = page + " is not the object written";
        } else if (differing >= 0 || keys != keysThere) {
            const char* key = differing >= 0 ? pdf_to_name(ctx_, differingKey) : "";
            problem.text =
                page + (differing >= 0 ? " has another /" + std::string(key) : std::string(" has other keys"));
        } else {
            // Read as floats: within what a float holds of the numbers written.
            const Fixed meant[4] = {change.box.left, change.box.bottom, change.box.right, change.box.top};
            for (int k = 0; cropRead && k < 4; ++k) {
                const double value = pointsFromFixed(meant[k]);
                cropRead = std::fabs(crop[k] - value) <= 1.0 / 65536 + std::fabs(value) * 1e-7;
            }
            if (!cropRead) problem.text = page + " does not have the crop box written";
        }
    }
    closeReopened(saved);
    return problem.text.empty();
}

Status PdfDocument::save(const std::string& targetPath, SaveMethod* method) {
    auto reopened = std::make_unique<Reopened>();
    const Status status = saveWith(*reopened, targetPath, method);
    closeReopened(*reopened);
    return status;
}

Status PdfDocument::saveWith(Reopened& input, const std::string& targetPath, SaveMethod* method) {
    const std::string failure = "cannot save " + targetPath + ": ";
    auto failed = [&](const Problem& problem) {
        return fail(problem.damaged ? kErrorDamaged : kErrorDocument,
                    problem.damaged ? problem.text : failure + problem.text);
    };
    bool incremental = false;
    if (!guarded([&] { incremental = pdf_can_be_saved_incrementally(ctx_, doc_); }))
        return fail(kErrorDocument, failure + mupdfMessage());

    // The objects to write again, as the input has them: from the input
    // opened again, which no change since has touched.
    std::vector<PageChange> changes;
    std::vector<Rewrite> rewrites;
    Problem problem;
    if (!cropBoxes_.empty()) {
        if (!reopen(input_.fd, input)) return failed({"cannot read the input again: " + mupdfMessage(), false});
        if (!findRewrites(input, changes, rewrites, problem)) return failed(problem);
        StreamText stream;
        for (Rewrite& rewrite : rewrites)
            if (!readRewrite(input, rewrite, stream, problem) || !editRewrite(input, rewrite, changes, problem))
                return failed(problem);
    }

    const std::string directory = folderOf(targetPath);
    NewFile file;
    if (!createNewFileBeside(targetPath, file))
        return fail(kErrorDocument,
                    failure + "cannot create a temporary file in " + directory + ": " + errnoText(errno));
    const std::string temporary = file.temporary.empty() ? "the new file" : file.temporary;

    // First the input's bytes, or for an input that was repaired, MuPDF's
    // rewrite of it.
    if (incremental) {
        if (!copyInput(file.fd)) problem = {"cannot copy the input to " + temporary + ": " + errnoText(errno), false};
    } else {
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_KEEP;
        // MuPDF takes the written file for the document's file from now
        // on; later saves start again from the input's bytes.
        const std::int64_t startxref = doc_->startxref;
        FdOutput target{file.fd, 0};
        // A syntax error here is in the input: an object that only the
        // full rewrite reads, and that cannot be parsed.
        if (!guarded([&] { writeDocument(ctx_, doc_, &target, &options); }))
            problem = {mupdfMessage(), caughtCode_ == FZ_ERROR_SYNTAX};
        doc_->startxref = startxref;
        pageTable_ = PageTable::kUnread;  // writing may have moved objects
    }

    // Then the update. Entries of the input it lists again are read back too.
    std::vector<KeptEntry> kept;
    if (problem.text.empty() && !rewrites.empty()) {
        struct stat st {};
        UpdateBase base;
        std::string why;
        if (::fstat(file.fd, &st) != 0) {
            problem = {"cannot read back " + temporary + ": " + errnoText(errno), false};
        } else if (!readUpdateBase(file.fd, st.st_size, incremental ? input.doc->startxref : -1, base, why)) {
            problem = {"cannot add to " + std::string(incremental ? "the input" : "its full rewrite") + ": " + why,
                       incremental};
        } else {
            int size = 0;
            guarded([&] { size = std::max(pdf_xref_len(ctx_, input.doc), pdf_xref_len(ctx_, doc_)); });
            base.size = std::max<std::int64_t>(base.size, size);
            std::vector<UpdateObject> objects;
            for (const Rewrite& rewrite : rewrites) objects.push_back({rewrite.num, rewrite.gen, rewrite.written});
            // Objects near each other share a subsection: the few between
            // them are listed again as the input has them. Readers pay for
            // every subsection when they open the file.
            if (incremental) {
                const std::vector<std::int64_t> gaps = gapNumbers(base, objects, kWidestGapKept);
                kept.reserve(gaps.size());
                const bool read = guarded([&] {
                    if (pdf_was_repaired(ctx_, input.doc)) return;
                    for (std::int64_t num : gaps) {
                        const pdf_xref_entry entry = xrefEntry(ctx_, input.doc, static_cast<int>(num));
                        if (entry.type == 'n' || entry.type == 'f' || entry.type == 'o')
                            kept.push_back({num, entry.type, entry.ofs, entry.gen});
                    }
                });
                if (!read || pdf_was_repaired(ctx_, input.doc)) kept.clear();
            }
            std::vector<std::int64_t> offsets;
            const std::string update = composeUpdate(base, objects, offsets, kept);
            for (std::size_t i = 0; i < rewrites.size(); ++i) rewrites[i].offset = offsets[i];
            if (!writeAll(file.fd, update.data(), update.size(), static_cast<off_t>(base.end)))
                problem = {"cannot write " + temporary + ": " + errnoText(errno), false};
        }
    }

    // Nothing goes in place before it reads back as meant. For a full
    // rewrite, what MuPDF made of the repaired input is the cause.
    if (problem.text.empty()) {
        if (writeFaults().written) writeFaults().written(file.fd);
        if (!checkSaved(file.fd, changes, rewrites, kept, problem) ||
            (!incremental && !checkRewrite(file.fd, problem))) {
            problem.text = std::string(incremental ? "the file written" : "its full rewrite") +
                           " does not read back as meant: " + problem.text;
            problem.damaged = !incremental;
        }
    }

    // The mode of the file replaced, with its owner where we may set it
    // (as root), or for a new file the input's less the umask.
    if (problem.text.empty()) {
        mode_t mode = newFileMode(fileMode_);
        struct stat existing {};
        if (::stat(targetPath.c_str(), &existing) == 0) {
            mode = existing.st_mode & 0777;
            if (::fchown(file.fd, existing.st_uid, existing.st_gid) != 0) {
                // Not ours to give away: the new file stays the runner's.
            }
        }
        if (::fchmod(file.fd, mode) != 0) problem = {"cannot set the mode of " + temporary + ": " + errnoText(errno)};
    }
    if (problem.text.empty() && flushFile(file.fd) != 0)
        problem = {"cannot flush " + temporary + ": " + errnoText(errno)};

    // Replacing the locked input, the lock moves to the file that takes its
    // place, so that a run waiting for it reads this one's result.
    int lock = -1;
    if (problem.text.empty() && locked_ && replacesInput(targetPath)) {
        lock = ::dup(file.fd);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
            problem = {"cannot lock " + temporary + ": " + errnoText(errno)};
    }
    if (problem.text.empty() && !putInPlace(file, targetPath))
        problem = {"cannot put " + temporary + " in place: " + errnoText(errno)};
    if (!problem.text.empty()) {
        if (lock >= 0) ::close(lock);
        discardNewFile(file);
        return failed(problem);
    }
    if (lock >= 0) {
        if (savedLock_ >= 0) ::close(savedLock_);
        savedLock_ = lock;
    }
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = dir >= 0 && flushFile(dir) == 0;
    const int err = errno;
    if (dir >= 0) ::close(dir);
    if (!flushed) return fail(kErrorDocument, failure + "cannot flush directory " + directory + ": " + errnoText(err));
    if (method) *method = incremental ? SaveMethod::kIncremental : SaveMethod::kFullRewrite;
    return kOk;
}

bool PdfDocument::replacesInput(const std::string& targetPath) const {
    struct stat target {
    }, held{};
    if (::stat(targetPath.c_str(), &target) != 0) return false;
    for (int fd : {input_.fd, savedLock_})
        if (fd >= 0 && ::fstat(fd, &held) == 0 && held.st_dev == target.st_dev && held.st_ino == target.st_ino)
            return true;
    return false;
}

bool PdfDocument::copyInput(int fd) {
    const int in = input_.fd;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; at < input_.size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(input_.size - at, static_cast<off_t>(buffer.size())));
        const ssize_t n = ::pread(in, buffer.data(), want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the input got shorter since it was opened
            return false;
        }
        if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(n), at)) return false;
        at += n;
    }
    return true;
}

}  // namespace vorn::pdf

namespace vorn::pdf {

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vorn::pdf
