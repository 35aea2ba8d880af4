// Small PDF files for tests, written with MuPDF: pages with given boxes,
// rotation and marks, optional annotations, a form field and bookmarks,
// and encrypted, password-protected and damaged variants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::fixtures {

// A box written as the array [a b c d], in this order, so reversed
// coordinates can be written too.
using Box = std::array<double, 4>;

// A black filled rectangle, in default user space.
struct FilledRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A line of Helvetica with its baseline starting at (x, y).
struct TextLine {
    double x = 0, y = 0, size = 12;
    std::string text;
};

// A page; the setters chain: TestPage().crop({0, 0, 300, 400}).rotated(90).
struct TestPage {
    // Nothing: the page inherits the media box of the /Pages node.
    std::optional<Box> mediaBox = Box{0, 0, 612, 792};
    std::optional<Box> cropBox;
    int rotate = 0;
    std::vector<FilledRect> rects;  // no rects and no text: an empty page
    std::vector<TextLine> text;
    bool link = false;       // a link annotation to a web address
    bool note = false;       // a text annotation
    bool textField = false;  // a form text field on this page

    TestPage& media(const Box& box) { return mediaBox = box, *this; }
    TestPage& inheritMedia() { return mediaBox.reset(), *this; }
    TestPage& crop(const Box& box) { return cropBox = box, *this; }
    TestPage& rotated(int degrees) { return rotate = degrees, *this; }
    TestPage& fill(double x, double y, double width, double height) {
        return rects.push_back({x, y, width, height}), *this;
    }
    TestPage& line(double x, double y, double size, std::string words) {
        return text.push_back({x, y, size, std::move(words)}), *this;
    }
    TestPage& withLink() { return link = true, *this; }
    TestPage& withNote() { return note = true, *this; }
    TestPage& withTextField() { return textField = true, *this; }
};

enum class Security {
    kNone,
    kNoModify,      // empty user password, owner password set, changes forbidden
    kUserPassword,  // opening needs kUserPassword (or kOwnerPassword)
};

enum class Damage {
    kNone,
    kBrokenXref,    // the cross-reference offsets are wrong: readers must repair
    kBeyondRepair,  // only the header and a few bytes are left
    kCutInALink,    // the file ends inside a link annotation: the pages can be
                    // read after a repair, but a full rewrite cannot be made
};

inline constexpr const char* kUserPassword = "user";
inline constexpr const char* kOwnerPassword = "owner";
// Permission bits of the kNoModify file: all but "modify contents" (8).
inline constexpr std::uint32_t kNoModifyPermissions = 0xFFFFFFF4u;

// A document; without pages it has one empty Letter page.
struct TestDocument {
    std::vector<TestPage> pages;
    std::optional<Box> pagesMediaBox;  // /MediaBox on the /Pages node
    bool outline = false;              // one bookmark per page
    Security security = Security::kNone;
    Damage damage = Damage::kNone;

    TestDocument& page(TestPage layout) { return pages.push_back(std::move(layout)), *this; }
    TestDocument& pagesMedia(const Box& box) { return pagesMediaBox = box, *this; }
    TestDocument& withOutline() { return outline = true, *this; }
    TestDocument& secured(Security kind) { return security = kind, *this; }
    TestDocument& damaged(Damage kind) { return damage = kind, *this; }
};

// Writes the document to path; throws std::runtime_error on failure.
void writePdf(const std::string& path, const TestDocument& layout);

// Writes a file that is not a PDF at all.
void writeNotPdf(const std::string& path);

// Reads a whole file; throws std::runtime_error if it cannot.
std::string readFile(const std::string& path);

// Writes bytes to a file; throws std::runtime_error if it cannot.
void writeFile(const std::string& path, const std::string& bytes);

// What a shell command printed (standard output and error) and its status
// as pclose gives it.
struct Output {
    int status;
    std::string text;
};
Output run(const std::string& command);

// A PDF file of these objects, written as given and numbered from 1;
// object 1 is the catalog. With brokenXref, startxref points nowhere and
// readers must rebuild the cross-reference table.
std::string rawPdf(const std::vector<std::string>& objects, bool brokenXref = false);

}  // namespace vorn::fixtures
