// The writer of a document's file, step by step: the objects to write
// again copied from the input, a new file beside the target, the input's
// bytes or MuPDF's full rewrite in it, the update after them, the check of
// what was written, and the new file's mode and flush.
#include "pdf/save/document_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/early_repair.h"
#include "pdf/document/mupdf_frame.h"
#include "pdf/save/file_update.h"
#include "pdf/save/page_rewrites.h"
#include "pdf/save/reopened_file.h"
#include "pdf/save/written_check.h"

namespace vorn::pdf {
namespace {

// The widest run of numbers listed again in a save's update to join the
// subsections on either side: a few hundred bytes for each gap at most.
constexpr std::int64_t kWidestGapKept = 32;

std::string errnoText(int err) { return std::strerror(err); }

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

// Copies the input's bytes, as opened, to the start of fd.
bool copyInput(int in, std::int64_t size, int fd) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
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

// One save, its steps in the order they are made; each step after the new
// file is made runs only while no problem has been met.
class DocumentWriter {
public:
    DocumentWriter(const SaveInput& input, SavedDocument& document, const std::string& targetPath)
        : input_(input),
          document_(document),
          mupdf_(*input.mupdf),
          ctx_(mupdf_.context()),
          failure_("cannot save " + targetPath + ": "),
          targetPath_(targetPath) {}
    ~DocumentWriter() { closeReopened(ctx_, reopened_); }
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    Status write(const std::vector<CropChange>& changes, CheckedFile& written, std::string& message);

private:
    Status failed(Status status, std::string why) {
        message_ = std::move(why);
        return status;
    }
    Status failed(const SaveProblem& problem) {
        return failed(problem.damaged ? kErrorDamaged : kErrorDocument,
                      problem.damaged ? problem.text : failure_ + problem.text);
    }
    Status run(const std::vector<CropChange>& changes);
    bool prepareRewrites(const std::vector<CropChange>& set);
    void writeStart();
    void writeUpdate();
    void checkBack();
    void makeReady();

