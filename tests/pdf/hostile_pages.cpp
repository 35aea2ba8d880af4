// The hostile pages of hostile_pages.h, written as PDF source.
#include "tests/pdf/hostile_pages.h"

#include <cstdint>

#include "pdf/document/page_loading.h"
#include "pdf/ink/ink_device.h"
#include "tests/pdf/pdf_fixtures.h"

namespace vorn::fixtures {

// Writes one-page PDF files as plain text and measures the ink MuPDF finds on them. Small builders
// return the source of single objects (streams, fonts, shadings, form chains), and the two page
// tables combine them with content streams and resource dictionaries. pageFile puts four fixed
// objects ahead of a page's own, so the tables' references count on that numbering: an entry's
// first object is 5, its second 6. measurePageInk takes the finished bytes and opens a context of
// its own for each call, so no MuPDF state passes from one measurement to the next.
const char* const kHelvetica = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// GoogleTest finds this overload through the namespace of HostilePage, so it has to stay in the
// same namespace as the type. With it a failing test prints the page's name.
void PrintTo(const HostilePage& page, std::ostream* os) { *os << page.name; }

// `dict` holds bare entries, without the angle brackets, and must not contain a /Length, which is
// added here from the size of the data. Binary data may hold zero bytes, so callers have to build
// the string with an explicit length; a plain literal would end at the first zero.
std::string stream(const std::string& dict, const std::string& data) {
    // The line break before endstream is not counted in /Length: four bytes of data give /Length
    // 4.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The font matrix scales glyph units by 0.001, so at 100 Tf a glyph square from 100 to 900 spans
// 10 to 90 pt; shown at 100,100 it covers 110 to 190. The encoding ties code 97, the letter in
// "(a) Tj", to the procedure. `proc` must be the number the glyph's stream gets in the file: 6
// when the font is object 5 and the stream follows it.
std::string type3Font(int proc, const std::string& resources) {
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << /a " +
           std::to_string(proc) +
           " 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
           "/Widths [1000] /Resources " +
           resources + " >>";
}

// MuPDF errors raised while opening, loading or measuring end up in the result instead of leaving
// this function. `file` has to stay alive and unchanged throughout, because the memory stream
// reads the caller's bytes without copying them.
PageInk measurePageInk(const std::string& file) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return PageInk{true, "no context", std::nullopt};
    // Damaged pages are expected here, so MuPDF's messages are kept off the test output; the error
    // itself is still read from the context below.
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
    // fz_try is built on setjmp and longjmp. These variables change inside it and are read after a
    // possible jump, so they must be volatile or their values would be indeterminate there.
    fz_stream* volatile in = nullptr;
    pdf_document* volatile doc = nullptr;
    pdf_page* volatile page = nullptr;
    fz_rect box = fz_empty_rect;
    bool volatile found = false;
    bool volatile failed = false;
    vorn::pdf::InkWork work;
    fz_try(ctx) {
        in = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size());
        doc = pdf_open_document_with_stream(ctx, in);
        page = vorn::pdf::loadCheckedPage(ctx, doc, 0);
        // The null pointers mean no limit box and no glyph box cache, so the counted work is that
        // of measuring this page from scratch.
        found = vorn::pdf::pageInkBox(ctx, page, &box, nullptr, nullptr, &work);
    }
    fz_always(ctx) {
        // This block runs on success and on failure, when some of the pointers may still be null;
        // MuPDF's drop functions accept null. The page test avoids taking the address of a member
        // through a null pointer.
        fz_drop_page(ctx, page ? &page->super : nullptr);
        pdf_drop_document(ctx, doc);
        fz_drop_stream(ctx, in);
    }
    fz_catch(ctx) { failed = true; }
    // Built only after the fz_try blocks: a longjmp does not run C++ destructors, so objects
    // owning memory should not be created inside them.
    PageInk out;
    out.failed = failed;
    // The message belongs to the context, so it is copied into the string before the context is
    // dropped.
    if (failed) out.error = fz_caught_message(ctx);
    // A page without marks leaves the box unset with failed false, which keeps it apart from a
    // page that raised an error.
    if (found && !failed) out.box = box;
    if (!failed) out.work = work;
    fz_drop_context(ctx);
    return out;
}

