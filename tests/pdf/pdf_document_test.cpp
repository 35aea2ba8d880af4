/*
 * Checks the opening, page boxes, permissions, ink measuring, saving and preview of PdfDocument on
 * small PDFs that the tests write into a temporary folder. A typical test builds a file, opens it,
 * sets crop boxes, saves to a new name and reads the result back, either through a second
 * PdfDocument or through an outside judge: qpdf, pdfinfo or MuPDF's own page lookup. The two
 * command-line tools must therefore be installed where the tests run. Pages count from 0 in
 * PdfDocument and in qpdf's JSON array, but from 1 in pdfinfo and in error messages. Setting a box
 * changes the open document only; the input file stays as it was until a save writes another one.
 */
#include "pdf/document/pdf_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

extern "C" {
#include <mupdf/pdf.h>
}

#include "pdf/picture/preview.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/temp_folder.h"

using namespace vorn;

namespace vorn {
// GoogleTest finds this printer by argument-dependent lookup, which is why it stands in namespace
// vorn and not in the unnamed one below. Dividing by 65536.0 turns raw units into points, so
// 4734976 prints as 72.25. The stream keeps its default six digits: 1000 + 1/65536 prints as 1000,
// and two boxes that differ in the last bit may look equal in a failure message.
void PrintTo(const FixedRect& r, std::ostream* os) {
    *os << "[l " << r.left / 65536.0 << " b " << r.bottom / 65536.0 << " r " << r.right / 65536.0 << " t "
        << r.top / 65536.0 << "]";
}
}  // namespace vorn

namespace {

namespace fs = std::filesystem;
using namespace vorn::fixtures;
using viewer::Status;
using vorn::pdf::OpenError;
using vorn::pdf::OpenFailure;
using vorn::pdf::PdfDocument;
using vorn::pdf::SaveMethod;

// A box in PDF order: left, bottom, right, top, in points.
FixedRect pdfBox(double l, double b, double r, double t) {
    // Starts at zero because the && chain below stops at the first number that does not convert,
    // leaving the later sides unset. Such a number fails the test through EXPECT, but the box is
    // still returned.
    FixedRect box{};
    EXPECT_TRUE(viewer::fixedFromPoints(l, box.left) && viewer::fixedFromPoints(b, box.bottom) &&
                viewer::fixedFromPoints(r, box.right) && viewer::fixedFromPoints(t, box.top));
    return box;
}

// qpdf's view of a file: pages, outlines, form fields and every object.
nlohmann::json qpdfJson(const std::string& path) {
    // The path is quoted for the shell with single quotes, so a path that holds one itself would
    // break the command. The same goes for the pdfinfo call below.
    const Output out = run("qpdf --json=2 '" + path + "'");
    EXPECT_EQ(out.status, 0) << out.text;
    // The last argument turns exceptions off: text that is no JSON gives a discarded value instead
    // of throwing.
    return nlohmann::json::parse(out.text, nullptr, false);
}

// The page's own /CropBox as qpdf reads it, in Fixed units: the nearest
// to each number.
std::vector<double> qpdfCropBox(const nlohmann::json& j, int page) {
    // The page list gives a reference such as "3 0 R"; the object itself is in the second element
    // of the "qpdf" array under the key "obj:3 0 R".
    const std::string object = j["pages"][page]["object"];
    std::vector<double> units;
    const auto& dict = j["qpdf"][1]["obj:" + object]["value"];
    // Looks in the page's own dictionary only, not in its parents. A page without a /CropBox gives
    // an empty vector, which lets a test tell "never written" from any written box. Rounding takes
    // up the small error of a decimal number read as a double: 72.25 gives 4734976.
    for (const auto& v : dict.value("/CropBox", nlohmann::json::array()))
        units.push_back(std::round(v.get<double>() * 65536));
    return units;
}

// pdfinfo's CropBox line for a page (1-based), two decimals.
std::string pdfinfoCropBox(const std::string& path, int page) {
    // Giving the same number as first and last page limits the report to one page, so the first
    // CropBox line found is the right one.
    const Output out =
        run("pdfinfo -box -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "'");
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find("CropBox:"); at != std::string::npos) {
            // 8 is the length of "CropBox:". Reading with >> skips the column padding, so the
            // result has single spaces whatever the widths of the numbers, as in "72.25 36.50
            // 540.75 700.50".
            std::istringstream numbers(line.substr(at + 8));
            std::string a, b, c, d;
            numbers >> a >> b >> c >> d;
            return a + " " + b + " " + c + " " + d;
        }
    // The whole output goes into the result, so a failed comparison shows what pdfinfo said
    // instead.
    return "no CropBox in: " + out.text;
}

// Holds the helpers shared by the tests below; the folder, path() and files() come from the base
// class.
class PdfDocumentTest : public vorn::fixtures::TempFolderTest {
protected:
    PdfDocumentTest() : TempFolderTest("vorn-pdf") {}

    // Returns the full path, so that a call can stand directly inside open().
    std::string write(const std::string& name, const TestDocument& layout) {
        writePdf(path(name), layout);
        return path(name);
    }

