#include "pdf/pdf_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/ink_device.h"
#include "pdf/new_files.h"

namespace viewer::pdf {
namespace {

// A box in points, y up, normalised.
struct PointBox {
    double left, bottom, right, top;
};

constexpr PointBox kLetter{0, 0, 612, 792};  // what readers use for a page without a media box

// MuPDF keeps what it has loaded (fonts, images, their decoded pixels) until
// its store is full. Pages are measured one after the other and seldom
// again: a scanned document filled the default 256 MB with page images no
// later page needed; a quarter of it costs no time.
constexpr size_t kStoreSize = 64 << 20;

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

// The exact decimal value of a Fixed: at most 16 digits after the point,
// since 1/65536 = 5^16 / 10^16.
std::string exactDecimal(Fixed value) {
    const std::int64_t v = value;
    const std::uint64_t magnitude = static_cast<std::uint64_t>(v < 0 ? -v : v);
    std::string text = std::to_string(magnitude >> 16);
    if (v < 0) text.insert(text.begin(), '-');
    std::uint64_t fraction = (magnitude & 0xFFFFu) * 152587890625ull;  // 5^16
    if (fraction != 0) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016" PRIu64, fraction);
        std::string_view d(digits, 16);
        text += '.';
        text += d.substr(0, d.find_last_not_of('0') + 1);
    }
    return text;
}

// Names that stand in for crop box numbers while MuPDF writes the file
// ("/VornCrop" + 7 hex digits of this save + 8 of the value's index): as
// wide as the widest exact decimal plus a separator, so each is replaced in
// place by the number, padded with spaces, and no offset moves.
constexpr std::string_view kTokenStem = "/VornCrop";
constexpr std::size_t kTokenPrefix = kTokenStem.size() + 7;
constexpr std::size_t kTokenWidth = kTokenPrefix + 8;
static_assert(kTokenWidth >= sizeof("-32767.9999847412109375"));

bool isPdfDelimiter(char c) { return std::strchr(" \t\r\n\f/[]<>(){}%", c) != nullptr || c == '\0'; }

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

// Whether pdf_lookup_page_obj takes this kid of a page tree node for a node
// of its own rather than a page. May raise.
bool isTreeNode(fz_context* ctx, pdf_obj* kid) {
    if (pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type))) return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

// A walk of the page tree that lists its pages in order.
struct PageWalk {
    static constexpr int kMaxDepth = 64;
    fz_context* ctx;
    pdf_obj** pages;  // from fz_malloc, grown as pages are found
    int capacity;
    int count;  // the pages the document has: no more are taken
    int found;
    long budget;  // nodes left to visit: a tree that shares nodes could take long
    int depth;
    pdf_obj* path[kMaxDepth];  // the nodes above, resolved
};

// Lists the pages below node into w->pages. pdf_lookup_page_obj finds a
// page by the /Count of each node instead, so this gives its answers only
// if every node's count is the number of pages below it; false when one is
// not, or the tree has a cycle or is too deep or wide. May raise.
bool walkPageTree(PageWalk* w, pdf_obj* node) {
    if (w->depth == PageWalk::kMaxDepth || --w->budget < 0) return false;
    pdf_obj* resolved = pdf_resolve_indirect(w->ctx, node);
    for (int i = 0; i < w->depth; ++i)
        if (w->path[i] == resolved) return false;
    w->path[w->depth++] = resolved;
    pdf_obj* kids = pdf_dict_get(w->ctx, node, PDF_NAME(Kids));
    const int n = pdf_array_len(w->ctx, kids);
    for (int i = 0; i < n; ++i) {
        pdf_obj* kid = pdf_array_get(w->ctx, kids, i);
        if (isTreeNode(w->ctx, kid)) {
            const int before = w->found;
            if (!walkPageTree(w, kid) || pdf_dict_get_int(w->ctx, kid, PDF_NAME(Count)) != w->found - before)
                return false;
        } else {
            if (w->found == w->count) return false;
            if (w->found == w->capacity) {
                const int capacity = std::min(w->count, std::max(64, w->capacity * 2));
                w->pages = static_cast<pdf_obj**>(fz_realloc(w->ctx, w->pages, sizeof(pdf_obj*) * capacity));
                w->capacity = capacity;
            }
            w->pages[w->found++] = kid;
        }
    }
    --w->depth;
    return true;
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
                                               OpenError& error) {
    error = {};
    auto failure = [&](OpenFailure kind, std::string message) {
        error.failure = kind;
        error.message = std::move(message);
        return nullptr;
    };

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(OpenFailure::kUnreadable, "cannot open " + path + ": " + errnoText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        return failure(OpenFailure::kUnreadable, "cannot open " + path + ": " +
                                                     (S_ISDIR(st.st_mode) ? "is a directory"
                                                      : err               ? errnoText(err)
                                                                          : "not a regular file"));
    }
    std::unique_ptr<PdfDocument> doc(new PdfDocument());
    doc->input_.fd = fd;
    doc->input_.size = st.st_size;
    doc->fileMode_ = st.st_mode & 07777;

    // Readers accept the header anywhere in the first kilobyte.
    char head[1024];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) return failure(OpenFailure::kUnreadable, "cannot read " + path + ": " + errnoText(errno));
    if (std::string_view(head, static_cast<std::size_t>(got)).find("%PDF-") == std::string_view::npos)
        return failure(OpenFailure::kNotPdf, path + " is not a PDF file");

    doc->ctx_ = fz_new_context(nullptr, nullptr, kStoreSize);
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
    return doc;
}