std::string showBox(const std::optional<fz_rect>& r) {
    if (!r) return "none";
    return std::to_string(r->x0) + " " + std::to_string(r->y0) + " " + std::to_string(r->x1) + " " +
           std::to_string(r->y1);
}

namespace {

// A count of zero or less gives an empty string. Twenty times "3 2 " makes the 40 entries of the
// long dash array.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A 2 by 2 black image, or image mask, as /Im0 (object 5).
const char* const kImageResources = "<< /XObject << /Im0 5 0 R >> >>";
// Four pixels of one byte each, and zero is black in DeviceGray.
const std::string kBlackImage =
    stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
           std::string(4, '\0'));
// One bit a pixel: a width of 8 fills each row's single byte, so two rows take two bytes. With the
// default decoding a 0 bit paints, so the whole mask is painted in the current fill colour.
const std::string kBlackMask = stream(
    "/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true /BitsPerComponent 1", std::string(2, '\0'));

// Shadings as /Sh0 (a gray ramp from black to mid gray, all of it ink).
const char* const kRamp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >>";
// `shading` may be a dictionary written in place. A mesh shading is a stream, which must be an
// indirect object, so its page names object 5 instead of using this helper.
std::string shadingResources(const std::string& shading) { return "<< /Shading << /Sh0 " + shading + " >> >>"; }
// `more` must supply the /Coords and may add /Extend or /BBox. Without /Extend the paint stops at
// the two ends of the axis: /Coords [200 0 300 0] fills only the band from x 200 to 300, over the
// full height of the page.
std::string axial(const std::string& more) {
    return std::string("<< /ShadingType 2 /ColorSpace /DeviceGray ") + kRamp + " " + more + " >>";
}
// Here /Coords holds two circles, each as centre x, centre y and radius.
std::string radial(const std::string& more) {
    return std::string("<< /ShadingType 3 /ColorSpace /DeviceGray ") + kRamp + " " + more + " >>";
}

// A free-form triangle mesh of one triangle, 16-bit coordinates.
std::string triangleMesh() {
    // Each corner takes six bytes: a zero flag, x and y in two bytes each, and a zero for black,
    // 18 bytes in all. /Decode maps 0 to 65535 onto itself, so stored coordinates are points.
    std::string data;
    const int corners[3][2] = {{150, 150}, {400, 180}, {250, 500}};
    for (const auto& c : corners) {
        data += '\0';
        // High byte first, as PDF wants it: 400 is 0x0190 and becomes 01 90.
        for (int v : c) data += std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
        data += '\0';
    }
    return stream(
        "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 16 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 65535 0 65535 0 1]",
        data);
}

// An embedded JBIG2 stream of one page of w by h pixels, all black.
std::string blackJbig2(std::uint32_t w, std::uint32_t h) {
    // Big-endian; each cast keeps the low eight bits, so 65536 becomes 00 01 00 00.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // Page information (segment type 48): size, resolution, flags (default
    // pixel 1), striping; then end of page (type 49).
    const std::string info = be32(w) + be32(h) + be32(0) + be32(0) + std::string{'\x04', '\0', '\0'};
    // Each segment header has 11 bytes: number, type, a count of referred segments, page 1 and
    // data length. The page information holds 19 bytes and the end of page none, so 41 bytes in
    // all declare a page that takes 512 MB when its size is 65536 by 65536.
    return be32(0) + std::string{'\x30', '\0', '\x01'} + be32(static_cast<std::uint32_t>(info.size())) + info +
           be32(1) + std::string{'\x31', '\0', '\x01'} + be32(0);
}