    // For files that are expected to open. A failure is recorded with its message, but the null
    // pointer is still returned, so callers need ASSERT_TRUE before they use the document. Tests
    // of files that must not open call PdfDocument::open themselves.
    static std::unique_ptr<PdfDocument> open(const std::string& file,
                                             std::optional<std::string> password = std::nullopt) {
        OpenError error;
        auto doc = PdfDocument::open(file, password, error);
        EXPECT_TRUE(doc) << error.message;
        return doc;
    }
};

// Puts all the cases into one document, one page each, so a case's place in the table is its page
// number.
TEST_F(PdfDocumentTest, ReadsBoxesAsViewersDo) {
    struct Case {
        const char* what;
        TestPage page;
        Status status;
        FixedRect media, crop;
    };
    // The expected crop box is the part of the page's crop box that lies on the media box: {-50,
    // 100, 700, 900} on a page of 612 x 792 gives 0, 100, 612, 792. Where the two do not meet, or
    // no crop box is given, it is the whole media box. The width of 40000 points would be 40000 *
    // 65536 = 2621440000 units, more than a signed 32-bit integer holds.
    const std::vector<Case> cases = {
        {"inherited media box, no crop box", TestPage().inheritMedia(), viewer::kOk, pdfBox(0, 0, 420, 595),
         pdfBox(0, 0, 420, 595)},
        {"reversed corners", TestPage().media({612, 792, 0, 0}).crop({500, 400, 100, 50}), viewer::kOk,
         pdfBox(0, 0, 612, 792), pdfBox(100, 50, 500, 400)},
        {"crop box beyond the media box", TestPage().crop({-50, 100, 700, 900}), viewer::kOk, pdfBox(0, 0, 612, 792),
         pdfBox(0, 100, 612, 792)},
        {"crop box apart from the media box", TestPage().crop({700, 800, 900, 1000}), viewer::kOk,
         pdfBox(0, 0, 612, 792), pdfBox(0, 0, 612, 792)},
        {"fractions", TestPage().media({0.5, -0.25, 612.75, 792.125}), viewer::kOk, pdfBox(0.5, -0.25, 612.75, 792.125),
         pdfBox(0.5, -0.25, 612.75, 792.125)},
        {"A4 in decimals", TestPage().media({0, 0, 595.28, 841.89}).crop({56.69, 56.69, 538.58, 785.2}), viewer::kOk,
         pdfBox(0, 0, 595.28, 841.89), pdfBox(56.69, 56.69, 538.58, 785.2)},
        {"beyond Fixed", TestPage().media({0, 0, 40000, 792}), viewer::kErrorOutOfRange, {}, {}},
        // Readers take these as they are: pages of nothing, which no box
        // can crop.
        {"no width", TestPage().media({100, 100, 100, 500}), viewer::kErrorDocument, {}, {}},
        {"no height", TestPage().media({0, 0, 612, 0}), viewer::kErrorDocument, {}, {}},
        {"a point", TestPage().media({5, 5, 5, 5}).crop({0, 0, 10, 10}), viewer::kErrorDocument, {}, {}},
    };
    // The box set on the page tree's node differs from the 612 x 792 that the other pages show, so
    // the first case passes only if its box really comes from the parent.
    TestDocument layout = TestDocument().pagesMedia({0, 0, 420, 595});
    for (const Case& c : cases) layout.pages.push_back(c.page);
    auto doc = open(write("boxes.pdf", layout));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), static_cast<int>(cases.size()));
    for (int i = 0; i < doc->pageCount(); ++i) {
        SCOPED_TRACE(cases[i].what);
        FixedRect media{}, crop{};
        EXPECT_EQ(doc->mediaBox(i, media), cases[i].status);
        EXPECT_EQ(doc->cropBox(i, crop), cases[i].status);
        // The boxes are compared only on success; for a refused page the table holds empty ones,
        // and nothing is asked of what the call leaves behind.
        if (cases[i].status != viewer::kOk) continue;
        EXPECT_EQ(media, cases[i].media);
        EXPECT_EQ(crop, cases[i].crop);
    }
    FixedRect box{};
    // The two page numbers just outside the valid range, one at each end.
    for (int page : {-1, doc->pageCount()}) {
        EXPECT_EQ(doc->mediaBox(page, box), viewer::kErrorBadPage);
        EXPECT_EQ(doc->setCropBox(page, box), viewer::kErrorBadPage);
        EXPECT_EQ(doc->contentsBoundingBox(page, box), viewer::kErrorBadPage);
    }
    EXPECT_NE(doc->lastError(), "");
    // Left and right are both 10: a crop box without area is refused, just as a media box without
    // area is.
    EXPECT_EQ(doc->setCropBox(0, pdfBox(10, 10, 10, 20)), viewer::kErrorDocument);
    FixedRect media{};
    // Page 7 is the "no width" case, which the message counts as page 8. A case added before it in
    // the table moves both numbers. The failing call comes directly before lastError() is read,
    // since an earlier failure has left its own message.
    ASSERT_EQ(doc->mediaBox(7, media), viewer::kErrorDocument);
    EXPECT_EQ(doc->lastError(), "page 8 has a media box of no area, [100 100 100 500]: no reader shows anything of it");
}

