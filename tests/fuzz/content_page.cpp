/*
 * Builds a one-page PDF file in memory, appending object after object to a string and noting the
 * offset where each begins. An object's number is its place in that list of offsets, while the
 * references inside the dictionaries, such as 6 0 R, are written by hand, so the order of the
 * calls and of the resource table must match them. The same offsets then fill the cross-reference
 * table, so text may only be added at the end of the string.
 */
#include "tests/fuzz/content_page.h"

#include <cstdio>
#include <vector>

namespace vorn::fuzz {
namespace {

// The text members only point at characters held elsewhere, so an Object around the caller's
// content must not outlive that content. isStream is kept apart from the data because an empty
// stream still needs its stream and endstream keywords.
struct Object {
    const char* dictionary;  // without the stream's /Length
    std::string_view stream;
    bool isStream;
};

Object plain(const char* dictionary) { return {dictionary, {}, false}; }
// The dictionary text must stop short of its closing >>, since addObject adds /Length and closes
// it; "<<" alone will do when there are no other keys.
Object stream(const char* dictionary, std::string_view data) { return {dictionary, data, true}; }

// Objects 5 and up; 4 is the content stream.
const Object kResources[] = {
    /* 5 */ plain("<< /Font << /T3 6 0 R /F1 7 0 R >>"
                  " /XObject << /Im 8 0 R /Mk 10 0 R /Fm 11 0 R /Fg 12 0 R >>"
                  " /Shading << /Sh 13 0 R /Sr 14 0 R /Sm 15 0 R >>"
                  " /Pattern << /P1 16 0 R /P2 17 0 R /P3 18 0 R >>"
                  " /ExtGState << /GS 19 0 R /Gd << /D [[4 2] 1] /LW 3 /LC 1 /LJ 1 /ML 4 >>"
                  " /Gn << /SMask /None /CA 1 /ca 1 /BM /Normal >> >>"
                  " /ColorSpace << /Ix [/Indexed /DeviceRGB 1 <FFFFFF000000>]"
                  " /Sp [/Separation /Spot /DeviceCMYK 21 0 R] /Pt [/Pattern /DeviceRGB] >>"
                  " /Properties << /MC << /Name (fuzz) >> >> >>"),
    /* 6 */
    plain("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]"
          " /CharProcs << /a 22 0 R /b 23 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >>"
          " /FirstChar 97 /LastChar 98 /Widths [600 800] /Resources 24 0 R >>"),
    /* 7 */ plain("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"),
    /* 8 */
    stream("<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8"
           " /SMask 9 0 R /Filter /ASCIIHexDecode",
           "FFFFFF FFFFFF FFFFFF FFFFFF\n"
           "FFFFFF 000000 FF0000 FFFFFF\n"
           "FFFFFF 0000FF 000000 FFFFFF\n"
           "FFFFFF FFFFFF FFFFFF FFFFFF>\n"),
    /* 9 */
    stream("<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8"
           " /Filter /ASCIIHexDecode",
           "00 FF FF 00 FF FF FF FF FF FF FF FF 00 FF FF 00>\n"),
    /* 10 */
    stream("<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1"
           " /Decode [1 0] /Filter /ASCIIHexDecode",
           "00 3C 42 5A 5A 42 3C 00>\n"),
    /* 11 */
    stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100]"
           " /Resources << /Font << /F1 7 0 R >> /XObject << /Im 8 0 R >> >>",
           "0 0 1 rg 10 10 80 30 re f BT /F1 12 Tf 10 60 Td (Form) Tj ET q 40 0 0 40 50 50 cm /Im Do Q\n"),
    /* 12 */
    stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100]"
           " /Group << /S /Transparency /CS /DeviceRGB /I true /K false >>",
           "0.5 g 0 0 60 60 re f 1 0 0 RG 4 w 20 20 m 90 90 l S\n"),
    /* 13 */
    plain("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function 20 0 R /Extend [false true] >>"),
    /* 14 */
    plain("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [50 50 0 50 50 40] /BBox [0 0 100 100]"
          " /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"),
    /* 15 */
    stream("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8"
           " /Decode [0 612 0 792 0 1 0 1 0 1] /Filter /ASCIIHexDecode",
           "00 1000 1000 000000 00 8000 1000 FF0000 00 4000 8000 0000FF>\n"),
    /* 16 */
    stream("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 12 /YStep 12"
           " /Resources << >>",
           "0 0 0 rg 0 0 6 6 re f\n"),
    /* 17 */
    stream("<< /Type /Pattern /PatternType 1 /PaintType 2 /TilingType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10"
           " /Resources << >>",
           "0 0 8 8 re f 1 w 0 0 m 10 10 l S\n"),
    /* 18 */ plain("<< /Type /Pattern /PatternType 2 /Shading 13 0 R /Matrix [2 0 0 2 0 0] >>"),
    /* 19 */
    plain("<< /Type /ExtGState /CA 0.6 /ca 0.6 /BM /Multiply"
          " /SMask << /Type /Mask /S /Luminosity /G 25 0 R /BC [0] >> >>"),
    /* 20 */ plain("<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>"),
    /* 21 */ plain("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 1 0] /N 1 >>"),
    /* 22 */ stream("<<", "600 0 0 0 500 700 d1 0 0 500 700 re f\n"),
    /* 23 */
    stream("<<",
           "800 0 d0 1 0 0 rg 0 0 m 400 700 l 800 0 l f q 500 0 0 500 100 100 cm /Im Do Q"
           " q 0 0 800 700 re W n /Sh sh Q\n"),
    /* 24 */ plain("<< /XObject << /Im 8 0 R >> /Shading << /Sh 13 0 R >> >>"),
    /* 25 */
    stream("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >>",
           "1 g 100 100 300 300 re f\n"),
};

void addObject(std::string& file, std::vector<std::size_t>& offsets, const Object& object) {
    // Has to come before anything is appended: the offset must be that of the object's first
    // digit, and the new size of the list is the object's number, 1 for the first call.
    offsets.push_back(file.size());
    file += std::to_string(offsets.size()) + " 0 obj\n";
    file += object.dictionary;
    if (object.isStream) {
        // The length counts the data alone, not the line break put before endstream: "q Q" gives
        // /Length 3.
        file += " /Length " + std::to_string(object.stream.size()) + " >>\nstream\n";
        file += object.stream;
        file += "\nendstream";
    }
    file += "\nendobj\n";
}

}  // namespace

std::string contentPagePdf(std::string_view content) {
    // Bytes above 127 in the second line mark the file as binary. The two lines take 9 and 6
    // bytes, so object 1 begins at offset 15.
    std::string file = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    // These four calls must stay in this order and ahead of the resources: the trailer names
    // object 1 as the root, and the page refers to 2, 4 and 5.
    addObject(file, offsets, plain("<< /Type /Catalog /Pages 2 0 R >>"));
    addObject(file, offsets, plain("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"));
    addObject(file, offsets,
              plain("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 4 0 R >>"));
    addObject(file, offsets, stream("<<", content));
    for (const Object& object : kResources) addObject(file, offsets, object);

    // Taken before the table is appended, because startxref must give the offset of the xref
    // keyword itself.
    const std::size_t xref = file.size();
    // The count includes entry 0, the head of the free list. With 4 objects here and 21 resources
    // it is 26, and /Size in the trailer is the same number.
    file += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[24];
        // The format fixes an entry at 20 bytes, line end included, hence the zero padding and the
        // space before the newline. Offset 15 becomes 0000000015.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file += entry;
    }
    file += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return file;
}

}  // namespace vorn::fuzz