// A chain of `count` forms, objects 5 on, each drawing a 10 pt square and
// the next, inside a /BBox of the square.
std::vector<std::string> formChain(int count) {
    // Form i becomes object 5 + i and names object 6 + i, so the chain must come first among a
    // page's objects. With a count of 3, object 5 draws 6, 6 draws 7, and 7 draws only its square.
    std::vector<std::string> forms;
    for (int i = 0; i < count; ++i) {
        // The last form gets neither the /X0 resource nor the Do, which would otherwise point past
        // the end of the chain.
        const bool last = i + 1 == count;
        const std::string next = last ? "" : "/X0 " + std::to_string(6 + i) + " 0 R";
        // No form moves its content, so all the squares coincide, and the expected box is the same
        // however deep the drawing goes.
        forms.push_back(
            stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " + next + " >> >>",
                   last ? "0 0 10 10 re f" : "0 0 10 10 re f /X0 Do"));
    }
    return forms;
}

}  // namespace

std::string pageFile(const HostilePage& page) {
    // The position in this list is the object number, and the references 2 0 R, 3 0 R and 4 0 R
    // are written to match it. A new object inserted here would shift the tables' own objects away
    // from 5.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + page.catalog + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + page.resources + " /Contents 4 0 R >>",
        stream("", page.content),
    };
    objects.insert(objects.end(), page.objects.begin(), page.objects.end());
    return rawPdf(objects);
}