// A media box that is no array of four numbers is read as Letter, as
// poppler and MuPDF read it; one of four numbers with no area is refused.
TEST_F(PdfDocumentTest, MediaBoxThatIsNoBoxIsLetter) {
    // Each text is placed as it stands after /MediaBox: too few numbers, a name among the numbers,
    // no array at all, and last a proper array whose left and right are both 300.
    const struct {
        const char* media;
        Status status;
    } cases[] = {
        {"[0 0 612]", viewer::kOk},
        {"[0 0 /Wide 500]", viewer::kOk},
        {"(a string)", viewer::kOk},
        {"[300 0 300 500]", viewer::kErrorDocument},
    };
    // The same file name is written again for each case; the document opened on it is gone by the
    // end of each turn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        writeFile(path("odd.pdf"), rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + c.media + " >>"}));
        auto doc = open(path("odd.pdf"));
        ASSERT_TRUE(doc);
        FixedRect media{};
        EXPECT_EQ(doc->mediaBox(0, media), c.status);
        if (c.status == viewer::kOk) {
            EXPECT_EQ(media, pdfBox(0, 0, 612, 792));
        }
    }
}

// The crop boxes come back exactly, from the plain file and from one whose
// pages sit in object streams.
class SaveRoundTrip : public PdfDocumentTest, public ::testing::WithParamInterface<bool> {};

// Runs once on the plain file and once, when the parameter is true, on the file repacked by qpdf.
TEST_P(SaveRoundTrip, WritesExactCropBoxesAsAnUpdate) {
    // The second page is 2000 points square so that its crop box, which reaches up to about
    // 1999.5, lies on the media box and is not cut down when it is read.
    std::string input = write("in.pdf", TestDocument().page(TestPage()).page(TestPage().media({0, 0, 2000, 2000})));
    if (GetParam()) {
        const std::string packed = path("packed.pdf");
        ASSERT_EQ(run("qpdf --object-streams=generate '" + input + "' '" + packed + "'").status, 0);
        input = packed;
    }
    ::chmod(input.c_str(), 0640);
    // Taken after the repacking, because the prefix check below must compare with the file that is
    // really opened.
    const std::string original = readFile(input);
    // Quarters and halves have exact binary fractions and fit two decimals, so this box can be
    // compared both with qpdf's numbers and with pdfinfo's rounded text.
    const FixedRect first = pdfBox(72.25, 36.5, 540.75, 700.5);
    // 1000 + 1/65536 needs all 16 fraction bits.
    const FixedRect second{Fixed{1000 * 65536 + 1}, Fixed{1999 * 65536 + 0x8001},
                           Fixed{1500 * 65536 + 0xFFFF}, Fixed{3}};

    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->setCropBox(0, first), viewer::kOk);
    FixedRect box{};
    ASSERT_EQ(doc->cropBox(0, box), viewer::kOk);
    EXPECT_EQ(box, first);
    // Starts with the other value, so the check below passes only if save() has really written the
    // method. The later tests do the same, with the starting value turned round where a full
    // rewrite is expected.
    SaveMethod method = SaveMethod::kFullRewrite;
    ASSERT_EQ(doc->save(path("once.pdf"), &method), viewer::kOk) << doc->lastError();
    EXPECT_EQ(method, SaveMethod::kIncremental);
    // A second save after another change starts again from the input.
    ASSERT_EQ(doc->setCropBox(1, second), viewer::kOk);
    // This file must hold both boxes: the one set before the first save and the one set after it.
    ASSERT_EQ(doc->save(path("twice.pdf")), viewer::kOk) << doc->lastError();

    for (const char* name : {"once.pdf", "twice.pdf"}) {
        SCOPED_TRACE(name);
        const std::string out = path(name);
        // An incremental update only appends, so the output has to begin with every byte of the
        // input.
        EXPECT_EQ(readFile(out).compare(0, original.size(), original), 0) << "input is not a prefix";
        // The output is a new file, which would otherwise get its mode from the process's
        // defaults; it has to carry the 0640 given to the input.
        EXPECT_EQ(fs::status(out).permissions(), fs::status(input).permissions());
        EXPECT_EQ(run("qpdf --check '" + out + "'").status, 0);
        EXPECT_EQ(pdfinfoCropBox(out, 1), "72.25 36.50 540.75 700.50");
        const auto json = qpdfJson(out);
        EXPECT_EQ(qpdfCropBox(json, 0),
                  (std::vector<double>{72.25 * 65536, 36.5 * 65536, 540.75 * 65536, 700.5 * 65536}));
        // The std::string makes this a comparison of text; two const char* would be compared as
        // addresses.
        if (name == std::string("once.pdf")) {
            // The second page's box was set after this save, so it must not appear here, not even
            // as a copy of the media box.
            EXPECT_TRUE(qpdfCropBox(json, 1).empty());
        } else {
            // The PDF array runs left, bottom, right, top, while the braces that build `second`
            // run left, top, right, bottom. That is why the 3, which is 3/65536 of a point, is
            // last there and second here.
            EXPECT_EQ(qpdfCropBox(json, 1),
                      (std::vector<double>{1000 * 65536.0 + 1, 3, 1500 * 65536.0 + 0xFFFF, 1999 * 65536.0 + 0x8001}));
        }
    }
    EXPECT_EQ(readFile(input), original);
    // in.pdf, once.pdf and twice.pdf, and packed.pdf too when the input was repacked.
    EXPECT_EQ(files().size(), GetParam() ? 4u : 3u) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Files, SaveRoundTrip, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "ObjectStreams" : "Plain"; });

// With no box set, the output must equal the input byte for byte; not even an empty update may be
// appended.
TEST_F(PdfDocumentTest, SavingWithoutChangesCopiesTheInput) {
    const std::string input = write("in.pdf", {});
    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    EXPECT_EQ(readFile(path("out.pdf")), readFile(input));
}