PdfDocument::~PdfDocument() {
    if (ctx_) {
        dropGlyphBoxCache(ctx_, glyphs_);
        fz_free(ctx_, pageObjects_);
        pdf_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
    if (input_.fd >= 0) ::close(input_.fd);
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
    return pdf_lookup_page_obj(ctx_, doc_, page);
}

void PdfDocument::readPageTable() {
    pageTable_ = PageTable::kIrregular;  // unless the walk goes through
    pageTableRepaired_ = pdf_was_repaired(ctx_, doc_) != 0;
    const bool repaired = pageTableRepaired_;
    // On the heap: the walk's state is read after an error jumps here.
    auto* walk = static_cast<PageWalk*>(fz_calloc(ctx_, 1, sizeof(PageWalk)));
    walk->ctx = ctx_;
    walk->pages = pageObjects_;
    walk->capacity = pageObjectsCapacity_;
    walk->count = pageCount_;
    walk->budget = 8L * pageCount_ + 1024;
    fz_try(ctx_) {
        pdf_obj* root = pdf_dict_getp(ctx_, pdf_trailer(ctx_, doc_), "Root/Pages");
        if (walkPageTree(walk, root) && walk->found == pageCount_) pageTable_ = PageTable::kRead;
        // A repair on the way replaced what the walk had seen: walk again
        // next time.
        if ((pdf_was_repaired(ctx_, doc_) != 0) != repaired) pageTable_ = PageTable::kUnread;
    }
    fz_always(ctx_) {
        pageObjects_ = walk->pages;
        pageObjectsCapacity_ = walk->capacity;
        fz_free(ctx_, walk);
    }
    fz_catch(ctx_) {
        // A damaged node: the lookup still finds the pages that do not need it.
    }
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
    // The document keeps these numbers as floats; save() writes the exact
    // values from cropBoxes_.
    int key = 0;
    const bool written = guarded([&] {
        pdf_obj* obj = pageObject(page);
        key = pageKey(ctx_, obj, page);
        pdf_obj* array = pdf_new_array(ctx_, doc_, 4);
        pdf_dict_put_drop(ctx_, obj, PDF_NAME(CropBox), array);
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.left));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.bottom));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.right));
        pdf_array_push_real(ctx_, array, pointsFromFixed(r.top));
    });
    if (!written)
        return fail(kErrorDocument,
                    "cannot set the crop box of page " + std::to_string(page + 1) + ": " + mupdfMessage());
    cropBoxes_[key] = {page, r};
    return kOk;
}

Status PdfDocument::contentsBoundingBox(int page, FixedRect& box) {
    if (Status s = checkPage(page); s != kOk) return s;
    fz_rect ink = fz_empty_rect;
    bool marked = false;
    const bool ran = guarded([&] {
        if (!glyphs_) glyphs_ = newGlyphBoxCache(ctx_);
        pdf_page* loaded = pdf_load_page(ctx_, doc_, page);
        fz_try(ctx_) marked = pageInkBox(ctx_, loaded, &ink, nullptr, glyphs_);
        fz_always(ctx_) fz_drop_page(ctx_, &loaded->super);
        fz_catch(ctx_) fz_rethrow(ctx_);
    });
    if (!ran)
        return fail(kErrorDocument,
                    "cannot read the contents of page " + std::to_string(page + 1) + ": " + mupdfMessage());
    if (!marked) return mediaBox(page, box);
    // Marks beyond what a Fixed holds are taken to its limits: they lie
    // outside any media box, which is what matters to a caller.
    constexpr double kLimit = 32767.0;
    auto clamp = [&](float v) { return std::clamp(static_cast<double>(v), -kLimit, kLimit); };
    if (!toFixed({clamp(ink.x0), clamp(ink.y0), clamp(ink.x1), clamp(ink.y1)}, box)) return mediaBox(page, box);
    return kOk;
}

