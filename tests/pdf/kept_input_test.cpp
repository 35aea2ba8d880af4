// The watch on a document's input: a file written again in place, as long
// as it was and with its modification time put back, is found changed
// wherever the change is in it (its bytes are read in chunks of 1 MiB), and
// found the same again once its bytes are back.
#include "pdf/document/kept_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/temp_folder.h"

namespace {

using vorn::pdf::FileMatch;
using vorn::pdf::FileWatch;

class KeptInputTest : public vorn::fixtures::TempFolderTest {
protected:
    KeptInputTest() : TempFolderTest("vorn-kept") {}
};

// Writes bytes over the file in place and puts its modification time
// back: only its change time tells, and the bytes.
void overwriteKeepingTimes(const std::string& file, const std::string& bytes) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The change time moves on: the clock's coarse tick has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

TEST_F(KeptInputTest, SameSizeChangeInPlaceIsFoundAnywhereInTheFile) {
    constexpr std::size_t kMiB = 1u << 20;
    std::string opened(2 * kMiB + 300, '\0');
    for (std::size_t i = 0; i < opened.size(); ++i) opened[i] = static_cast<char>('a' + i % 23);
    const std::string input = path("input.pdf");
    vorn::fixtures::writeFile(input, opened);
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    vorn::pdf::FileLook look;
    std::string message;
    const int kept = vorn::pdf::keepCopy(fd, look, message);
    ::close(fd);
    ASSERT_GE(kept, 0) << message;
    FileWatch watch(input, look, kept);
    ::close(kept);
    EXPECT_EQ(watch.look(), FileMatch::kSame);

    for (const std::size_t at : {std::size_t{0}, kMiB - 1, kMiB, 2 * kMiB, opened.size() - 1}) {
        SCOPED_TRACE(at);
        std::string changed = opened;
        changed[at] = '#';
        overwriteKeepingTimes(input, changed);
        EXPECT_EQ(watch.look(), FileMatch::kChanged);
        EXPECT_EQ(watch.look(), FileMatch::kChanged) << "looked at again";
        overwriteKeepingTimes(input, opened);
        EXPECT_EQ(watch.look(), FileMatch::kSame);
    }
}

}  // namespace