TEST_F(PdfDocumentTest, RepairedInputIsRewrittenWhole) {
    // Encrypted too: the rewrite keeps the encryption.
    const std::string input =
        write("broken.pdf", TestDocument().secured(Security::kNoModify).damaged(Damage::kBrokenXref));
    auto doc = open(input);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->wasRepaired());
    const FixedRect crop = pdfBox(10, 20, 300, 400);
    ASSERT_EQ(doc->setCropBox(0, crop), viewer::kOk);
    SaveMethod method = SaveMethod::kIncremental;
    ASSERT_EQ(doc->save(path("out.pdf"), &method), viewer::kOk) << doc->lastError();
    EXPECT_EQ(method, SaveMethod::kFullRewrite);

    // Opened without a password: the file is encrypted but only limits what may be done. Getting
    // the same permissions back shows that the encryption came through the rewrite, and
    // wasRepaired() being false shows that the new file has a sound cross-reference.
    auto saved = open(path("out.pdf"));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->wasRepaired());
    EXPECT_EQ(saved->permissions(), kNoModifyPermissions);
    FixedRect box{};
    ASSERT_EQ(saved->cropBox(0, box), viewer::kOk);
    EXPECT_EQ(box, crop);
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "10.00 20.00 300.00 400.00");
}

// A file MuPDF repairs the first time it reads a misplaced object: page 1's
// object is defined twice (the cross-reference names the first, a Letter
// page; a repair takes the last, 300 x 400), and its contents are listed
// 7 bytes off. Read as it comes, the page would show one media box before
// its marks are measured and another after. The repair is made when the
// file is opened: every read, every measure (here or in a worker's own
// opening) and the save see the repaired file, and the save says so.
std::string pageDefinedTwice() {
    // Fills a rectangle with its corner at 150, 300 that is 50 wide and 100 high, so its marks
    // span 150 to 200 across and 300 to 400 up.
    const std::string contents = "0 0 1 rg 150 300 50 100 re f";
    const std::string objects[] = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n",
        "4 0 obj\n<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents + "\nendstream\nendobj\n",
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>\nendobj\n",
    };
    std::string file = "%PDF-1.7\n";
    std::size_t offsets[5];
    // Offsets are noted while the text grows, since the table needs the byte at which each object
    // begins.
    for (int i = 0; i < 5; ++i) {
        offsets[i] = file.size();
        file += objects[i];
    }
    const std::size_t xref = file.size();
    file += "xref\n0 5\n0000000000 65535 f \n";
    // Only four of the five offsets are listed: offsets[4], the second definition of object 3, is
    // reachable by a repair alone. Adding 7 to the offset of object 4 points just past its header,
    // as "4 0 obj" is 7 characters long.
    for (std::size_t offset : {offsets[0], offsets[1], offsets[2], offsets[3] + 7}) {
        char entry[24];
        // A classic cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter, a space and a newline. Readers find entries by that fixed size; the
        // buffer of 24 also has room for the closing null.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file += entry;
    }
    return file + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST_F(PdfDocumentTest, ARepairMuPdfWouldMakeMidwayIsMadeOnOpening) {
    writeFile(path("twice.pdf"), pageDefinedTwice());
    auto doc = open(path("twice.pdf"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->wasRepaired()) << "before any page was read";
    FixedRect media{}, ink{};
    ASSERT_EQ(doc->mediaBox(0, media), viewer::kOk);
    EXPECT_EQ(media, pdfBox(0, 0, 300, 400));
    // Measuring reads the contents, the object that is listed in the wrong place. The media box is
    // asked for before and after it, to show that this read no longer changes the page.
    ASSERT_EQ(doc->contentsBoundingBox(0, ink), viewer::kOk) << doc->lastError();
    EXPECT_EQ(ink, pdfBox(150, 300, 200, 400)) << "the marks clipped to the media box the page shows";
    ASSERT_EQ(doc->mediaBox(0, media), viewer::kOk);
    EXPECT_EQ(media, pdfBox(0, 0, 300, 400));
    OpenError error;
    // A second opening has to come to the same repaired state on its own, because measurements
    // made there are combined with boxes read here.
    auto again = doc->openAgain({}, error);
    ASSERT_TRUE(again) << error.message;
    EXPECT_TRUE(again->wasRepaired());
    // Compares the two openings with each other and leaves open which value the flag has.
    EXPECT_EQ(again->measureInk(0).repaired, doc->measureInk(0).repaired);

    ASSERT_EQ(doc->setCropBox(0, pdfBox(90, 288, 210, 400)), viewer::kOk);
    SaveMethod method = SaveMethod::kIncremental;
    ASSERT_EQ(doc->save(path("out.pdf"), &method), viewer::kOk) << doc->lastError();
    // An update appended to the damaged bytes would leave the wrong offsets in place, so the save
    // has to write the file anew and report that it did.
    EXPECT_EQ(method, SaveMethod::kFullRewrite);
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "90.00 288.00 210.00 400.00");
    EXPECT_EQ(run("qpdf --check '" + path("out.pdf") + "'").status, 0);
}