Status PdfDocument::save(const std::string& targetPath, SaveMethod* method) {
    const std::string failure = "cannot save " + targetPath + ": ";
    bool incremental = false;
    if (!guarded([&] { incremental = pdf_can_be_saved_incrementally(ctx_, doc_); }))
        return fail(kErrorDocument, failure + mupdfMessage());

    // Stand-ins for the crop box numbers, and the exact text of each.
    std::random_device random;
    char nonce[8];
    std::snprintf(nonce, sizeof nonce, "%07x", static_cast<unsigned>(random()) & 0xFFFFFFFu);
    struct Change {
        int page;
        char names[4][kTokenWidth];  // without the slash, NUL-terminated
        pdf_obj* original = nullptr;
    };
    std::vector<Change> changes;
    std::vector<std::string> numbers;
    for (const auto& [key, set] : cropBoxes_) {
        const FixedRect& box = set.box;
        Change& change = changes.emplace_back();
        change.page = set.page;
        const Fixed values[4] = {box.left, box.bottom, box.right, box.top};
        for (int k = 0; k < 4; ++k) {
            std::snprintf(change.names[k], kTokenWidth, "%s%s%08zx", kTokenStem.data() + 1, nonce, numbers.size());
            numbers.push_back(exactDecimal(values[k]));
        }
    }

    const std::string directory = folderOf(targetPath);
    std::string temporary;
    const int fd = createTemporaryBeside(targetPath, temporary);
    if (fd < 0)
        return fail(kErrorDocument,
                    failure + "cannot create a temporary file in " + directory + ": " + errnoText(errno));
    std::string problem;
    bool damaged = false;
    auto fsyncDirectory = [&] {
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
        return ok;
    };

    // An update of an empty file starts with a copy of the input, which
    // MuPDF makes; one of a copy would compare it with the input first. A
    // document without changes gets no update.
    if (problem.empty() && incremental && changes.empty() && !copyInput(fd))
        problem = "cannot copy the input to " + temporary + ": " + errnoText(errno);
    if (problem.empty()) {
        pdf_write_options options = pdf_default_write_options;
        options.do_incremental = incremental ? 1 : 0;
        options.do_encrypt = PDF_ENCRYPT_KEEP;
        // MuPDF takes the saved file for the document's file from now on;
        // later saves start again from the input's bytes.
        const std::int64_t startxref = doc_->startxref;
        FdOutput target{fd, 0};
        const char* path = temporary.c_str();
        const bool saved = guarded([&] {
            for (Change& change : changes) {
                pdf_obj* obj = pageObject(change.page);
                change.original = pdf_keep_obj(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(CropBox)));
                pdf_obj* array = pdf_new_array(ctx_, doc_, 4);
                pdf_dict_put_drop(ctx_, obj, PDF_NAME(CropBox), array);
                for (const char* n : change.names) pdf_array_push_name(ctx_, array, n);
            }
            // An update goes to the file by its name; a rewrite goes
            // through our descriptor.
            if (incremental)
                pdf_save_document(ctx_, doc_, path, &options);
            else
                writeDocument(ctx_, doc_, &target, &options);
        });
        // A syntax error here is in the input: an object that only the
        // full rewrite reads, and that cannot be parsed.
        if (!saved) {
            problem = mupdfMessage();
            if (caughtCode_ == FZ_ERROR_SYNTAX) damaged = true;
        }
        pageTable_ = PageTable::kUnread;  // saving may have moved objects
        const bool restored = guarded([&] {
            doc_->startxref = startxref;
            for (Change& change : changes)
                if (change.original) pdf_dict_put(ctx_, pageObject(change.page), PDF_NAME(CropBox), change.original);
        });
        for (Change& change : changes) pdf_drop_obj(ctx_, change.original);
        if (!restored && problem.empty()) problem = mupdfMessage();
    }
    if (problem.empty() && incremental && !changes.empty()) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            problem = "cannot read back " + temporary + ": " + errnoText(errno);
        else if (st.st_size <= input_.size)
            problem = "the update did not come out after a copy of the input";
    }
    if (problem.empty() && !changes.empty() && !replaceTokens(fd, incremental ? input_.size : 0, nonce, numbers))
        problem = lastError_;
    // The mode is set last, as MuPDF opens the file by its name to write
    // it: that of the file replaced, with its owner where we may set it (as
    // root), or for a new file the input's less the umask.
    if (problem.empty()) {
        mode_t mode = newFileMode(fileMode_);
        struct stat existing {};
        if (::stat(targetPath.c_str(), &existing) == 0) {
            mode = existing.st_mode & 0777;
            if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
                // Not ours to give away: the new file stays the runner's.
            }
        }
        if (::fchmod(fd, mode) != 0) problem = "cannot set the mode of " + temporary + ": " + errnoText(errno);
    }
    if (problem.empty() && ::fsync(fd) != 0) problem = "cannot flush " + temporary + ": " + errnoText(errno);
    if (::close(fd) != 0 && problem.empty()) problem = "cannot write " + temporary + ": " + errnoText(errno);
    if (problem.empty() && ::rename(temporary.c_str(), targetPath.c_str()) != 0)
        problem = "cannot rename " + temporary + ": " + errnoText(errno);
    if (!problem.empty()) {
        removeTemporary(temporary);
        return fail(damaged ? kErrorDamaged : kErrorDocument, damaged ? problem : failure + problem);
    }
    forgetTemporary(temporary);
    if (!fsyncDirectory())
        return fail(kErrorDocument, failure + "cannot flush directory " + directory + ": " + errnoText(errno));
    if (method) *method = incremental ? SaveMethod::kIncremental : SaveMethod::kFullRewrite;
    return kOk;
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

