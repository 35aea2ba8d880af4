// PdfDocument opened and closed: the input's descriptor, kept open, and its
// lock; its bytes kept, when asked; the header; MuPDF's context and its document of the file, read
// through a stream of our own; the password; the repair the file needs,
// made before any page is read; the page count a document must have.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/early_repair.h"
#include "pdf/document/pdf_document.h"
#include "pdf/ink/ink_device.h"
#include "pdf/workers/memory_limit.h"

namespace vorn::pdf {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

bool refuse(OpenError& error, OpenFailure kind, std::string message) {
    error.failure = kind;
    error.message = std::move(message);
    return false;
}

// The input file, open and a regular file, locked if asked.
struct InputFile {
    int fd = -1;
    struct stat st {};
    bool locked = false;
};

bool openInput(const std::string& path, InputLock lock, InputFile& input, OpenError& error) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return refuse(error, OpenFailure::kUnreadable, "cannot open " + path + ": " + errnoText(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = errno;
            ::close(fd);
            return refuse(error, OpenFailure::kUnreadable,
                          "cannot open " + path + ": " +
                              (S_ISDIR(st.st_mode) ? "is a directory"
                               : err               ? errnoText(err)
                                                   : "not a regular file"));
        }
        input = {fd, st, false};
        if (lock == InputLock::kNone) return true;
        int taken;
        do taken = ::flock(fd, LOCK_EX | (lock == InputLock::kNoWait ? LOCK_NB : 0));
        while (taken != 0 && errno == EINTR);
        if (taken != 0) {
            const int err = errno;
            // A file system without locks: nothing to take turns with.
            if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return true;
            ::close(fd);
            if (err == EWOULDBLOCK) return refuse(error, OpenFailure::kLocked, path + " is locked by another process");
            return refuse(error, OpenFailure::kUnreadable, "cannot lock " + path + ": " + errnoText(err));
        }
        // Replaced while this process waited: the file now there is the one.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            input.locked = true;
            return true;
        }
        ::close(fd);
        if (attempt == 100)
            return refuse(error, OpenFailure::kUnreadable, "cannot lock " + path + ": it keeps being replaced");
    }
}

// Readers accept the header anywhere in the first kilobyte.
bool hasPdfHeader(int fd, const std::string& path, OpenError& error) {
    char head[1024];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) return refuse(error, OpenFailure::kUnreadable, "cannot read " + path + ": " + errnoText(errno));
    if (std::string_view(head, static_cast<std::size_t>(got)).find("%PDF-") == std::string_view::npos)
        return refuse(error, OpenFailure::kNotPdf, path + " is not a PDF file");
    return true;
}

}  // namespace

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path, const std::optional<std::string>& password,
                                               OpenError& error, InputLock lock, const ContextSettings& settings,
                                               InputBytes bytes) {
    error = {};
    InputFile input;
    if (!openInput(path, lock, input, error)) return nullptr;
    std::unique_ptr<PdfDocument> doc(new PdfDocument());
    doc->input_.fd = input.fd;
    doc->input_.size = input.st.st_size;
    doc->fileMode_ = input.st.st_mode & 07777;
    doc->locked_ = input.locked;
    if (password) doc->password_ = *password;
    if (!hasPdfHeader(input.fd, path, error) || (bytes == InputBytes::kKept && !doc->keepBytes(path, error)) ||
        !doc->readDocument(path, settings, error) || !doc->authenticate(path, password, error) ||
        !doc->repairFirst(path, error) || !doc->countPages(path, error))
        return nullptr;
    return doc;
}

bool PdfDocument::keepBytes(const std::string& path, OpenError& error) {
    FileLook look;
    std::string message;
    const int copy = keepCopy(input_.fd, look, message);
    if (copy < 0) return refuse(error, OpenFailure::kUnreadable, "cannot read " + path + ": " + message);
    inputFile_ = input_.fd;
    input_.fd = copy;
    input_.size = look.size;
    keptLook_ = look;
    return true;
}