// A sound file is read as it comes, however its objects' headers are
// spaced: nothing is repaired, and its save is an update.
TEST_F(PdfDocumentTest, SoundFileIsNotRepairedOnOpening) {
    std::string file = rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    // The same length: "2 0 obj\n" becomes "2\r\n0\tobj".
    file.replace(file.find("2 0 obj\n"), 8, "2\r\n0\tobj");
    // Both spellings of the header are 8 bytes long, so the objects after it stay where they were.
    // A shift would give MuPDF a true reason to repair, and the test would no longer be about
    // spacing.
    writeFile(path("spaced.pdf"), file);
    auto doc = open(path("spaced.pdf"));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->wasRepaired());
    ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 9, 300, 300)), viewer::kOk);
    SaveMethod method = SaveMethod::kFullRewrite;
    ASSERT_EQ(doc->save(path("out.pdf"), &method), viewer::kOk) << doc->lastError();
    EXPECT_EQ(method, SaveMethod::kIncremental);
}

TEST_F(PdfDocumentTest, KeepsLinksNotesFormsAndBookmarks) {
    const std::string input = write("in.pdf", TestDocument()
                                                  .page(TestPage().withLink().withNote().withTextField())
                                                  .page(TestPage().withTextField())
                                                  .withOutline());
    auto doc = open(input);
    ASSERT_TRUE(doc);
    for (int page = 0; page < doc->pageCount(); ++page) {
        FixedRect box{};
        // Measures before saving, so that anything the measuring changed in the document would
        // show up in the comparison of objects below.
        ASSERT_EQ(doc->contentsBoundingBox(page, box), viewer::kOk);
        ASSERT_EQ(doc->setCropBox(page, pdfBox(50, 50, 500, 700)), viewer::kOk);
    }
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();

    // Lists bookmarks first, then form fields, then the annotations page by page. Each annotation
    // must be a reference such as "7 0 R"; get<std::string>() throws on one written directly into
    // the page.
    auto summary = [](const nlohmann::json& j) {
        std::ostringstream s;
        for (const auto& o : j["outlines"]) s << "bookmark " << o["title"].get<std::string>() << "; ";
        for (const auto& f : j["acroform"]["fields"]) s << "field " << f["fullname"].get<std::string>() << "; ";
        for (const auto& page : j["pages"]) {
            const auto& dict = j["qpdf"][1]["obj:" + page["object"].get<std::string>()]["value"];
            for (const auto& ref : dict.value("/Annots", nlohmann::json::array()))
                s << j["qpdf"][1]["obj:" + ref.get<std::string>()]["value"]["/Subtype"].get<std::string>() << "; ";
        }
        return s.str();
    };
    const auto in = qpdfJson(input), out = qpdfJson(path("out.pdf"));
    const std::string before = summary(in);
    // The literal text pins down the input first. Without it, two summaries that were both empty
    // would also be equal.
    EXPECT_EQ(before, "bookmark Page 1; bookmark Page 2; field field1; field field2; /Link; /Text; /Widget; /Widget; ");
    EXPECT_EQ(summary(out), before);
    // Every object but the pages' /CropBox entries is as it was.
    auto withoutCropBoxes = [](nlohmann::json j) {
        // Works on a copy, as the lambda takes its argument by value. The trailer is dropped
        // because it describes the file as a whole and may change with an update.
        auto& objects = j["qpdf"][1];
        for (const auto& page : j["pages"])
            objects["obj:" + page["object"].get<std::string>()]["value"].erase("/CropBox");
        objects.erase("trailer");
        return objects;
    };
    // The whole map is compared, keys included, so an object that was added, lost or renumbered
    // fails the test as well as a changed one.
    EXPECT_EQ(withoutCropBoxes(out), withoutCropBoxes(in));
}

TEST_F(PdfDocumentTest, ReportsPermissions) {
    const std::string plain = write("plain.pdf", {});
    const std::string noModify = write("nomodify.pdf", TestDocument().secured(Security::kNoModify));
    const std::string locked = write("locked.pdf", TestDocument().secured(Security::kUserPassword));
    struct Case {
        std::string file;
        std::optional<std::string> password;
        std::uint32_t permissions;
    };
    // The same file can give different answers: the owner's password lifts all limits, while
    // opening without one, or with the user's password, gives the bits stored in the file.
    // 0xFFFFFFFC has only the two lowest bits clear.
    const Case cases[] = {
        {plain, std::nullopt, 0xFFFFFFFFu},      {noModify, std::nullopt, kNoModifyPermissions},
        {noModify, kOwnerPassword, 0xFFFFFFFFu}, {locked, kUserPassword, 0xFFFFFFFCu},
        {locked, kOwnerPassword, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.password.value_or("(no password)"));
        auto doc = open(c.file, c.password);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->permissions(), c.permissions);
    }
    // Makes sure the fixture's constant really lacks the modify bit, or the rows that use it would
    // say nothing about changing a file.
    EXPECT_EQ(kNoModifyPermissions & vorn::kPermissionModify, 0u);
}