    const SaveInput& input_;
    SavedDocument& document_;
    MupdfFrame& mupdf_;
    fz_context* ctx_;
    const std::string failure_;
    const std::string& targetPath_;
    std::string message_;
    bool incremental_ = false;
    ReopenedFile reopened_;  // the input as its file has it
    std::vector<PageChange> changes_;
    std::vector<Rewrite> rewrites_;
    std::vector<KeptEntry> kept_;  // entries of the input the update lists again
    UpdateBase base_;              // what the update was composed on
    std::string update_;           // the update's bytes, as written
    NewFile file_;
    std::string name_;  // of the new file, for messages
    SaveProblem problem_;
};

Status DocumentWriter::write(const std::vector<CropChange>& changes, CheckedFile& written, std::string& message) {
    if (const Status status = run(changes); status != kOk) {
        message = message_;
        return status;
    }
    written.file = file_;
    written.name = name_;
    written.method = incremental_ ? SaveMethod::kIncremental : SaveMethod::kFullRewrite;
    return kOk;
}

Status DocumentWriter::run(const std::vector<CropChange>& changes) {
    // Only a repaired input is written in full: its bytes as they stand do
    // not hold the document MuPDF read. (MuPDF's own incremental writer
    // also refuses a file with both cross-reference tables and streams,
    // but the update here is this writer's, in the form of the file's last
    // section, which every reader of such a file takes.)
    incremental_ = !pdf_was_repaired(ctx_, input_.doc);
    if (!changes.empty() && !prepareRewrites(changes)) return failed(problem_);
    const std::string directory = folderOf(targetPath_);
    if (!createNewFileBeside(targetPath_, file_))
        return failed(kErrorDocument,
                      failure_ + "cannot create a temporary file in " + directory + ": " + errnoText(errno));
    name_ = file_.temporary.empty() ? "the new file" : file_.temporary;
    writeStart();
    if (problem_.text.empty() && !rewrites_.empty()) writeUpdate();
    if (problem_.text.empty()) checkBack();
    if (problem_.text.empty()) makeReady();
    if (!problem_.text.empty()) {
        discardNewFile(file_);
        return failed(problem_);
    }
    return kOk;
}

// The objects to write again, as the input has them. A document MuPDF has
// not repaired is its file as opened, its changes kept apart: its own page
// objects and the file's entries for them are the input's, found without
// reading the file again. A repaired one is not: the input is opened again,
// which no change since has touched.
bool DocumentWriter::prepareRewrites(const std::vector<CropChange>& set) {
    // Repaired as the document was when it was opened, where it was: the
    // same objects for the same pages.
    if (incremental_) {
        borrowDocument(input_.doc, reopened_);
    } else if (!reopenFile(mupdf_, input_.fd, input_.password, reopened_) ||
               !mupdf_.run([&] { repairWhereMupdfWould(ctx_, reopened_.doc, input_.fd, input_.size); })) {
        problem_ = {"cannot read the input again: " + mupdf_.message(), false};
        return false;
    }
    // Each box as the page shows it, clipped to the media box, so that
    // every reader sees the same; as set where the media box is unreadable.
    for (const CropChange& change : set) {
        FixedRect shown{};
        if (document_.boxes(change.page, nullptr, &shown) != kOk) shown = change.box;
        changes_.push_back({change.page, shown, 0, nullptr});
    }
    return findRewrites(mupdf_, input_.doc, reopened_, changes_, rewrites_, problem_) &&
           copyRewrites(mupdf_, reopened_, input_.fd, changes_, rewrites_, problem_);
}

// First the input's bytes, or for an input that was repaired, MuPDF's
// rewrite of it.
void DocumentWriter::writeStart() {
    if (incremental_) {
        if (!copyInput(input_.fd, input_.size, file_.fd))
            problem_ = {"cannot copy the input to " + name_ + ": " + errnoText(errno), false};
        return;
    }
    pdf_write_options options = pdf_default_write_options;
    options.do_encrypt = PDF_ENCRYPT_KEEP;
    // MuPDF takes the written file for the document's file from now on;
    // later saves start again from the input's bytes.
    pdf_document* doc = input_.doc;
    const std::int64_t startxref = doc->startxref;
    FdOutput target{file_.fd, 0};
    // A syntax error here is in the input: an object that only the full
    // rewrite reads, and that cannot be parsed.
    if (!mupdf_.run([&] { writeDocument(ctx_, doc, &target, &options); }))
        problem_ = {mupdf_.message(), mupdf_.code() == FZ_ERROR_SYNTAX};
    doc->startxref = startxref;
    document_.rewritten();
}

// Then the update. Entries of the input it lists again are read back too.
void DocumentWriter::writeUpdate() {
    struct stat st {};
    UpdateBase& base = base_;
    std::string why;
    if (::fstat(file_.fd, &st) != 0) {
        problem_ = {"cannot read back " + name_ + ": " + errnoText(errno), false};
        return;
    }
    if (!readUpdateBase(file_.fd, st.st_size, incremental_ ? reopened_.doc->startxref : -1, base, why)) {
        problem_ = {"cannot add to " + std::string(incremental_ ? "the input" : "its full rewrite") + ": " + why,
                    incremental_};
        return;
    }
    int size = 0;
    pdf_document* doc = input_.doc;
    mupdf_.run([&] { size = std::max(pdf_xref_len(ctx_, reopened_.doc), pdf_xref_len(ctx_, doc)); });
    base.size = std::max<std::int64_t>(base.size, size);
    std::vector<UpdateObject> objects;
    for (const Rewrite& rewrite : rewrites_) objects.push_back({rewrite.num, rewrite.gen, rewrite.written});
    // Objects near each other share a subsection: the few between them are
    // listed again as the input has them. Readers pay for every subsection
    // when they open the file.
    if (incremental_) {
        const std::vector<std::int64_t> gaps = gapNumbers(base, objects, kWidestGapKept);
        kept_.reserve(gaps.size());
        const bool read = mupdf_.run([&] {
            if (pdf_was_repaired(ctx_, reopened_.doc)) return;
            for (std::int64_t num : gaps) {
                const pdf_xref_entry entry = xrefEntry(ctx_, reopened_.doc, static_cast<int>(num));
                if (entry.type == 'n' || entry.type == 'f' || entry.type == 'o')
                    kept_.push_back({num, entry.type, entry.ofs, entry.gen});
            }
        });
        if (!read || pdf_was_repaired(ctx_, reopened_.doc)) kept_.clear();
    }
    std::vector<std::int64_t> offsets;
    update_ = composeUpdate(base, objects, offsets, kept_);
    for (std::size_t i = 0; i < rewrites_.size(); ++i) rewrites_[i].offset = offsets[i];
    if (!writeAll(file_.fd, update_.data(), update_.size(), static_cast<off_t>(base.end)))
        problem_ = {"cannot write " + name_ + ": " + errnoText(errno), false};
}

// Nothing goes in place before it reads back as meant. For a full rewrite,
// what MuPDF made of the repaired input is the cause. An update over the
// input's bytes is checked in proportion to it.
void DocumentWriter::checkBack() {
    if (writeFaults().written) writeFaults().written(file_.fd);
    std::string problem;
    WrittenUpdate update{&reopened_, input_.fd, &base_, &update_};
    const bool overInput = incremental_ && !rewrites_.empty() && reopened_.doc;
    if (!checkWritten(mupdf_, input_.password, input_.pageCount, file_.fd, changes_, rewrites_, kept_,
                      overInput ? &update : nullptr, problem) ||
        (!incremental_ && !checkFullRewrite(ctx_, input_.doc, document_, file_.fd, problem)))
        problem_ = {std::string(incremental_ ? "the file written" : "its full rewrite") +
                        " does not read back as meant: " + problem,
                    !incremental_};
}

// The mode of the file replaced, with its owner where we may set it (as
// root), or for a new file the input's less the umask; then flushed.
void DocumentWriter::makeReady() {
    mode_t mode = newFileMode(input_.mode);
    struct stat existing {};
    if (::stat(targetPath_.c_str(), &existing) == 0) {
        mode = existing.st_mode & 0777;
        if (::fchown(file_.fd, existing.st_uid, existing.st_gid) != 0) {
            // Not ours to give away: the new file stays the runner's.
        }
    }
    if (::fchmod(file_.fd, mode) != 0)
        problem_ = {"cannot set the mode of " + name_ + ": " + errnoText(errno)};
    else if (flushFile(file_.fd) != 0)
        problem_ = {"cannot flush " + name_ + ": " + errnoText(errno)};
}

}  // namespace

Status writeCheckedFile(const SaveInput& input, SavedDocument& document, const std::vector<CropChange>& changes,
                        const std::string& targetPath, CheckedFile& written, std::string& message) {
    // On the heap: a ReopenedFile holds a read buffer.
    auto writer = std::make_unique<DocumentWriter>(input, document, targetPath);
    return writer->write(changes, written, message);
}

}  // namespace vorn::pdf
