// PdfDocument saved: the crop boxes set handed to the writer, which writes
// and checks a new file beside the target (pdf/save/document_writer.h);
// that file then put in the target's place, taking the input's lock with it
// when it replaces the input.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pdf/document/pdf_document.h"

namespace vorn::pdf {

// The document as the writer asks it.
class PdfDocument::Saved final : public SavedDocument {
public:
    explicit Saved(PdfDocument& document) : document_(document) {}
    int pageCount() const override { return document_.pageCount_; }
    Status boxes(int page, FixedRect* media, FixedRect* crop) override {
        return document_.readBoxes(page, media, crop);
    }
    // The page table is read again from the document as written.
    void rewritten() override { document_.pageTable_ = PageTable::kUnread; }
    std::unique_ptr<ShownPages> openWritten(int fd, std::string& message) override;

private:
    PdfDocument& document_;
};

// A file written, opened as a document.
class PdfDocument::Written final : public ShownPages {
public:
    explicit Written(std::unique_ptr<PdfDocument> document) : document_(std::move(document)) {}
    int pageCount() const override { return document_->pageCount_; }
    Status boxes(int page, FixedRect* media, FixedRect* crop) override {
        return document_->readBoxes(page, media, crop);
    }

private:
    std::unique_ptr<PdfDocument> document_;
};

std::unique_ptr<ShownPages> PdfDocument::Saved::openWritten(int fd, std::string& message) {
    OpenError error;
    std::unique_ptr<PdfDocument> written =
        PdfDocument::open("/proc/self/fd/" + std::to_string(fd), document_.givenPassword(), error, InputLock::kNone);
    if (!written) {
        message = error.message;
        return nullptr;
    }
    return std::make_unique<Written>(std::move(written));
}

Status PdfDocument::save(const std::string& targetPath, SaveMethod* method) {
    const std::string failure = "cannot save " + targetPath + ": ";
    std::vector<CropChange> changes;
    for (const auto& [key, set] : cropBoxes_) changes.push_back({set.page, set.box});
    const SaveInput input{&mupdf_, doc_, input_.fd, input_.size, password_, fileMode_, pageCount_};
    Saved saved(*this);
    CheckedFile written;
    std::string message;
    if (const Status status = writeCheckedFile(input, saved, changes, targetPath, written, message); status != kOk)
        return fail(status, std::move(message));

    // Replacing the locked input, the lock moves to the file that takes its
    // place, so that a run waiting for it reads this one's result.
    std::string problem;
    int lock = -1;
    if (locked_ && replacesInput(targetPath)) {
        lock = ::dup(written.file.fd);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
            problem = "cannot lock " + written.name + ": " + std::strerror(errno);
    }
    if (problem.empty() && !putInPlace(written.file, targetPath))
        problem = "cannot put " + written.name + " in place: " + std::strerror(errno);
    if (!problem.empty()) {
        if (lock >= 0) ::close(lock);
        discardNewFile(written.file);
        return fail(kErrorDocument, failure + problem);
    }
    if (lock >= 0) {
        if (savedLock_ >= 0) ::close(savedLock_);
        savedLock_ = lock;
    }
    const std::string directory = folderOf(targetPath);
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = dir >= 0 && flushFile(dir) == 0;
    const int err = errno;
    if (dir >= 0) ::close(dir);
    if (!flushed)
        return fail(kErrorDocument, failure + "cannot flush directory " + directory + ": " + std::strerror(err));
    if (method) *method = written.method;
    return kOk;
}

}  // namespace vorn::pdf