TEST_F(PdfDocumentTest, TellsWhyAFileDoesNotOpen) {
    writeNotPdf(path("notes.pdf"));
    write("dead.pdf", TestDocument().damaged(Damage::kBeyondRepair));
    write("locked.pdf", TestDocument().secured(Security::kUserPassword));
    write("nomodify.pdf", TestDocument().secured(Security::kNoModify));
    struct Case {
        std::string file;
        std::optional<std::string> password;
        OpenFailure failure;
    };
    // "missing.pdf" is never written, and "." is the temporary folder itself. The last row
    // matters: nomodify.pdf opens without a password, yet a wrong one that was given is reported
    // and not ignored.
    const Case cases[] = {
        {"missing.pdf", std::nullopt, OpenFailure::kUnreadable},   {".", std::nullopt, OpenFailure::kUnreadable},
        {"notes.pdf", std::nullopt, OpenFailure::kNotPdf},         {"dead.pdf", std::nullopt, OpenFailure::kDamaged},
        {"locked.pdf", std::nullopt, OpenFailure::kNeedsPassword}, {"locked.pdf", "guess", OpenFailure::kWrongPassword},
        {"nomodify.pdf", "guess", OpenFailure::kWrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new error for each case, so a message left by the one before cannot satisfy the
        // checks.
        OpenError error;
        EXPECT_EQ(PdfDocument::open(path(c.file), c.password, error), nullptr);
        EXPECT_EQ(error.failure, c.failure);
        EXPECT_NE(error.message, "");
        // The message has to stay on one line.
        EXPECT_EQ(error.message.find('\n'), std::string::npos);
    }
}

TEST_F(PdfDocumentTest, BoundsMarksOrFallsBackToTheMediaBox) {
    // The first page has no marks. The second has two separate fills and a small crop box that
    // covers part of one of them. The third has a strip that starts far to the left of the page.
    auto doc = open(
        write("in.pdf", TestDocument()
                            .page(TestPage().media({0, 0, 300, 400}))
                            .page(TestPage().crop({120, 120, 140, 140}).fill(100, 100, 50, 50).fill(400, 600, 10, 20))
                            .page(TestPage().fill(-40000, 100, 40100, 10))));
    ASSERT_TRUE(doc);
    FixedRect box{};
    ASSERT_EQ(doc->contentsBoundingBox(0, box), viewer::kOk);
    EXPECT_EQ(box, pdfBox(0, 0, 300, 400));
    ASSERT_EQ(doc->contentsBoundingBox(1, box), viewer::kOk);
    // The union of 100 to 150 and 400 to 410 across, and of 100 to 150 and 600 to 620 up. The crop
    // box of 120 to 140 plays no part; measuring within it would lose most of the marks.
    EXPECT_EQ(box, pdfBox(100, 100, 410, 620));
    // Marks count only on the media box (this one reaches beyond the Fixed range).
    ASSERT_EQ(doc->contentsBoundingBox(2, box), viewer::kOk);
    // The strip runs from -40000 to -40000 + 40100 = 100 and is cut at the media box's left edge,
    // 0. Converting it before cutting would fail on the left end.
    EXPECT_EQ(box, pdfBox(0, 100, 100, 110));
}

// Gives -1 when the lookup raises an error. MuPDF's fz_try is built on setjmp, so a local that is
// set inside and read afterwards has to be volatile. The right edge serves as the width because
// the test pages start at 0.
int lookedUpWidth(fz_context* ctx, pdf_document* doc, int page) {
    int volatile width = -1;
    fz_try(ctx) {
        pdf_obj* obj = pdf_lookup_page_obj(ctx, doc, page);
        width = static_cast<int>(pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(MediaBox))).x1);
    }
    fz_catch(ctx) {}
    return width;
}

// The width of each page's media box as MuPDF's own page lookup finds the
// page, or -1 where it finds none.
std::vector<int> lookedUpWidths(const std::string& path) {
    std::vector<int> widths;
    // A context of its own keeps this answer independent of PdfDocument, which is the code under
    // test. The null callbacks below silence the warnings that broken trees are bound to cause.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
    pdf_document* volatile doc = nullptr;
    int volatile count = 0;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        count = pdf_count_pages(ctx, doc);
    }
    // An error here leaves the count at 0, so the caller gets an empty list and its comparison
    // fails too.
    fz_catch(ctx) { ADD_FAILURE() << fz_caught_message(ctx); }
    for (int page = 0; page < count; ++page) widths.push_back(lookedUpWidth(ctx, doc, page));
    // The document goes first, since dropping it still needs the context.
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return widths;
}

