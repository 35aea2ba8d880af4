// Output places, previews and the document's save.
#include "app/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/session.h"
#include "pdf/save/new_files.h"
#include "pdf/picture/preview.h"

namespace vorn::app {

namespace {

using vorn::pdf::sameFile;

// Makes the temporary file for path, with the mode a new file gets.
bool makeTemporaryBeside(const std::string& path, PendingFile& pending, std::string& error) {
    std::string temporary;
    const int fd = vorn::pdf::createTemporaryBeside(path, temporary);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The mode is set through the descriptor before anything is written to the file.
    const bool moded = ::fchmod(fd, vorn::pdf::newFileMode(0666)) == 0;
    // errno is copied before close, which may change it, so that the message tells why fchmod
    // failed.
    const int modeError = errno;
    ::close(fd);
    if (!moded) {
        vorn::pdf::removeTemporary(temporary);
        error = std::strerror(modeError);
        return false;
    }
    // Filled only on success: after a failure the caller has no temporary file to remove.
    pending = {temporary, path};
    return true;
}

bool isPdfSuffix(const std::string& suffix) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char
    // for bytes above 0x7F.
    return suffix.size() == 4 && suffix[0] == '.' && std::tolower(static_cast<unsigned char>(suffix[1])) == 'p' &&
           std::tolower(static_cast<unsigned char>(suffix[2])) == 'd' &&
           std::tolower(static_cast<unsigned char>(suffix[3])) == 'f';
}

}  // namespace

std::string derivedOutputPath(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t dot = input.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) && isPdfSuffix(input.substr(dot)))
        return input.substr(0, dot) + "-cropped" + input.substr(dot);
    return input + "-cropped.pdf";
}

std::string outputName(const std::string& input, const std::optional<std::string>& output, bool inPlace) {
    return inPlace ? input : output.value_or(derivedOutputPath(input));
}

std::string previewPath(const std::string& pattern, int page) {
    const std::size_t at = pattern.find("%d");
    // Only the first %d is replaced, and by plain text, not by printf, so other percent signs stay
    // as they are. With p%d.png, page 4 gives p5.png.
    return at == std::string::npos ? pattern
                                   : pattern.substr(0, at) + std::to_string(page + 1) + pattern.substr(at + 2);
}