bool PdfDocument::readDocument(const std::string& path, const ContextSettings& settings, OpenError& error) {
    ctx_ = fz_new_context(settings.memoryLimit ? limitedAllocator(settings.memoryLimit) : nullptr, nullptr,
                          settings.storeBytes);
    if (!ctx_) return refuse(error, OpenFailure::kUnreadable, "cannot open " + path + ": out of memory");
    mupdf_.attach(ctx_);
    if (!underMupdf([&] { doc_ = openInputDocument(ctx_, &input_); }))
        return refuse(error, OpenFailure::kDamaged, path + " is damaged beyond repair: " + mupdfMessage());
    return true;
}

bool PdfDocument::authenticate(const std::string& path, const std::optional<std::string>& password, OpenError& error) {
    if (!doc_->crypt) return true;
    const bool given = password && !password->empty();
    int granted = 0;
    if (!underMupdf([&] { granted = pdf_authenticate_password(ctx_, doc_, given ? password->c_str() : ""); }))
        return refuse(error, OpenFailure::kDamaged, path + " is damaged beyond repair: " + mupdfMessage());
    if (granted == 0)
        return given ? refuse(error, OpenFailure::kWrongPassword, "wrong password for " + path)
                     : refuse(error, OpenFailure::kNeedsPassword, path + " needs a password");
    // Opened with the owner password, a viewer grants everything.
    if (!(granted & 4)) permissions_ = static_cast<std::uint32_t>(pdf_crypt_permissions(ctx_, doc_->crypt));
    return true;
}

bool PdfDocument::repairFirst(const std::string& path, OpenError& error) {
    if (!underMupdf([&] { repairWhereMupdfWould(ctx_, doc_, input_.fd, input_.size); }))
        return refuse(error, OpenFailure::kDamaged, path + " is damaged beyond repair: " + mupdfMessage());
    return true;
}

bool PdfDocument::countPages(const std::string& path, OpenError& error) {
    // A file whose page tree cannot be read is no use. (MuPDF's page map,
    // pdf_load_page_tree, leaks page objects in 1.21: pages are looked up
    // through the tree instead.)
    const std::string damaged = path + " is damaged beyond repair: ";
    if (!underMupdf([&] { pageCount_ = pdf_count_pages(ctx_, doc_); }))
        return refuse(error, OpenFailure::kDamaged, damaged + mupdfMessage());
    if (pageCount_ <= 0) return refuse(error, OpenFailure::kDamaged, damaged + "it has no pages");
    // Each page is an object of the file: a page tree that counts more pages
    // than the file has objects counts pages it cannot hold (a count of two
    // billion over one page, say), and every run over its pages would try
    // each of them. Poppler refuses such a file too.
    const int objects = pdf_xref_len(ctx_, doc_);
    if (pageCount_ > objects)
        return refuse(error, OpenFailure::kDamaged,
                      damaged + "its page tree counts " + std::to_string(pageCount_) + " pages, more than the " +
                          std::to_string(objects) + " objects the file has");
    return true;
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
    if (inputFile_ >= 0) ::close(inputFile_);
    if (savedLock_ >= 0) ::close(savedLock_);
}

bool PdfDocument::wasRepaired() const { return doc_ && pdf_was_repaired(ctx_, doc_); }

Status PdfDocument::fail(Status status, std::string message) {
    lastError_ = std::move(message);
    return status;
}

std::optional<std::string> PdfDocument::givenPassword() const {
    return password_.empty() ? std::nullopt : std::optional<std::string>(password_);
}

std::unique_ptr<PdfDocument> PdfDocument::openAgain(const ContextSettings& settings, OpenError& error) const {
    // Not locked: this process holds the lock, if any.
    return open("/proc/self/fd/" + std::to_string(input_.fd), givenPassword(), error, InputLock::kNone, settings);
}

FileWatch PdfDocument::watchInput(const std::string& path) const {
    return keptLook_ ? FileWatch(path, *keptLook_, input_.fd) : FileWatch(path, FileLook{}, -1);
}

bool PdfDocument::replacesInput(const std::string& targetPath) const {
    struct stat target {
    }, held{};
    if (::stat(targetPath.c_str(), &target) != 0) return false;
    for (int fd : {inputFile_ >= 0 ? inputFile_ : input_.fd, savedLock_})
        if (fd >= 0 && ::fstat(fd, &held) == 0 && held.st_dev == target.st_dev && held.st_ino == target.st_ino)
            return true;
    return false;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vorn::pdf