// Pages are where MuPDF's lookup finds them, however the page tree is
// built; a walk that took the pages in order would disagree where a node
// miscounts its pages.
TEST_F(PdfDocumentTest, FindsPagesWhereMuPdfLooksThemUp) {
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    // Each page has a width of its own, so the width found tells which page it was.
    auto page = [](int width) { return "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " 500] >>"; };
    struct Case {
        const char* what;
        std::vector<std::string> objects;  // after the catalog
        std::vector<int> widths;
    };
    // The first object listed is number 2, right after the catalog. Where a node claims 1 page but
    // holds two, the lookup for page 1 skips the whole node by its count and finds the width 300;
    // page 2 is then past the end, hence {100, 300, -1}. Where a node claims 2 but holds one, page
    // 1 falls inside it and is not there, and page 2 is found after it.
    const Case cases[] = {
        {"two levels",
         {"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>", "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
          page(100), page(200), page(300)},
         {100, 200, 300}},
        {"nodes and pages known by their keys alone",
         {"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 >>", "<< /Kids [4 0 R 6 0 R] /Count 2 >>",
          "<< /MediaBox [0 0 100 500] >>", "<< /MediaBox [0 0 300 500] /Kids [] >>", "<< /MediaBox [0 0 200 500] >>"},
         {100, 200, 300}},
        {"a node that counts fewer pages than it has",
         {"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>", "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 1 >>",
          page(100), page(200), page(300)},
         {100, 300, -1}},
        {"a node that counts more pages than it has",
         {"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 >>", "<< /Type /Pages /Kids [4 0 R] /Count 2 >>", page(100),
          page(300)},
         {100, -1, 300}},
        {"a cycle below a node without pages",
         {"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>", "<< /Type /Pages /Kids [3 0 R] /Count 0 >>", page(100)},
         {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> objects{catalog};
        objects.insert(objects.end(), c.objects.begin(), c.objects.end());
        const std::string file = path("tree.pdf");
        {
            std::FILE* out = std::fopen(file.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            const std::string bytes = rawPdf(objects);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        // Checks the table against MuPDF itself before PdfDocument is asked, so a wrong
        // expectation is not mistaken for a fault in the code under test.
        ASSERT_EQ(lookedUpWidths(file), c.widths) << "MuPDF reads the tree otherwise";
        auto doc = open(file);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->pageCount(), static_cast<int>(c.widths.size()));
        for (int i = 0; i < doc->pageCount(); ++i) {
            SCOPED_TRACE(i);
            FixedRect media{};
            const Status status = doc->mediaBox(i, media);
            EXPECT_EQ(status == viewer::kOk ? (media.right - media.left) / 65536 : -1, c.widths[i]);
        }
    }
}

// A direct node of the page tree with a null kid where the page should be:
// MuPDF's own lookup reads the node again and again, never ending (its list
// of nodes seen grows until memory runs out). That page is not found, as
// with such a node held by reference (a cycle); the others are, and save.
TEST_F(PdfDocumentTest, PageBehindANullKidOfADirectNodeIsNotFound) {
    // MuPDF's lookup is not asked here as in the other tree tests: it would not return.
    const std::string file = path("null-kid.pdf");
    writeFile(file, rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [<< /Type /Pages /Kids [null 3 0 R] /Count 2 >>] /Count 2 >>",
                            "<< /Type /Page /MediaBox [0 0 300 500] >>"}));
    auto doc = open(file);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 2);
    FixedRect media{};
    EXPECT_NE(doc->mediaBox(0, media), viewer::kOk);
    EXPECT_NE(doc->lastError().find("cycle in page tree"), std::string::npos) << doc->lastError();
    // The null kid takes up one place in the count, so page 1 is the object after it, number 3.
    ASSERT_EQ(doc->mediaBox(1, media), viewer::kOk) << doc->lastError();
    EXPECT_EQ((media.right - media.left) / 65536, 300);
    ASSERT_EQ(doc->setCropBox(1, pdfBox(0, 0, 100, 60)), viewer::kOk);
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
}

// A save finds the pages it changes where MuPDF's lookup finds them, in
// the input and in the file written, whichever pages those are: here all
// that read at once, and each alone.
TEST_F(PdfDocumentTest, SavesPagesWhereMuPdfLooksThemUp) {
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    auto page = [](int width) { return "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " 500] >>"; };
    // A node, then 69 more, each the only kid of the one above; the last
    // has the first page, the top node the second.
    std::vector<std::string> deep{"<< /Type /Pages /Kids [3 0 R 72 0 R] /Count 2 >>"};
    // An object's number follows from its place in the list: these are 3 to 70, and each names the
    // next one as its kid.
    for (int num = 3; num <= 70; ++num)
        deep.push_back("<< /Type /Pages /Kids [" + std::to_string(num + 1) + " 0 R] /Count 1 >>");
    // This is object 71, the bottom of the chain. The two pages follow as 72, which the top node
    // lists second, and 73, which only this node lists; swapping them would swap the expected
    // widths.
    deep.push_back("<< /Type /Pages /Kids [73 0 R] /Count 1 >>");
    deep.push_back(page(200));
    deep.push_back(page(100));
    struct Case {
        const char* what;
        std::vector<std::string> objects;  // after the catalog
        std::vector<int> widths;           // as MuPDF looks the pages up; -1: not found
    };
    const Case cases[] = {
        {"pages before, in and after nodes",
         {"<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R 8 0 R 10 0 R] /Count 6 >>", page(100),
          "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>", page(200), page(300), page(400),
          "<< /Type /Pages /Kids [9 0 R] /Count 1 >>", page(500), page(600)},
         {100, 200, 300, 400, 500, 600}},
        {"a node that counts fewer pages than it has",
         {"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>", "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 1 >>",
          page(100), page(200), page(300)},
         {100, 300, -1}},
        {"a node that counts more pages than it has",
         {"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 >>", "<< /Type /Pages /Kids [4 0 R] /Count 2 >>", page(100),
          page(300)},
         {100, -1, 300}},
        {"a null kid", {"<< /Type /Pages /Kids [3 0 R null 4 0 R] /Count 3 >>", page(100), page(300)}, {100, -1, 300}},
        {"a tree deeper than a walk goes", deep, {100, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> objects{catalog};
        objects.insert(objects.end(), c.objects.begin(), c.objects.end());
        const std::string file = path("tree.pdf");
        writeFile(file, rawPdf(objects));
        ASSERT_EQ(lookedUpWidths(file), c.widths) << "MuPDF reads the tree otherwise";
        // The first list gathers all the pages that can be read, and each of them also gets a list
        // of its own. For widths {100, -1, 300} the lists are {0, 2}, {0} and {2}.
        std::vector<std::vector<int>> changed(1);
        {
            auto doc = open(file);
            ASSERT_TRUE(doc);
            for (int i = 0; i < doc->pageCount(); ++i) {
                FixedRect media{};
                const Status status = doc->mediaBox(i, media);
                EXPECT_EQ(status == viewer::kOk ? (media.right - media.left) / 65536 : -1, c.widths[i]) << i;
                if (c.widths[i] < 0) continue;
                changed.front().push_back(i);
                changed.push_back({i});
            }
        }
        for (const std::vector<int>& pages : changed) {
            SCOPED_TRACE(testing::PrintToString(pages));
            // Opened afresh for each list, so that no box set for an earlier one is saved along
            // with these.
            auto doc = open(file);
            ASSERT_TRUE(doc);
            // The page number goes into the width, 52 for page 2 for example, so a box written to
            // the wrong page is noticed.
            for (int i : pages) ASSERT_EQ(doc->setCropBox(i, pdfBox(0, 0, 50 + i, 60)), viewer::kOk);
            ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
            auto saved = open(path("out.pdf"));
            ASSERT_TRUE(saved);
            for (int i : pages) {
                FixedRect crop{};
                ASSERT_EQ(saved->cropBox(i, crop), viewer::kOk) << i;
                EXPECT_EQ(crop, pdfBox(0, 0, 50 + i, 60)) << i;
            }
        }
    }
}

// A page tree may list one page object twice: both pages are that object,
// and the box set last through either is the one both show and save.
TEST_F(PdfDocumentTest, PagesSharingOneObjectShareOneCropBox) {
    const std::string file = path("twice.pdf");
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string bytes =
            rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"});
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    auto doc = open(file);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 2);
    ASSERT_EQ(doc->setCropBox(0, pdfBox(10, 10, 100, 100)), viewer::kOk);
    ASSERT_EQ(doc->setCropBox(1, pdfBox(20, 20, 200, 200)), viewer::kOk);
    for (int page : {0, 1}) {
        FixedRect crop{};
        ASSERT_EQ(doc->cropBox(page, crop), viewer::kOk);
        EXPECT_EQ(crop, pdfBox(20, 20, 200, 200)) << page;
    }
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    // pdfinfo looks at both pages of the saved file, so the shared box is confirmed by a reader
    // other than the code that wrote it.
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "20.00 20.00 200.00 200.00");
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 2), "20.00 20.00 200.00 200.00");
}