bool PdfDocument::replaceTokens(int fd, std::int64_t from, const char* nonce, const std::vector<std::string>& numbers) {
    std::string prefix(kTokenStem);
    prefix += nonce;
    std::vector<int> found(numbers.size(), 0);
    std::vector<char> buffer((1 << 20) + kTokenWidth + 1);
    // Each read overlaps the next by a token and the byte after it, so a
    // token starting in the first `step` bytes is seen whole.
    const std::size_t step = buffer.size() - kTokenWidth - 1;
    for (off_t at = from;; at += static_cast<off_t>(step)) {
        ssize_t n;
        do n = ::pread(fd, buffer.data(), buffer.size(), at);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            lastError_ = "cannot read back the saved file: " + errnoText(errno);
            return false;
        }
        const bool last = static_cast<std::size_t>(n) < buffer.size();
        const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t limit = last ? text.size() : step;
        // The numbers go into the buffer, which is written back once, from
        // the first to the end of the last.
        std::size_t patchedFrom = text.size(), patchedTo = 0;
        for (std::size_t i = text.find(prefix); i != std::string_view::npos && i < limit;
             i = text.find(prefix, i + 1)) {
            if (i + kTokenWidth > text.size() ||
                (i + kTokenWidth < text.size() && !isPdfDelimiter(text[i + kTokenWidth])))
                continue;
            char hex[9];
            std::memcpy(hex, text.data() + i + kTokenPrefix, 8);
            hex[8] = '\0';
            char* end = nullptr;
            const unsigned long index = std::strtoul(hex, &end, 16);
            if (*end != '\0' || index >= numbers.size()) continue;
            const std::string& number = numbers[index];
            std::memcpy(buffer.data() + i, number.data(), number.size());
            std::memset(buffer.data() + i + number.size(), ' ', kTokenWidth - number.size());
            patchedFrom = std::min(patchedFrom, i);
            patchedTo = i + kTokenWidth;
            ++found[index];
        }
        if (patchedFrom < patchedTo &&
            !writeAll(fd, buffer.data() + patchedFrom, patchedTo - patchedFrom, at + static_cast<off_t>(patchedFrom))) {
            lastError_ = "cannot write the crop boxes: " + errnoText(errno);
            return false;
        }
        if (last) break;
    }
    if (std::any_of(found.begin(), found.end(), [](int f) { return f != 1; })) {
        lastError_ = "the crop boxes did not come out as written";
        return false;
    }
    return true;
}

}  // namespace viewer::pdf

namespace viewer::pdf {

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace viewer::pdf
