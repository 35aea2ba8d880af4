/*
 * Helps fuzz targets put an input on disk, compare page boxes and report what they contradict.
 * Trouble with the disk and a real finding end the process differently: the first exits with
 * status 99, the second aborts. Neither way out runs atexit handlers, so the work folder then
 * stays behind. The folder's path is the one mutable state the functions share.
 */
#include "tests/fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer/fixed.h"

namespace vorn::fuzz {
namespace {

// Empty until workFolder has made the folder, which is how both users tell whether there is one.
std::string folder;

void removeFolder() {
    if (folder.empty()) return;
    // The names are collected before the first unlink, so the directory does not change while it
    // is being read. A subfolder would survive this and make the rmdir fail.
    for (const std::string& name : listing(folder)) ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "vorn fuzz: %s: %s\n", what.c_str(), std::strerror(errno));
    std::_Exit(99);
}

}  // namespace

const std::string& workFolder() {
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) broken("cannot make a folder " + pattern);
        folder = pattern;
        std::atexit(removeFolder);
    }
    return folder;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) broken("cannot create " + path);
    // write may take fewer bytes than asked, so the rest is tried again; size 0 leaves an empty
    // file.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) broken("cannot write " + path);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) broken("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) broken("cannot open " + path);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) broken("cannot read " + path);
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> listing(const std::string& path) {
    std::set<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) broken("cannot list " + path);
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}

std::string boxText(const FixedRect& box) {
    return '[' + viewer::pointsText(box.left) + ' ' + viewer::pointsText(box.bottom) + ' ' +
           viewer::pointsText(box.right) + ' ' + viewer::pointsText(box.top) + ']';
}

bool normalised(const FixedRect& box) { return box.left < box.right && box.bottom < box.top; }

// Not the opposite of normalised: a box with left == right == 5 is neither.
bool inverted(const FixedRect& box) { return box.left > box.right || box.bottom > box.top; }

bool inside(const FixedRect& inner, const FixedRect& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.bottom >= outer.bottom &&
           inner.top <= outer.top;
}

bool sameAfterRoundTrip(const FixedRect& a, const FixedRect& b) {
    // A float holds 24 bits: a value of v Fixed units may move by v / 2^24,
    // and by half a unit more in the rounding back to Fixed.
    auto near = [](std::int32_t x, std::int32_t y) {
        // In 64 bits, since the difference of two extreme 32-bit values would overflow.
        const std::int64_t d = static_cast<std::int64_t>(x) - y;
        const std::int64_t magnitude = std::max<std::int64_t>(std::abs(static_cast<std::int64_t>(x)), 1);
        // Integer division: for x = 8388608 it gives 2, so y may be up to 4 units away.
        return std::abs(d) <= magnitude / (1 << 22) + 2;
    };
    return near(a.left, b.left) && near(a.top, b.top) && near(a.right, b.right) && near(a.bottom, b.bottom);
}

void finding(const char* kind, const std::string& what) {
    // Read once, at the first finding; later changes to the variable have no effect.
    static const std::set<std::string> ignored = [] {
        std::set<std::string> kinds;
        const char* list = std::getenv("VORN_FUZZ_IGNORE");
        std::string word;
        for (const char* c = list ? list : "";; ++c) {
            // The end of the text also closes a word, so "a,,b" gives a and b.
            if (*c == '\0' || *c == ',' || *c == ' ') {
                if (!word.empty()) kinds.insert(word);
                word.clear();
                if (*c == '\0') break;
            } else {
                word += *c;
            }
        }
        return kinds;
    }();
    if (ignored.count(kind)) throw Ignored{};
    std::fprintf(stderr, "vorn fuzz finding (%s): %s\n", kind, what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorn::fuzz