TEST_F(PdfDocumentTest, SameFileSeesThroughLinks) {
    const std::string file = write("a.pdf", {});
    write("b.pdf", {});
    fs::create_symlink(file, path("soft.pdf"));
    fs::create_hard_link(file, path("hard.pdf"));
    struct Case {
        std::string other;
        bool same;
    };
    // The first rows name one file in different ways: the same path, a symbolic link, a hard link
    // and a path with a "." step in it. Comparing the text of the paths would miss three of them.
    const Case cases[] = {
        {file, true},
        {path("soft.pdf"), true},
        {path("hard.pdf"), true},
        {dir_.string() + "/./a.pdf", true},
        {path("b.pdf"), false},
        {path("missing.pdf"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(vorn::pdf::sameFile(file, c.other), c.same);
        // Asked both ways round, since the answer must not depend on which path comes first; this
        // also puts the missing file in either place.
        EXPECT_EQ(vorn::pdf::sameFile(c.other, file), c.same);
    }
}

TEST_F(PdfDocumentTest, FailedSaveLeavesNoTemporaryFile) {
    const std::string input = write("in.pdf", {});
    fs::create_directory(path("taken"));
    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->setCropBox(0, pdfBox(0, 0, 100, 100)), viewer::kOk);
    // The first target lies in a folder that does not exist, the second is itself a folder. Both
    // saves use the same document, so the second also shows that a failed save can be followed by
    // another.
    for (const std::string& target : {path("missing/out.pdf"), path("taken")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(doc->save(target), viewer::kErrorDocument);
        EXPECT_NE(doc->lastError(), "");
        // The exact list shows that no partial output or temporary file stays behind, and that the
        // folder in the way is still there.
        EXPECT_EQ(files(), (std::vector<std::string>{"in.pdf", "taken"}));
    }
}

TEST_F(PdfDocumentTest, PreviewShowsTheTurnedMediaBox) {
    auto doc = open(write("in.pdf", TestDocument().page(TestPage()
                                                            .media({0, 0, 600, 300})
                                                            .crop({100, 50, 200, 250})
                                                            .rotated(90)
                                                            .fill(20, 20, 560, 40)
                                                            .line(120, 150, 24, "Preview"))));
    ASSERT_TRUE(doc);
    std::string message;
    const std::string png = path("page.png");
    ASSERT_EQ(vorn::pdf::renderPreview(*doc, 0, pdfBox(0, 0, 600, 300), pdfBox(150, 50, 550, 250), png, message),
              viewer::kOk)
        << message;
    const std::string bytes = readFile(png);
    // A PNG has 8 bytes of signature, then 4 of chunk length and 4 of chunk type, so the width is
    // at byte 16 and the height at 20. The 24 bytes asked for here reach to the end of the height,
    // which the reads below rely on.
    ASSERT_GE(bytes.size(), 24u);
    ASSERT_EQ(bytes.substr(1, 3), "PNG");
    // PNG numbers have the highest byte first. The casts are needed because char may be signed,
    // and a byte of 0x80 or more would then spoil the bits above it.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    // Turned a quarter: a wide page shows tall, fitting 1000 pixels.
    EXPECT_LT(be32(16), be32(20));
    EXPECT_LE(be32(20), 1000);
    // The document has a single page, number 0, so page 1 is the first one that does not exist.
    EXPECT_EQ(vorn::pdf::renderPreview(*doc, 1, {}, {}, png, message), viewer::kErrorBadPage);
}

}  // namespace