// Entries that stop before the expected box stand for blank pages; the empty braces in others only
// fill the objects' place. Some boxes can be checked by hand. The extended cone shrinks from
// radius 50 at x 200 to 10 at x 400, or 0.2 a point, so it closes at x 450; its tangent edges at x
// 0 lie about 91.9 from y 400, giving 308.1 and 491.9. The triangle at -500,-500 has legs of 1100
// pt, so its slanted side meets the page's edges at 100.
const std::vector<HostilePage>& hostilePages() {
    // Built on the first call and kept to the end of the program, so references to its entries
    // stay valid.
    static const std::vector<HostilePage> pages = {
        // Dashes (all but the dots end inside a dash, where the bbox device's
        // whole line is the ink).
        {"DashOfTinyLengths",
         "0 G 1 w [0.00001] 0 d 100 200 m 460 200 l S",
         "<< >>",
         {},
         fz_rect{99.99f, 199.494f, 460.009f, 200.502f}},
        {"DashOnAVeryLongLine",
         "0 G 1 w [2] 0 d 100 -1 m 100 1000000000 l S",
         "<< >>",
         {},
         fz_rect{99.486f, 0, 100.512f, 792}},
        {"TinyDashesOnADiagonal",
         "0 G 1 w [0.0001 0.0001] 0 d 100 100 m 400 500 l S",
         "<< >>",
         {},
         fz_rect{99.594f, 99.684f, 400.41f, 500.31f}},
        {"DashArrayOf40Entries",
         "0 G 2 w [" + repeat("3 2 ", 20) + "] 0 d 100 300 m 502 300 l S",
         "<< >>",
         {},
         fz_rect{99.99f, 298.998f, 502.009f, 301.014f}},
        // Dashes of no length with square caps: squares turned along the line.
        {"SquareDotsOnADiagonal",
         "0 G 4 w 2 J [0 20] 0 d 100 100 m 400 500 l S",
         "<< >>",
         {},
         fz_rect{97.2f, 97.2f, 390.8f, 486.8f}},

        // Marks of no size.
        {"ImageWithAZeroMatrix", "q 0 0 0 0 100 100 cm /Im0 Do Q", kImageResources, {kBlackImage}},
        {"ImageMaskWithAZeroMatrix", "0 g q 0 0 0 0 100 100 cm /Im0 Do Q", kImageResources, {kBlackMask}},
        {"ImageSquashedOntoALine", "q 100 0 0 0 100 100 cm /Im0 Do Q", kImageResources, {kBlackImage}},
        {"TextOfSizeZero", "0 g BT /F1 0 Tf 100 100 Td (Hello) Tj ET", kHelvetica},

        // Marks off the page.
        {"StrokeFarOffThePage", "0 G 1 w 1000000000 100 m 1000000000 200 l S"},
        {"RectangleBelowAndLeftOfThePage",
         "0 g 100 100 200 300 re f -300 -300 100 100 re f",
         "<< >>",
         {},
         fz_rect{99.99f, 99.99f, 300.009f, 400.014f}},
        {"HugeGlyphRunningOffThePage",
         "0 g BT /F1 3000 Tf -200 -100 Td (W) Tj ET",
         kHelvetica,
         {},
         fz_rect{198.198f, 0, 612, 792}},
        {"Type3GlyphFarOffThePage",
         "0 g 50 50 10 10 re f BT /T3 100 Tf 100000 100 Td (a) Tj ET",
         "<< /Font << /T3 5 0 R >> >>",
         {type3Font(6), stream("", "1000 0 0 0 1000 1000 d1 100 100 800 800 re f")},
         fz_rect{49.986f, 49.986f, 60.012f, 60.012f}},
        // A triangle across the page's lower-left corner: its part on the page.
        {"Type3GlyphAcrossThePageCorner",
         "0 g BT /T3 1100 Tf -500 -500 Td (a) Tj ET",
         "<< /Font << /T3 5 0 R >> >>",
         {type3Font(6), stream("", "1000 0 0 0 1000 1000 d1 0 0 m 1000 0 l 0 1000 l f")},
         fz_rect{0, 0, 100.008f, 100.008f}},

        // Shadings, as far as they paint (Ghostscript's rendering).
        {"ShadingAxial", "/Sh0 sh", shadingResources(axial("/Coords [200 0 300 0]")), {}, fz_rect{199.9f, 0, 300, 792}},
        {"ShadingAxialExtendedOneWay",
         "/Sh0 sh",
         shadingResources(axial("/Coords [200 0 300 0] /Extend [false true]")),
         {},
         fz_rect{199.9f, 0, 612, 792}},
        {"ShadingAxialOnADiagonal",
         "/Sh0 sh",
         shadingResources(axial("/Coords [100 100 200 200]")),
         {},
         fz_rect{0, 0, 400, 400}},
        {"ShadingAxialScaled",
         "0.5 0 0 0.5 100 100 cm /Sh0 sh",
         shadingResources(axial("/Coords [200 0 300 0]")),
         {},
         fz_rect{199.9f, 0, 250, 792}},
        {"ShadingInAClip",
         "100 100 400 200 re W n /Sh0 sh",
         shadingResources(axial("/Coords [200 0 300 0]")),
         {},
         fz_rect{199.9f, 100, 300, 300}},
        {"ShadingPatternFill",
         "/Pattern cs /P0 scn 100 100 150 100 re f",
         "<< /Pattern << /P0 << /PatternType 2 /Shading " + axial("/Coords [200 0 300 0]") + " >> >> >>",
         {},
         fz_rect{199.9f, 100, 250, 200}},
        {"ShadingBBox",
         "/Sh0 sh",
         shadingResources(axial("/Coords [200 0 300 0] /Extend [true true] /BBox [220 300 260 500]")),
         {},
         fz_rect{220, 300, 260, 500}},
        {"ShadingRadialDisc",
         "/Sh0 sh",
         shadingResources(radial("/Coords [300 400 0 300 400 100]")),
         {},
         fz_rect{199.9f, 299.9f, 400, 500.1f}},
        // Extended both ways: a cone narrowing to the right, widening to the
        // left without end.
        {"ShadingRadialConeExtended",
         "/Sh0 sh",
         shadingResources(radial("/Coords [200 400 50 400 400 10] /Extend [true true]")),
         {},
         fz_rect{0, 308.1f, 450, 491.9f}},
        {"ShadingFunctionDomain",
         "/Sh0 sh",
         shadingResources("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1] /Matrix [50 0 0 50 150 250] "
                          "/Function 5 0 R >>"),
         {stream("/FunctionType 4 /Domain [0 2 0 1] /Range [0 1]", "{ pop pop 0 }")},
         fz_rect{149.9f, 249.9f, 250, 300.1f}},
        {"ShadingMesh",
         "/Sh0 sh",
         "<< /Shading << /Sh0 5 0 R >> >>",
         {triangleMesh()},
         fz_rect{149.9f, 149.9f, 400, 500.1f}},

        // Drawing themselves: a Type 3 glyph showing itself (smaller, inside
        // itself), two fonts showing each other, a form drawing itself, and a
        // chain of forms deeper than the bound.
        {"Type3GlyphShowingItself",
         "0 g BT /T3 100 Tf 100 100 Td (a) Tj ET",
         "<< /Font << /T3 5 0 R >> >>",
         {type3Font(6, "<< /Font << /T3 5 0 R >> >>"),
          stream("", "1000 0 100 100 900 900 d1 100 100 800 800 re f BT /T3 300 Tf 400 400 Td (a) Tj ET")},
         fz_rect{109.998f, 109.998f, 190.017f, 190.008f}},
        {"Type3FontsShowingEachOther",
         "0 g BT /A 100 Tf 100 100 Td (a) Tj ET",
         "<< /Font << /A 5 0 R >> >>",
         {type3Font(6, "<< /Font << /B 7 0 R >> >>"),
          stream("", "1000 0 100 100 900 900 d1 100 100 800 800 re f BT /B 300 Tf 400 400 Td (a) Tj ET"),
          type3Font(8, "<< /Font << /A 5 0 R >> >>"),
          stream("", "1000 0 100 100 900 900 d1 100 100 800 800 re f BT /A 300 Tf 400 400 Td (a) Tj ET")},
         fz_rect{109.998f, 109.998f, 190.017f, 190.008f}},
        {"FormDrawingItself",
         "0 g q 10 0 0 10 100 100 cm /X0 Do Q",
         "<< /XObject << /X0 5 0 R >> >>",
         {stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /X0 5 0 R >> >>",
                 "0 0 10 10 re f /X0 Do")},
         fz_rect{99.99f, 99.99f, 200.016f, 200.016f}},
        {"FormsNestedDeeperThanTheBound", "0 g q 1 0 0 1 100 100 cm /X0 Do Q", "<< /XObject << /X0 5 0 R >> >>",
         formChain(100), fz_rect{99.99f, 99.99f, 110.016f, 110.016f}},

        // Clips and strokes.
        {"ClipInsideAClip",
         "q 0 0 200 200 re W n q 100 100 200 200 re W n 0 g 0 0 612 792 re f Q Q",
         "<< >>",
         {},
         fz_rect{99.99f, 99.99f, 200.016f, 200.016f}},
        // A Type 3 glyph stroked: no outline to stroke, so the glyph's box grows
        // by half the line width (Ghostscript and MuPDF fill it as it is).
        {"StrokedType3Text",
         "0 G 2 w BT 1 Tr /T3 100 Tf 100 100 Td (a) Tj ET",
         "<< /Font << /T3 5 0 R >> >>",
         {type3Font(6), stream("", "1000 0 0 0 1000 1000 d1 100 100 800 800 re f")},
         fz_rect{109.998f, 109.998f, 190.017f, 190.008f}},

        // An image whose decoding would need more memory than the bound (a
        // 65536 by 65536 JBIG2 page, 512 MB): its placement counts.
        {"ImageTooLargeToDecode",
         "0 g 50 50 10 10 re f q 200 0 0 200 100 300 cm /Im0 Do Q",
         kImageResources,
         {stream("/Type /XObject /Subtype /Image /Width 65536 /Height 65536 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 1 /Filter /JBIG2Decode",
                 blackJbig2(65536, 65536))},
         fz_rect{49.986f, 49.986f, 300.006f, 500.004f}},
    };
    return pages;
}

// The inner page's name is left empty because the entry carries the name, and no box is expected.
// The wide image needs just 64 bytes of data, since its declared width is what gets it refused;
// full data would take 1.25 GB. The chain of 60000 forms differs from the one in hostilePages only
// in length.
const std::vector<RefusedPage>& refusedPages() {
    static const std::vector<RefusedPage> pages = {
        {"ImageTooWideForMuPDF",
         {"",
          "q 200 0 0 200 100 300 cm /Im0 Do Q",
          kImageResources,
          {stream("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ImageMask true "
                  "/BitsPerComponent 1",
                  std::string(64, '\0'))}},
         "image is too wide"},
        {"FormsNestedBeyondMuPDFsStack",
         {"", "0 g /X0 Do", "<< /XObject << /X0 5 0 R >> >>", formChain(60000)},
         "resources nested deeper than 4000 levels"},
    };
    return pages;
}

}  // namespace vorn::fixtures
