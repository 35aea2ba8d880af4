// The input's bytes copied to a private file, and the watch on the file a
// path names: a stat each time, the bytes' SHA-256 only when it looks
// other than before.
#include "pdf/document/kept_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn::pdf {
namespace {

constexpr std::size_t kChunk = 1u << 20;

FileLook lookOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// pread, again when a signal broke it off.
ssize_t readAt(int fd, char* into, std::size_t size, off_t at) {
    ssize_t n;
    do n = ::pread(fd, into, size, at);
    while (n < 0 && errno == EINTR);
    return n;
}

bool writeAll(int fd, const char* from, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// An unnamed file that only this process reaches: in TMPDIR (or /tmp),
// else in memory.
int newPrivateFile() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. O_TMPFILE fails where the folder is missing or its file
    // system cannot make unnamed files; memory is used then.
    const int fd = ::open(folder != nullptr && *folder != '\0' ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : ::memfd_create("vorn-input", MFD_CLOEXEC);
}

// The SHA-256 of everything the descriptor reads; none on a read error.
std::optional<std::array<unsigned char, 32>> digestOf(int fd) {
    std::vector<char> buffer(kChunk);
    fz_sha256 state;
    fz_sha256_init(&state);
    // Reading by offset from 0 neither uses nor moves the descriptor's own position, which
    // duplicates of it share.
    for (off_t at = 0;;) {
        const ssize_t n = readAt(fd, buffer.data(), buffer.size(), at);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        fz_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(n));
        at += n;
    }
    std::array<unsigned char, 32> digest{};
    fz_sha256_final(&state, digest.data());
    return digest;
}

// The SHA-256 of the file a path names and how it looked while it was
// read; none when it cannot be read or changed while it was.
std::optional<std::array<unsigned char, 32>> digestOfFile(const std::string& path, FileLook& look) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat before {}, after{};
    std::optional<std::array<unsigned char, 32>> digest;
    // Both looks are taken through the open descriptor, not the path, so they describe the very
    // file that was read even if the path is given to another meanwhile.
    if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) digest = digestOf(fd);
    if (digest && (::fstat(fd, &after) != 0 || !sameLook(lookOf(before), lookOf(after)))) digest.reset();
    ::close(fd);
    if (digest) look = lookOf(before);
    return digest;
}

}  // namespace

bool sameLook(const FileLook& a, const FileLook& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && sameTime(a.modified, b.modified) &&
           sameTime(a.changed, b.changed);
}

int keepCopy(int fd, FileLook& look, std::string& message) {
    std::vector<char> buffer(kChunk);
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat before {}, after{};
        if (::fstat(fd, &before) != 0) {
            message = std::strerror(errno);
            return -1;
        }
        // Each attempt starts with a new file, so nothing of a copy given up stays in the next.
        const int copy = newPrivateFile();
        if (copy < 0) {
            message = std::string("cannot make a private copy of it: ") + std::strerror(errno);
            return -1;
        }
        off_t at = 0;
        // Zero bytes read ends the loop. A failed read has n below 0 and is tested first, so it
        // never reaches writeAll as a huge size.
        for (ssize_t n; (n = readAt(fd, buffer.data(), buffer.size(), at)) != 0; at += n) {
            if (n < 0 || !writeAll(copy, buffer.data(), static_cast<std::size_t>(n))) {
                message = std::string(n < 0 ? "" : "cannot make a private copy of it: ") + std::strerror(errno);
                ::close(copy);
                return -1;
            }
        }
        // The byte count must match too: a file of 5000 bytes that gave only 4096 is copied again
        // even if its look stayed the same.
        if (::fstat(fd, &after) == 0 && at == before.st_size && sameLook(lookOf(before), lookOf(after))) {
            look = lookOf(before);
            return copy;
        }
        ::close(copy);
    }
    message = "it keeps changing while it is read";
    return -1;
}

// The descriptor is duplicated so that the watch can outlive its giver. With bytes at -1 there is
// nothing to compare with, and a file whose look differs from the given one is reported as
// kChanged until takeFile succeeds.
FileWatch::FileWatch(std::string path, const FileLook& look, int bytes)
    : path_(std::move(path)), opened_(look), bytes_(bytes >= 0 ? ::fcntl(bytes, F_DUPFD_CLOEXEC, 0) : -1), seen_(look) {}

FileWatch::~FileWatch() {
    if (bytes_ >= 0) ::close(bytes_);
}

// The members' initial values leave bytes_ at -1, so the assignment finds no descriptor to close.
FileWatch::FileWatch(FileWatch&& other) noexcept { *this = std::move(other); }

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
    if (this == &other) return *this;
    if (bytes_ >= 0) ::close(bytes_);
    path_ = std::move(other.path_);
    opened_ = other.opened_;
    // The source is left with -1, so its destructor does not close the descriptor taken over.
    bytes_ = std::exchange(other.bytes_, -1);
    digest_ = other.digest_;
    seen_ = other.seen_;
    found_ = other.found_;
    return *this;
}

// The digest is made at the first need and kept; the descriptor is closed only then, so a failed
// read can be tried again at a later look.
std::optional<FileWatch::Digest> FileWatch::wanted() {
    if (!digest_ && bytes_ >= 0) {
        digest_ = digestOf(bytes_);
        if (digest_) {
            ::close(bytes_);
            bytes_ = -1;
        }
    }
    return digest_;
}

FileMatch FileWatch::look() {
    struct stat st {};
    // These results are not stored: seen_ and found_ still describe the last file examined.
    if (::stat(path_.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? FileMatch::kMissing
                                                                                    : FileMatch::kChanged;
    FileLook now = lookOf(st);
    // An unchanged look repeats the last finding, kChanged as well as kSame, without reading the
    // file.
    if (sameLook(now, seen_)) return found_;
    FileMatch found = FileMatch::kChanged;
    // A different size settles it without reading: 1001 bytes cannot be the 1000 watched for.
    if (S_ISREG(st.st_mode) && now.size == opened_.size) {
        const std::optional<Digest> want = wanted();
        // This replaces now with the look of the file actually read, which may no longer be the
        // one the stat above found, so that seen_ and found_ below belong together.
        const std::optional<Digest> have = digestOfFile(path_, now);
        // Being written as it was read: the next look reads it again.
        if (!want || !have) return FileMatch::kChanged;
        if (*have == *want) found = FileMatch::kSame;
    }
    seen_ = now;
    found_ = found;
    return found;
}

// Nothing is altered until the new digest is known, so a failure leaves the old watch working. The
// old bytes are then dropped, since the digest alone serves from here on.
bool FileWatch::takeFile() {
    FileLook now;
    const std::optional<Digest> digest = digestOfFile(path_, now);
    if (!digest) return false;
    if (bytes_ >= 0) ::close(bytes_);
    bytes_ = -1;
    digest_ = digest;
    opened_ = seen_ = now;
    found_ = FileMatch::kSame;
    return true;
}

}  // namespace vorn::pdf
