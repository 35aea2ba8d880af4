// The bytes a document read, kept: a private copy of its input file made
// when it is opened, so that a document kept open long (the browser
// viewer's) shows, measures and saves the file it opened, whatever is done
// to the file since; and a watch that tells whether the file a path names
// still holds those bytes, or the bytes a save put there.
#pragma once

#include <sys/types.h>

#include <array>
#include <ctime>
#include <optional>
#include <string>

namespace vorn::pdf {

// A file as a stat finds it: which file, its size and its times. A write to
// a file, or a change of its times, sets its change time to the present,
// which nobody can set back: a file that looks the same has not been
// written since.
struct FileLook {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
};
bool sameLook(const FileLook& a, const FileLook& b);

// Copies the bytes of the regular file open at fd into a new file of this
// process alone, unnamed (in TMPDIR, or in memory where it cannot be made
// there), and gives its descriptor, owned by the caller, and how the file
// looked while it was copied. A file that changes while it is copied is
// copied again. -1 with `message` filled on failure.
int keepCopy(int fd, FileLook& look, std::string& message);

// What a look at the file a path names finds.
enum class FileMatch {
    kSame,     // it holds the bytes watched for
    kChanged,  // other bytes, or not a file that can be read
    kMissing,  // nothing there
};

// Whether the file a path names holds the bytes watched for: at first the
// bytes kept at `bytes` (a descriptor, duplicated here; the file must not
// change), as the file at `path` was when they were read.
class FileWatch {
public:
    FileWatch() = default;
    FileWatch(std::string path, const FileLook& look, int bytes);
    ~FileWatch();
    FileWatch(FileWatch&& other) noexcept;
    FileWatch& operator=(FileWatch&& other) noexcept;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // A stat of the file; its bytes are read and compared only when it looks
    // other than it did at the last look (touched, written, or another file
    // put there), so that looking often costs little.
    FileMatch look();
    // From now on the bytes watched for are those the file at the path holds
    // now (a save has just put them there). False when it cannot be read.
    bool takeFile();

private:
    using Digest = std::array<unsigned char, 32>;
    // The digest of the bytes watched for: read from bytes_ the first time.
    std::optional<Digest> wanted();

    std::string path_;
    FileLook opened_;  // the file when the bytes watched for were read
    int bytes_ = -1;   // a file holding them, owned; -1 once digest_ is known alone
    std::optional<Digest> digest_;
    // The last look that read the file, and what it found.
    FileLook seen_;
    FileMatch found_ = FileMatch::kSame;
};

}  // namespace vorn::pdf