bool writablePlace(const std::string& given, std::string& place, std::string& why) {
    place = given;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. The link is resolved here
    // because a rename onto its name would replace the link and leave the file it points to
    // unchanged.
    if (::lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(given.c_str(), resolved) == nullptr) {
            why = "it is a link to nothing";
            return false;
        }
        place = resolved;
    }
    // From here on st describes the resolved place, and means something only when exists is true.
    const bool exists = ::stat(place.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        why = "it is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    const std::string folder = vorn::pdf::folderOf(place);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0) {
        why = "the folder " + folder + " does not exist";
        return false;
    }
    if (!S_ISDIR(folderStat.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    // Making a temporary file and renaming it over the place changes the folder's entries, so the
    // folder's permissions are what count, not those of the file being replaced.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "the folder " + folder + " is not writable";
        return false;
    }
    const uid_t me = ::geteuid();
    // In a sticky folder such as /tmp, a file can be renamed over only by its owner, the folder's
    // owner or root. Write access to the folder, tested above, does not show this.
    if (exists && (folderStat.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && folderStat.st_uid != me) {
        why = "it belongs to another user, in a folder where only they may replace it";
        return false;
    }
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and when there is no fixed limit; NAME_MAX then stands in.
    if (longest <= 0) longest = NAME_MAX;
    const std::size_t slash = place.rfind('/');
    // Only the last part of the path is measured, in bytes: out/a.pdf has 9 bytes with its slash
    // at 3, so 9 - 4 = 5.
    if (static_cast<long>(place.size() - (slash == std::string::npos ? 0 : slash + 1)) > longest) {
        why = "the name is too long";
        return false;
    }
    return true;
}

bool samePlace(const std::string& a, const std::string& b) {
    if (sameFile(a, b)) return true;
    std::error_code ea, eb;
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so
    // out/new.pdf and out/./new.pdf compare equal before new.pdf is made, given that out exists.
    // An error on either path counts as not the same place.
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

void removeTemporaries(const std::vector<PendingFile>& files) {
    for (const PendingFile& file : files) vorn::pdf::removeTemporary(file.temporary);
}

// All or nothing: if the third of five previews fails, the two already drawn are removed as well
// and drawn comes back empty. Nothing reaches its final place here; that is left to placePreviews.
ExitStatus drawPreviews(Session& session, const std::vector<std::pair<int, std::string>>& previews,
                        std::vector<PendingFile>& drawn) {
    vorn::pdf::PdfDocument& document = session.document();
    for (const auto& [page, path] : previews) {
        FixedRect media{}, crop{};
        std::string message;
        PendingFile pending;
        // A page that cannot be read is the input's fault, not the preview's.
        viewer::Status read = document.mediaBox(page, media);
        // The crop box is read only after the media box was, so read keeps the first failure.
        if (read == viewer::kOk) read = document.cropBox(page, crop);
        ExitStatus status = kSuccess;
        if (read != viewer::kOk) {
            status = session.pageProblem(page, read, message);
            message = "cannot draw the preview of page " + std::to_string(page + 1) + ": " + message;
        } else if (!makeTemporaryBeside(path, pending, message)) {
            status = kCannotWrite;
            message = "cannot write the preview " + path + ": " + message;
        } else {
            // Listed before it is drawn, so that the cleanup below also removes a picture that
            // failed halfway.
            drawn.push_back(pending);
            if (vorn::pdf::renderPreview(document, page, media, crop, pending.temporary, message) != viewer::kOk) {
                status = kCannotWrite;
                // The most specific reason wins: the renderer's message, then the document's last
                // error, then a fixed text, so the user is not shown an empty cause.
                if (message.empty()) message = document.lastError();
                if (message.empty()) message = "the page cannot be drawn";
                message = "cannot write the preview " + path + ": " + message;
            }
        }
        if (status != kSuccess) {
            removeTemporaries(drawn);
            drawn.clear();
            session.say(message);
            return status;
        }
    }
    return kSuccess;
}

// Previews go into place one by one, and those already renamed stay there after a failure. placed
// therefore lists what was really put in place, also when the status is kCannotWrite.
ExitStatus placePreviews(Session& session, const std::vector<PendingFile>& drawn, std::vector<std::string>& placed) {
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        if (::rename(drawn[k].temporary.c_str(), drawn[k].path.c_str()) != 0) {
            session.say("cannot write the preview " + drawn[k].path + ": " + std::strerror(errno));
            // The range starts at k, the file whose rename failed: with three previews and a
            // failure at k = 1, the first stays and the temporaries of the other two are removed.
            removeTemporaries({drawn.begin() + static_cast<std::ptrdiff_t>(k), drawn.end()});
            return kCannotWrite;
        }
        // Done only once the rename has worked, when the temporary name no longer exists.
        vorn::pdf::forgetTemporary(drawn[k].temporary);
        placed.push_back(drawn[k].path);
    }
    return kSuccess;
}

namespace {

// Copies a file to standard output; false with errno set on failure.
bool copyToStandardOutput(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[1 << 16];
    bool ok = true;
    for (ssize_t got; ok && (got = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            // A read interrupted by a signal is tried again; any other error clears ok, which ends
            // the loop with errno still set.
            ok = errno == EINTR;
            continue;
        }
        // write may take fewer bytes than asked, as a pipe often does. If 4096 of 65536 bytes go
        // out, the next call starts at buffer + 4096; an interrupted write leaves sent as it was
        // and is repeated.
        for (ssize_t sent = 0; ok && sent < got;) {
            const ssize_t wrote = ::write(STDOUT_FILENO, buffer + sent, static_cast<std::size_t>(got - sent));
            if (wrote < 0 && errno != EINTR) ok = false;
            if (wrote > 0) sent += wrote;
        }
    }
    const int error = errno;
    ::close(in);
    // close may change errno, and the caller builds its message from it.
    errno = error;
    return ok;
}

ExitStatus saveToStandardOutput(Session& session, vorn::pdf::SaveMethod& method) {
    const char* folder = std::getenv("TMPDIR");
    std::string temporary;
    // The name given only says where the temporary file goes. The descriptor is closed straight
    // away, since saveDocument works from the path.
    const int fd = vorn::pdf::createTemporaryBeside(
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/vorn-output.pdf", temporary);
    if (fd < 0) {
        session.say(std::string("cannot make a temporary file for standard output: ") + std::strerror(errno));
        return kCannotWrite;
    }
    ::close(fd);
    // This calls back into saveDocument with a real path, so it takes the ordinary branch and
    // reports its own failures.
    ExitStatus status = saveDocument(session, temporary, method);
    // Copying starts only after a complete save, so a failed save sends no part of a PDF to
    // standard output. A copy that fails midway may already have sent some.
    if (status == kSuccess && !copyToStandardOutput(temporary)) {
        session.say(std::string("cannot write the PDF to standard output: ") + std::strerror(errno));
        status = kCannotWrite;
    }
    // Reached whether the save and the copy worked or not.
    vorn::pdf::removeTemporary(temporary);
    return status;
}

}  // namespace

ExitStatus saveDocument(Session& session, const std::string& target, vorn::pdf::SaveMethod& method) {
    if (target == kStandardOutput) return saveToStandardOutput(session, method);
    vorn::pdf::PdfDocument& document = session.document();
    // Set before the save, so the caller's variable has a definite value even if the save fails
    // before choosing a method.
    method = vorn::pdf::SaveMethod::kIncremental;
    if (const viewer::Status saved = document.save(target, &method); saved != viewer::kOk) {
        if (saved == viewer::kErrorDamaged) {
            session.say(session.input() + " is damaged beyond repair: " + document.lastError());
            return kDamaged;
        }
        session.say("cannot write " + target + ": " + document.lastError());
        return kCannotWrite;
    }
    // A repaired input still counts as success; the message is the only difference in the outcome
    // besides method.
    if (method == vorn::pdf::SaveMethod::kFullRewrite)
        session.say(session.input() + " was damaged and has been repaired: " + target +
                    " is a full rewrite, not an update of the original bytes");
    return kSuccess;
}

const char* saveMethodName(vorn::pdf::SaveMethod method) {
    return method == vorn::pdf::SaveMethod::kIncremental ? "incremental update" : "full rewrite";
}

}  // namespace vorn::app
