// Saving: what the update keeps of the page objects it writes again, the
// read-back check before a file goes in place, the lock on the input, and
// failures and kills on the way, which leave nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf/save/file_update.h"
#include "pdf/save/new_files.h"
#include "pdf/document/pdf_document.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/temp_folder.h"

using namespace vorn;

namespace {

namespace fs = std::filesystem;
using namespace vorn::fixtures;
using vorn::pdf::InputLock;
using vorn::pdf::OpenError;
using vorn::pdf::OpenFailure;
using vorn::pdf::PdfDocument;
using vorn::pdf::SaveMethod;
using vorn::pdf::writeFaults;
using vorn::pdf::XrefForm;

FixedRect pdfBox(double l, double b, double r, double t) {
    FixedRect box{};
    EXPECT_TRUE(viewer::fixedFromPoints(l, box.left) && viewer::fixedFromPoints(b, box.bottom) &&
                viewer::fixedFromPoints(r, box.right) && viewer::fixedFromPoints(t, box.top));
    return box;
}

// pdfinfo's CropBox line for a page (1-based), two decimals.
std::string pdfinfoCropBox(const std::string& path, int page) {
    const Output out =
        run("pdfinfo -box -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "'");
    const auto at = out.text.find("CropBox:");
    if (at == std::string::npos) return "no CropBox in: " + out.text;
    std::istringstream numbers(out.text.substr(at + 8));
    std::string a, b, c, d;
    numbers >> a >> b >> c >> d;
    return a + " " + b + " " + c + " " + d;
}

// Whether the file's last cross-reference section is a table (else a stream).
bool endsWithATable(const std::string& bytes) {
    const std::size_t at = bytes.rfind("startxref");
    const std::size_t offset = std::stoul(bytes.substr(at + 9));
    return bytes.compare(offset, 4, "xref") == 0;
}

// The last copy of "N 0 obj ... endobj" in the file.
std::string lastObjectText(const std::string& bytes, int num) {
    const std::string header = std::to_string(num) + " 0 obj";
    std::size_t at = bytes.rfind("\n" + header);
    if (at == std::string::npos) return "no " + header;
    ++at;
    return bytes.substr(at, bytes.find("endobj", at) + 6 - at);
}

class SaveTest : public vorn::fixtures::TempFolderTest {
protected:
    SaveTest() : TempFolderTest("vorn-save") {}
    void TearDown() override {
        writeFaults() = {};
        TempFolderTest::TearDown();
    }

    std::string writeRaw(const std::string& name, const std::vector<std::string>& objects, bool broken = false) {
        writeFile(path(name), rawPdf(objects, broken));
        return path(name);
    }

    static std::unique_ptr<PdfDocument> open(const std::string& file, InputLock lock = InputLock::kNone) {
        OpenError error;
        auto doc = PdfDocument::open(file, std::nullopt, error, lock);
        EXPECT_TRUE(doc) << error.message;
        return doc;
    }
};

// Pages built to be awkward: long reals, a big integer, strings with
// escapes, names with #xx, an empty name, null, a comment, a long string;
// one page with a crop box of its own, one without, one whose crop box is
// an object another page shares.
const std::string kAwkward =
    "<< /Type /Page /Parent 2 0 R /TrimBox [10.123456789 20.5 600.000001 780] /Big 123456789012\n"
    "   /Small -0.0000001 /Nothing null /S (a\\(b\\)\\\\c\\n\\101 (nested)) /H <4142 43>\n"
    "   /N /A#20B#2F / 5 /Z 1 % a comment\n"
    "   /CropBox [0 0 612.5 792] /Nested << /K [1 2 (x) 3 0 R] >>\n"
    "   /Long <" +
    std::string(3000, 'a') + "> >>";  // longer than a first read of the object
const std::string kTight = "<</Type/Page/Parent 2 0 R/UserUnit 1.000000000001>>";
const std::string kSharing = "<< /Type /Page /Parent 2 0 R /CropBox 7 0 R >>";
const std::vector<std::string> kAwkwardFile = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 612 792] >>",
    kAwkward,
    kTight,
    kSharing,
    kSharing,
    "[10 10 500 700]",
};

// The cross-reference stream of entries {num, type, field2, field3}, as
// object `num` of a file, /W [1 4 2], with `extra` in its dictionary.
std::string xrefStream(int num, const std::vector<std::array<std::size_t, 4>>& entries, const std::string& extra) {
    std::string data, index;
    for (const auto& [n, type, field2, field3] : entries) {
        index += std::to_string(n) + " 1 ";
        data += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((field2 >> shift) & 0xFF);
        data += static_cast<char>(field3 >> 8);
        data += static_cast<char>(field3 & 0xFF);
    }
    return std::to_string(num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(num + 1) + " /W [1 4 2] /Index [" +
           index + "] " + extra + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\n";
}

// A hybrid-reference file: a table, whose trailer's /XRefStm names a
// cross-reference stream for the object `held`, which is in an object
// stream and missing from the table (as readers of tables alone would not
// find it anyway).
std::string hybridPdf(const std::vector<std::string>& objects, int held) {
    const int count = static_cast<int>(objects.size()), objectStream = count + 1, stream = count + 2;
    std::string file = "%PDF-1.7\n";
    std::vector<std::size_t> offsets(static_cast<std::size_t>(stream + 1), 0);
    for (int num = 1; num <= count; ++num) {
        if (num == held) continue;
        offsets[static_cast<std::size_t>(num)] = file.size();
        file += std::to_string(num) + " 0 obj\n" + objects[static_cast<std::size_t>(num - 1)] + "\nendobj\n";
    }
    const std::string first = std::to_string(held) + " 0 ";
    const std::string inside = first + objects[static_cast<std::size_t>(held - 1)];
    offsets[static_cast<std::size_t>(objectStream)] = file.size();
    file += std::to_string(objectStream) + " 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(first.size()) +
            " /Length " + std::to_string(inside.size()) + " >>\nstream\n" + inside + "\nendstream\nendobj\n";
    offsets[static_cast<std::size_t>(stream)] = file.size();
    file += xrefStream(stream, {{static_cast<std::size_t>(held), 2, static_cast<std::size_t>(objectStream), 0}}, "");
    const std::size_t table = file.size();
    file += "xref\n0 " + std::to_string(held) + "\n0000000000 65535 f \n";
    auto entry = [&](int num) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[static_cast<std::size_t>(num)]);
        return std::string(line);
    };
    for (int num = 1; num < held; ++num) file += entry(num);
    file += std::to_string(held + 1) + " " + std::to_string(stream - held) + "\n";
    for (int num = held + 1; num <= stream; ++num) file += entry(num);
    return file + "trailer\n<< /Size " + std::to_string(stream + 1) + " /Root 1 0 R /XRefStm " +
           std::to_string(offsets[static_cast<std::size_t>(stream)]) + " >>\nstartxref\n" + std::to_string(table) +
           "\n%%EOF\n";
}

// A file with a table, then one update whose section is a cross-reference
// stream: the objects `again` written again as they were.
std::string streamUpdatedPdf(const std::vector<std::string>& objects, const std::vector<int>& again) {
    std::string file = rawPdf(objects);
    const std::size_t table = std::stoul(file.substr(file.rfind("startxref") + 9));
    std::vector<std::array<std::size_t, 4>> entries;
    for (int num : again) {
        entries.push_back({static_cast<std::size_t>(num), 1, file.size(), 0});
        file += std::to_string(num) + " 0 obj\n" + objects[static_cast<std::size_t>(num - 1)] + "\nendobj\n";
    }
    const int stream = static_cast<int>(objects.size()) + 1;
    entries.push_back({static_cast<std::size_t>(stream), 1, file.size(), 0});
    const std::size_t at = file.size();
    file += xrefStream(stream, entries, "/Root 1 0 R /Prev " + std::to_string(table));
    return file + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// Forms of the input. Hybrid and stream-updated files are as sound as the
// rest (MuPDF repairs nothing), though MuPDF's own writer would not update
// them: the update here is the project's own.
enum class Form { kTable, kLinearized, kObjectStreams, kEncryptedObjectStreams, kRepaired, kHybrid, kStreamUpdate };

class EveryOtherEntry : public SaveTest, public ::testing::WithParamInterface<Form> {};

TEST_P(EveryOtherEntry, StaysAsTheInputHasIt) {
    const Form form = GetParam();
    std::string input = writeRaw("in.pdf", kAwkwardFile, form == Form::kRepaired);
    // The shared crop box (7) in an object stream; the page without one (4)
    // and the shared box in the update.
    if (form == Form::kHybrid) writeFile(input, hybridPdf(kAwkwardFile, 7));
    if (form == Form::kStreamUpdate) writeFile(input, streamUpdatedPdf(kAwkwardFile, {4, 7}));
    if (form == Form::kLinearized || form == Form::kObjectStreams || form == Form::kEncryptedObjectStreams) {
        const std::string packed = path("packed.pdf");
        const std::string how = form == Form::kLinearized ? "--linearize "
                                : form == Form::kEncryptedObjectStreams
                                    ? "--encrypt '' owner 256 -- --object-streams=generate "
                                    : "--object-streams=generate ";
        ASSERT_EQ(run("qpdf " + how + "'" + input + "' '" + packed + "'").status, 0);
        input = packed;
    }
    const std::string original = readFile(input);
    const FixedRect boxes[] = {pdfBox(56.69, 0.5, 577.28, 785.2), pdfBox(9, 0, 612, 792), pdfBox(20, 20, 595.273, 700)};
    auto doc = open(input);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->wasRepaired(), form == Form::kRepaired);
    for (int page = 0; page < 3; ++page) ASSERT_EQ(doc->setCropBox(page, boxes[page]), viewer::kOk);
    const std::string out = path("out.pdf");
    SaveMethod method{};
    ASSERT_EQ(doc->save(out, &method), viewer::kOk) << doc->lastError();
    EXPECT_EQ(method, form == Form::kRepaired ? SaveMethod::kFullRewrite : SaveMethod::kIncremental);

    const std::string bytes = readFile(out);
    EXPECT_EQ(run("qpdf --check '" + out + "'").status, 0);
    if (form != Form::kRepaired) {
        EXPECT_EQ(bytes.compare(0, original.size(), original), 0) << "input is not a prefix";
    }
    EXPECT_EQ(endsWithATable(bytes), form == Form::kTable || form == Form::kLinearized || form == Form::kRepaired ||
                                         form == Form::kHybrid);
    if (form == Form::kHybrid || form == Form::kStreamUpdate) {
        const Output mutool = run("mutool show '" + out + "' 7 2>&1");
        EXPECT_EQ(mutool.text, "7 0 obj\n[ 10 10 500 700 ]\nendobj\n") << "mutool reads it otherwise";
    }
    EXPECT_EQ(pdfinfoCropBox(out, 1), "56.69 0.50 577.28 785.20");
    EXPECT_EQ(pdfinfoCropBox(out, 3), "20.00 20.00 595.27 700.00");
    EXPECT_EQ(pdfinfoCropBox(out, 4), "10.00 10.00 500.00 700.00") << "the shared crop box is another page's too";

    // Every entry but /CropBox as qpdf reads it: reals as written, the big
    // integer whole, strings and names with their bytes.
    auto json = [](const std::string& file) {
        const Output o = run("qpdf --json=2 '" + file + "'");
        EXPECT_EQ(o.status, 0) << o.text;
        return nlohmann::json::parse(o.text, nullptr, false);
    };
    // (qpdf warns of the broken input's table: it reads the same objects intact.)
    const auto before = json(form == Form::kRepaired ? writeRaw("intact.pdf", kAwkwardFile) : input);
    const auto after = json(out);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page + 1);
        const std::string object = after["pages"][page]["object"];
        ASSERT_EQ(object, before["pages"][page]["object"].get<std::string>());
        auto in = before["qpdf"][1]["obj:" + object]["value"];
        auto written = after["qpdf"][1]["obj:" + object]["value"];
        if (page < 3) {
            std::vector<double> crop;
            for (const auto& v : written["/CropBox"]) crop.push_back(std::round(v.get<double>() * 65536));
            EXPECT_EQ(crop, (std::vector<double>{double(boxes[page].left), double(boxes[page].bottom),
                                                 double(boxes[page].right), double(boxes[page].top)}));
            in.erase("/CropBox");
            written.erase("/CropBox");
        }
        EXPECT_EQ(written, in);
    }
    EXPECT_EQ(after["qpdf"][1]["obj:" + after["pages"][0]["object"].get<std::string>()]["value"]["/TrimBox"].dump(),
              "[10.123456789,20.5,600.000001,780]");

    // Where the input holds the page objects as plain text, the update has
    // their bytes, with the crop box as the shortest decimals.
    if (form == Form::kTable || form == Form::kRepaired || form == Form::kHybrid || form == Form::kStreamUpdate) {
        std::string page1 = kAwkward;
        page1.replace(page1.find("/CropBox [0 0 612.5 792]"), 24, "/CropBox [56.69 0.5 577.28 785.2]");
        EXPECT_EQ(lastObjectText(bytes, 3), "3 0 obj\n" + page1 + "\nendobj");
        std::string page2 = kTight;
        page2.insert(page2.size() - 2, " /CropBox [9 0 612 792]");
        EXPECT_EQ(lastObjectText(bytes, 4), "4 0 obj\n" + page2 + "\nendobj");
        std::string page3 = kSharing;
        page3.replace(page3.find("7 0 R"), 5, "[20 20 595.273 700]");
        EXPECT_EQ(lastObjectText(bytes, 5), "5 0 obj\n" + page3 + "\nendobj");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryOtherEntry,
                         ::testing::Values(Form::kTable, Form::kLinearized, Form::kObjectStreams,
                                           Form::kEncryptedObjectStreams, Form::kRepaired, Form::kHybrid,
                                           Form::kStreamUpdate),
                         [](const auto& param) {
                             switch (param.param) {
                             case Form::kTable: return "Table";
                             case Form::kLinearized: return "Linearized";
                             case Form::kObjectStreams: return "ObjectStreams";
                             case Form::kEncryptedObjectStreams: return "EncryptedObjectStreams";
                             case Form::kHybrid: return "Hybrid";
                             case Form::kStreamUpdate: return "TableThenStream";
                             default: return "Repaired";
                             }
                         });

// A file of 20 pages, objects 3, 5, ..., 41, with an unused dictionary
// after each (4, 6, ..., 42); object 6 is free and, with a cross-reference stream, object 4
// lives in an object stream.
std::string spacedPages(XrefForm form) {
    constexpr int kPages = 20;
    std::vector<std::string> objects(2 * kPages + 2);
    std::string kids;
    for (int i = 0; i < kPages; ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
        objects[static_cast<std::size_t>(2 + 2 * i)] = "<< /Type /Page /Parent 2 0 R >>";
        objects[static_cast<std::size_t>(3 + 2 * i)] = "<< /Note " + std::to_string(i) + " >>";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 20 /MediaBox [0 0 612 792] >>";
    const bool stream = form == XrefForm::kStream;
    const int objectStream = 2 * kPages + 3, xrefStream = objectStream + 1, size = xrefStream + 1;
    std::string file = "%PDF-1.7\n";
    std::vector<std::size_t> offsets(static_cast<std::size_t>(size), 0);
    for (int num = 1; num <= 2 * kPages + 2; ++num) {
        if (num == 6 || (stream && num == 4)) continue;
        offsets[static_cast<std::size_t>(num)] = file.size();
        file += std::to_string(num) + " 0 obj\n" + objects[static_cast<std::size_t>(num - 1)] + "\nendobj\n";
    }
    if (!stream) {
        const std::size_t xref = file.size();
        file += "xref\n0 " + std::to_string(2 * kPages + 3) + "\n";
        for (int num = 0; num <= 2 * kPages + 2; ++num) {
            char entry[24];
            if (num == 0 || num == 6)
                std::snprintf(entry, sizeof entry, "0000000000 %05d f \n", num == 0 ? 65535 : 1);
            else
                std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[static_cast<std::size_t>(num)]);
            file += entry;
        }
        return file + "trailer\n<< /Size " + std::to_string(2 * kPages + 3) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    }
    const std::string held = "4 0 " + objects[3];
    offsets[static_cast<std::size_t>(objectStream)] = file.size();
    file += std::to_string(objectStream) + " 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " +
            std::to_string(held.size()) + " >>\nstream\n" + held + "\nendstream\nendobj\n";
    offsets[static_cast<std::size_t>(xrefStream)] = file.size();
    std::string data;
    for (int num = 0; num < size; ++num) {
        const std::size_t offset = offsets[static_cast<std::size_t>(num)];
        const int type = num == 0 || num == 6 ? 0 : num == 4 ? 2 : 1;
        const std::size_t field2 = type == 2 ? static_cast<std::size_t>(objectStream) : type == 1 ? offset : 0;
        const int field3 = num == 0 ? 65535 : num == 6 ? 1 : 0;
        data += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((field2 >> shift) & 0xFF);
        data += static_cast<char>(field3 >> 8);
        data += static_cast<char>(field3 & 0xFF);
    }
    file += std::to_string(xrefStream) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
            " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[static_cast<std::size_t>(xrefStream)]) +
            "\n%%EOF\n";
    return file;
}

// The subsections of the file's last cross-reference section, as first
// number and count.
std::vector<std::pair<long, long>> lastSubsections(const std::string& bytes) {
    const std::size_t offset = std::stoul(bytes.substr(bytes.rfind("startxref") + 9));
    std::vector<long> numbers;
    if (bytes.compare(offset, 4, "xref") == 0) {
        std::istringstream lines(bytes.substr(offset + 4, bytes.find("trailer", offset) - offset - 4));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> all{std::istream_iterator<std::string>(words), {}};
            if (all.size() == 2) numbers.insert(numbers.end(), {std::stol(all[0]), std::stol(all[1])});
        }
    } else {
        const std::size_t at = bytes.find("/Index [", offset) + 8;
        std::istringstream words(bytes.substr(at, bytes.find(']', at) - at));
        for (long n; words >> n;) numbers.push_back(n);
    }
    std::vector<std::pair<long, long>> runs;
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) runs.push_back({numbers[i], numbers[i + 1]});
    return runs;
}

// The entry of object num in the file's last cross-reference section: a
// table's line, or a stream's fields ("0 0 1") as this update writes them
// (unfiltered, /W [1 w 2]). Empty if the section does not list it.
std::string lastEntry(const std::string& bytes, long num) {
    const std::size_t offset = std::stoul(bytes.substr(bytes.rfind("startxref") + 9));
    long before = 0;
    for (const auto& [first, count] : lastSubsections(bytes)) {
        if (num >= first && num < first + count) {
            const long index = before + num - first;
            if (bytes.compare(offset, 4, "xref") == 0) {
                const std::size_t at =
                    bytes.find("\n", bytes.find(std::to_string(first) + " " + std::to_string(count), offset)) + 1;
                return bytes.substr(at + static_cast<std::size_t>(index) * 20, 18);
            }
            const std::size_t w = bytes[bytes.find("/W [1 ", offset) + 6] - '0';
            const std::size_t data = bytes.find("stream\n", offset) + 7 + static_cast<std::size_t>(index) * (3 + w);
            auto field = [&](std::size_t at, std::size_t width) {
                unsigned long value = 0;
                for (std::size_t k = 0; k < width; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
                return std::to_string(value);
            };
            return field(data, 1) + " " + field(data + 1, w) + " " + field(data + 1 + w, 2);
        }
        before += count;
    }
    return "";
}

class SpacedPages : public SaveTest, public ::testing::WithParamInterface<XrefForm> {};

// Rewritten objects a few numbers apart share a subsection: the objects
// between them are listed again with the entries the input gives them.
TEST_P(SpacedPages, ShareASubsectionAcrossSmallGaps) {
    const bool stream = GetParam() == XrefForm::kStream;
    const std::string input = path("in.pdf");
    writeFile(input, spacedPages(GetParam()));
    ASSERT_EQ(run("qpdf --check '" + input + "'").status, 0) << run("qpdf --check '" + input + "'").text;
    const std::string xrefBefore = run("qpdf --show-xref '" + input + "'").text;
    struct Case {
        std::vector<int> pages;
        std::vector<std::pair<long, long>> subsections;
    };
    const Case cases[] = {
        // Every page, and for a stream the stream's own number, 45, after the
        // input's objects.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         stream ? std::vector<std::pair<long, long>>{{3, 43}} : std::vector<std::pair<long, long>>{{3, 39}}},
        // The first and last pages only: too far apart to join.
        {{0, 19},
         stream ? std::vector<std::pair<long, long>>{{3, 1}, {41, 5}}
                : std::vector<std::pair<long, long>>{{3, 1}, {41, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages.size());
        auto doc = open(input);
        ASSERT_TRUE(doc);
        for (int page : c.pages) ASSERT_EQ(doc->setCropBox(page, pdfBox(9, 9, 600, 780)), viewer::kOk);
        const std::string out = path("out.pdf");
        SaveMethod method{};
        ASSERT_EQ(doc->save(out, &method), viewer::kOk) << doc->lastError();
        EXPECT_EQ(method, SaveMethod::kIncremental);
        const std::string bytes = readFile(out);
        EXPECT_EQ(lastSubsections(bytes), c.subsections);
        EXPECT_EQ(run("qpdf --check '" + out + "'").status, 0) << run("qpdf --check '" + out + "'").text;
        EXPECT_EQ(pdfinfoCropBox(out, 20), "9.00 9.00 600.00 780.00");

        // Each object as the input had it, but the pages written and the new
        // stream.
        auto entries = [](const std::string& text) {
            std::map<int, std::string> byNumber;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) byNumber[std::stoi(line)] = line;
            return byNumber;
        };
        std::map<int, std::string> expected = entries(xrefBefore);
        for (int page : c.pages) expected.erase(3 + 2 * page);
        std::map<int, std::string> written = entries(run("qpdf --show-xref '" + out + "'").text);
        for (int page : c.pages) {
            EXPECT_NE(written[3 + 2 * page].find("uncompressed"), std::string::npos);
            written.erase(3 + 2 * page);
        }
        if (stream) written.erase(45);
        EXPECT_EQ(written, expected);
        // qpdf lists no free entries, nor which index: read them here.
        if (c.pages.size() > 2) {
            EXPECT_EQ(lastEntry(bytes, 6), stream ? "0 0 1" : "0000000000 00001 f");
            if (stream) {
                EXPECT_EQ(lastEntry(bytes, 4), "2 43 0");
            }
        }
        if (stream) {
            EXPECT_NE(xrefBefore.find("4/0: compressed; stream = 43, index = 0"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SpacedPages, ::testing::Values(XrefForm::kTable, XrefForm::kStream),
                         [](const auto& param) { return param.param == XrefForm::kTable ? "Table" : "Stream"; });

// A table is read by some without the file's object streams: an object in
// one is never listed in it, and the subsections stay apart around it.
TEST(UpdateTable, DoesNotJoinAcrossObjectsInObjectStreams) {
    vorn::pdf::UpdateBase base;
    base.size = 10;
    const std::vector<vorn::pdf::UpdateObject> objects = {{5, 0, "<< >>"}, {3, 0, "<< >>"}};
    std::vector<std::int64_t> offsets;
    EXPECT_EQ(vorn::pdf::gapNumbers(base, objects, 32), (std::vector<std::int64_t>{4}));
    const std::string apart = vorn::pdf::composeUpdate(base, objects, offsets, {{4, 'o', 9, 0}});
    EXPECT_EQ(lastSubsections(apart), (std::vector<std::pair<long, long>>{{3, 1}, {5, 1}}));
    const std::string joined = vorn::pdf::composeUpdate(base, objects, offsets, {{4, 'n', 1234, 2}});
    EXPECT_EQ(lastSubsections(joined), (std::vector<std::pair<long, long>>{{3, 3}}));
    EXPECT_EQ(lastEntry(joined, 4), "0000001234 00002 n");
    EXPECT_EQ(vorn::pdf::gapNumbers(base, objects, 0), (std::vector<std::int64_t>{}));
}

// A page tree may hold a page's dictionary itself instead of a reference:
// the object around it is written again, the rest of its bytes kept.
TEST_F(SaveTest, WritesAPageInsideAnotherObject) {
    const std::string pages = "<< /Type /Pages /Kids [3 0 R << /Type /Page /MediaBox [0 0 300 300] >>] /Count 2 >>";
    const std::string input =
        writeRaw("in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", pages, "<< /Type /Page /MediaBox [0 0 612 792] >>"});
    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->setCropBox(1, pdfBox(9, 0, 300, 300)), viewer::kOk);
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    std::string meant = pages;
    meant.insert(meant.find(">>]"), " /CropBox [9 0 300 300]");
    EXPECT_EQ(lastObjectText(readFile(path("out.pdf")), 2), "2 0 obj\n" + meant + "\nendobj");
    auto saved = open(path("out.pdf"));
    ASSERT_TRUE(saved);
    FixedRect crop{};
    ASSERT_EQ(saved->cropBox(1, crop), viewer::kOk);
    EXPECT_EQ(crop, pdfBox(9, 0, 300, 300));
}

// Every save starts again from the input's bytes, whatever the document
// changed and saved before: a page set, saved, then set again beside
// another is copied from its own bytes in the input, not from the first
// file written, with only its crop box edited.
TEST_F(SaveTest, SavingAgainCopiesThePagesFromTheInput) {
    const std::string first = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    const std::string second = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [1 1 600 780] >>";
    const std::string input = writeRaw(
        "in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first,
                   second});
    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
    ASSERT_EQ(doc->save(path("out1.pdf")), viewer::kOk) << doc->lastError();
    ASSERT_EQ(doc->setCropBox(0, pdfBox(18, 0, 612, 792)), viewer::kOk);
    ASSERT_EQ(doc->setCropBox(1, pdfBox(27, 0, 612, 792)), viewer::kOk);
    ASSERT_EQ(doc->save(path("out2.pdf")), viewer::kOk) << doc->lastError();
    const std::string bytes = readFile(input), written = readFile(path("out2.pdf"));
    ASSERT_EQ(written.compare(0, bytes.size(), bytes), 0);
    const std::string update = written.substr(bytes.size());
    std::string meantFirst = first, meantSecond = second;
    meantFirst.insert(meantFirst.rfind(">>"), " /CropBox [18 0 612 792]");
    meantSecond.replace(meantSecond.find("[1 1 600 780]"), 13, "[27 0 612 792]");
    EXPECT_EQ(lastObjectText(written, 3), "3 0 obj\n" + meantFirst + "\nendobj");
    EXPECT_EQ(lastObjectText(written, 4), "4 0 obj\n" + meantSecond + "\nendobj");
    EXPECT_EQ(update.find("startxref"), update.rfind("startxref"));  // one update
    EXPECT_EQ(pdfinfoCropBox(path("out2.pdf"), 1), "18.00 0.00 612.00 792.00");
    EXPECT_EQ(pdfinfoCropBox(path("out2.pdf"), 2), "27.00 0.00 612.00 792.00");
}

TEST_F(SaveTest, CropBoxBeyondTheMediaBoxReadsBackClipped) {
    const std::string input =
        writeRaw("in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    const FixedRect set[] = {pdfBox(-50, -50, 700, 900), pdfBox(100, 100, 700, 900)};
    const FixedRect clipped[] = {pdfBox(0, 0, 612, 792), pdfBox(100, 100, 612, 792)};
    auto doc = open(input);
    ASSERT_TRUE(doc);
    for (int page = 0; page < 2; ++page) {
        ASSERT_EQ(doc->setCropBox(page, set[page]), viewer::kOk);
        FixedRect crop{};
        ASSERT_EQ(doc->cropBox(page, crop), viewer::kOk);
        EXPECT_EQ(crop, clipped[page]) << page;
    }
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    auto saved = open(path("out.pdf"));
    ASSERT_TRUE(saved);
    for (int page = 0; page < 2; ++page) {
        FixedRect crop{};
        ASSERT_EQ(saved->cropBox(page, crop), viewer::kOk);
        EXPECT_EQ(crop, clipped[page]) << page;
    }
    // Written clipped: poppler reads [100 100 700 900] on this page as
    // [100 0 612 792].
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "0.00 0.00 612.00 792.00");
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 2), "100.00 100.00 612.00 792.00");
}

// A crop box set to the one the page was opened with is no change, set
// at once or after another (auto-crop sets the media box first): nothing
// of the page is written. Page 1 had no crop box (it shows the media box),
// page 2 its own; page 3 ends with a box of its own and is written.
TEST_F(SaveTest, CropBoxSetAsOpenedIsNotWritten) {
    const std::string input = writeRaw(
        "in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 10 600 780] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    auto doc = open(input);
    ASSERT_TRUE(doc);
    const FixedRect media = pdfBox(0, 0, 612, 792), own = pdfBox(10, 10, 600, 780);
    const std::vector<std::pair<int, FixedRect>> sets = {
        {0, media}, {1, own}, {1, media}, {1, own}, {2, media}, {2, pdfBox(72, 72, 540, 720)}};
    for (const auto& [page, box] : sets) ASSERT_EQ(doc->setCropBox(page, box), viewer::kOk) << doc->lastError();
    EXPECT_FALSE(doc->cropBoxChanged(0));
    EXPECT_FALSE(doc->cropBoxChanged(1));
    EXPECT_TRUE(doc->cropBoxChanged(2));
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    const std::string update = readFile(path("out.pdf")).substr(readFile(input).size());
    EXPECT_EQ(update.find("3 0 obj"), std::string::npos) << update;
    EXPECT_EQ(update.find("4 0 obj"), std::string::npos) << update;
    EXPECT_NE(update.find("5 0 obj"), std::string::npos) << update;
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 2), "10.00 10.00 600.00 780.00");
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 3), "72.00 72.00 540.00 720.00");
}

// Ways a written file can come out other than meant, done to it between
// writing and reading back.
std::string gTamperFrom, gTamperTo;
// A crop box given back as the page was opened is not written: page 1 had
// none and keeps none, page 2 keeps its own; page 3, set, is written.
TEST_F(SaveTest, CropBoxGivenBackIsNotWritten) {
    const std::string input = writeRaw(
        "in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 10 600 780] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    auto doc = open(input);
    ASSERT_TRUE(doc);
    for (int page = 0; page < 3; ++page) {
        EXPECT_FALSE(doc->cropBoxChanged(page));
        ASSERT_EQ(doc->setCropBox(page, pdfBox(72, 72, 540, 720)), viewer::kOk);
        EXPECT_TRUE(doc->cropBoxChanged(page));
    }
    for (int page = 0; page < 2; ++page) {
        ASSERT_EQ(doc->restoreOpenedCropBox(page), viewer::kOk) << doc->lastError();
        EXPECT_FALSE(doc->cropBoxChanged(page));
    }
    FixedRect crop{};
    ASSERT_EQ(doc->cropBox(1, crop), viewer::kOk);
    EXPECT_EQ(crop, pdfBox(10, 10, 600, 780));
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    const std::string written = readFile(path("out.pdf"));
    const std::string update = written.substr(readFile(input).size());
    EXPECT_EQ(update.find("3 0 obj"), std::string::npos) << update;
    EXPECT_EQ(update.find("4 0 obj"), std::string::npos) << update;
    EXPECT_NE(update.find("5 0 obj"), std::string::npos) << update;
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "0.00 0.00 612.00 792.00");
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 2), "10.00 10.00 600.00 780.00");
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 3), "72.00 72.00 540.00 720.00");
}

void replaceInFile(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), st.st_size);
    const std::size_t at = bytes.rfind(gTamperFrom);
    ASSERT_NE(at, std::string::npos) << gTamperFrom;
    ASSERT_EQ(::pwrite(fd, gTamperTo.data(), gTamperTo.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(gTamperTo.size()));
}
void cutTheEnd(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    ASSERT_EQ(::ftruncate(fd, st.st_size - 30), 0);
}

TEST_F(SaveTest, NothingGoesInPlaceThatDoesNotReadBackAsMeant) {
    const std::string input = writeRaw("in.pdf", kAwkwardFile);
    struct Case {
        const char* what;
        void (*tamper)(int);
        std::string from, to;
    };
    const Case cases[] = {
        {"a crop box number", replaceInFile, "577.28", "577.29"},
        {"another entry's number", replaceInFile, "123456789012", "123456789013"},
        {"a crop box key", replaceInFile, "/CropBox [9 0", "/CropBix [9 0"},
        {"the page tree", replaceInFile, "/Count 4", "/Count 3"},  // in the input's bytes: a copy is checked too
        {"the end of the file", cutTheEnd, "", ""},
        // Every value the same, but not the bytes composed.
        {"the space before an entry", replaceInFile, " /CropBox [9 0", "\n/CropBox [9 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = open(input);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->setCropBox(0, pdfBox(56.69, 0.5, 577.28, 785.2)), viewer::kOk);
        ASSERT_EQ(doc->setCropBox(1, pdfBox(9, 0, 612, 792)), viewer::kOk);
        gTamperFrom = c.from;
        gTamperTo = c.to;
        writeFaults().written = c.tamper;
        EXPECT_EQ(doc->save(path("out.pdf")), viewer::kErrorDocument);
        EXPECT_NE(doc->lastError().find("does not read back as meant"), std::string::npos) << doc->lastError();
        EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
        writeFaults() = {};
        ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
        fs::remove(path("out.pdf"));
    }
}

// The written file's page tree, with as many pages, leads a page changed
// elsewhere: its kids in another order, or a node below counting otherwise.
TEST_F(SaveTest, NothingGoesInPlaceWhosePageTreeLeadsElsewhere) {
    const std::string input =
        writeRaw("in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>",
                            "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
                            "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 >>",
                            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>",
                            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>",
                            "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>",
                            "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>"});
    struct Case {
        std::string from, to, why;
    };
    const Case cases[] = {
        {"[7 0 R 8 0 R]", "[8 0 R 7 0 R]", "page 4 is not the object written"},
        {"[5 0 R 6 0 R] /Count 2", "[5 0 R 6 0 R] /Count 3", "page 4 is not the object written"},
        {"[3 0 R 4 0 R]", "[4 0 R 3 0 R]", "page 2 is not the object written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        auto doc = open(input);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->setCropBox(1, pdfBox(9, 0, 612, 792)), viewer::kOk);
        ASSERT_EQ(doc->setCropBox(3, pdfBox(9, 0, 612, 792)), viewer::kOk);
        gTamperFrom = c.from;
        gTamperTo = c.to;
        writeFaults().written = replaceInFile;
        EXPECT_EQ(doc->save(path("out.pdf")), viewer::kErrorDocument);
        EXPECT_EQ(doc->lastError(),
                  "cannot save " + path("out.pdf") + ": the file written does not read back as meant: " + c.why);
        EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
        writeFaults() = {};
    }
}

// What a reader of the pages would not see is still not the file meant:
// a byte of the input's copy in an object nothing refers to, or bytes
// after the update.
void appendToFile(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    ASSERT_EQ(::pwrite(fd, "%%\n", 3, st.st_size), 3);
}

TEST_F(SaveTest, NothingGoesInPlaceThatIsNotTheInputAndTheUpdate) {
    const std::string input = writeRaw(
        "in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", "<< /Note (left alone) >>"});
    struct Case {
        void (*tamper)(int);
        std::string from, to, why;
    };
    const Case cases[] = {
        {replaceInFile, "(left alone)", "(left alonE)", "the input's bytes in it are not the input's"},
        {appendToFile, "", "", "it is not as long as written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto doc = open(input);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
        gTamperFrom = c.from;
        gTamperTo = c.to;
        writeFaults().written = c.tamper;
        EXPECT_EQ(doc->save(path("out.pdf")), viewer::kErrorDocument);
        EXPECT_EQ(doc->lastError(),
                  "cannot save " + path("out.pdf") + ": the file written does not read back as meant: " + c.why);
        EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
        writeFaults() = {};
    }
}

// MuPDF writes an empty name glued to what follows it ("/ 0 /Kids" comes
// out "/0/Kids"): the full rewrite of such a repaired file has no pages,
// and the input is to blame.
TEST_F(SaveTest, RepairedInputWhoseRewriteLosesItsPagesIsDamaged) {
    const std::string input =
        writeRaw("in.pdf",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages / 0 /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                 true);
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "with a crop box set" : "unchanged");
        auto doc = open(input);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->wasRepaired());
        ASSERT_EQ(doc->pageCount(), 1);
        if (changed) {
            ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
        }
        EXPECT_EQ(doc->save(path("out.pdf")), viewer::kErrorDamaged);
        EXPECT_EQ(doc->lastError(), "its full rewrite does not read back as meant: it has 0 pages, not 1");
        EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
    }
}

// The full rewrite of a repaired file is held to the document page by page,
// as far as its page tree holds pages: a root that counts more pages than
// its kids hold has those to hold, not every page it counts to look up
// (each lookup past them fails; with two billion, the check took minutes).
// A count beyond the file's objects is refused when the file is opened.
TEST_F(SaveTest, RepairedInputWhosePageTreeCountsMorePagesThanItHolds) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1000 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
    objects.resize(1000, "null");
    const std::string input = writeRaw("in.pdf", objects, true);
    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->wasRepaired());
    ASSERT_EQ(doc->pageCount(), 1000);
    ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
    SaveMethod method{};
    ASSERT_EQ(doc->save(path("out.pdf"), &method), viewer::kOk) << doc->lastError();
    EXPECT_EQ(method, SaveMethod::kFullRewrite);
    auto saved = open(path("out.pdf"));
    ASSERT_TRUE(saved);
    FixedRect crop{};
    ASSERT_EQ(saved->cropBox(0, crop), viewer::kOk);
    EXPECT_EQ(crop, pdfBox(9, 0, 612, 792));

    const std::string claims =
        writeRaw("claims.pdf",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                 true);
    OpenError error;
    EXPECT_FALSE(PdfDocument::open(claims, std::nullopt, error));
    EXPECT_EQ(error.failure, vorn::pdf::OpenFailure::kDamaged);
    EXPECT_NE(error.message.find("its page tree counts 2000000000 pages, more than the 4 objects the file has"),
              std::string::npos)
        << error.message;
}

// The update follows every byte of the input, whatever its size: sizes
// around the 1 MiB the input is copied in, an unused string making up the
// rest; ending in a newline, and not (where a byte lost at the end would
// be made up for by the newline the update then starts with).
TEST_F(SaveTest, UpdateFollowsEveryByteOfTheInputAtAnySize) {
    constexpr std::size_t kMiB = 1u << 20;
    for (const std::size_t size : {kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + 1, 3 * kMiB - 1}) {
        for (const bool newline : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (newline ? " bytes, the last a newline" : " bytes"));
            auto withPadding = [newline](std::size_t length) {
                std::string bytes =
                    rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                            "(" + std::string(length, 'p') + ")"});
                if (!newline) bytes.pop_back();
                return bytes;
            };
            // (startxref's digits grow with the padding.)
            std::size_t padding = size - withPadding(0).size();
            std::string bytes = withPadding(padding);
            while (bytes.size() != size) bytes = withPadding(padding += size - bytes.size());
            ASSERT_EQ(bytes.size(), size);
            writeFile(path("in.pdf"), bytes);
            auto doc = open(path("in.pdf"));
            ASSERT_TRUE(doc);
            ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 9, 603, 783)), viewer::kOk);
            ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
            const std::string written = readFile(path("out.pdf"));
            ASSERT_GT(written.size(), size);
            EXPECT_TRUE(written.compare(0, size, bytes) == 0) << "the input is not a prefix";
            EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "9.00 9.00 603.00 783.00");
        }
    }
}

// An update far into a file, in a cross-reference stream: offsets past
// 16 MiB need a fourth byte in its entries.
TEST_F(SaveTest, StreamUpdateOfAFileOver16MiBSaves) {
    const std::string big = std::string(17u << 20, 'b');
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Length " + std::to_string(big.size()) + " >>\nstream\n" + big + "\nendstream"};
    // A table, then an update of the page in a stream: the page is written
    // again after the big stream.
    writeFile(path("in.pdf"), streamUpdatedPdf(objects, {3}));
    auto doc = open(path("in.pdf"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 9, 603, 783)), viewer::kOk);
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    const std::string written = readFile(path("out.pdf"));
    EXPECT_FALSE(endsWithATable(written));
    EXPECT_EQ(run("qpdf --check '" + path("out.pdf") + "'").status, 0);
    EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "9.00 9.00 603.00 783.00");
}

// An input that does not end in a newline: the update starts on a line of
// its own, so that a reader that rebuilds the cross-reference (as pdfinfo,
// mutool and qpdf do when it is broken) finds the objects it writes.
TEST_F(SaveTest, UpdateStartsOnALineOfItsOwn) {
    std::string bytes = rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    ASSERT_EQ(bytes.back(), '\n');
    bytes.pop_back();  // "%%EOF" ends the file
    writeFile(path("in.pdf"), bytes);
    auto doc = open(path("in.pdf"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 9, 603, 783)), viewer::kOk);
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
    const std::string written = readFile(path("out.pdf"));
    EXPECT_EQ(written.substr(bytes.size(), 8), "\n3 0 obj");
    // Its cross-reference broken, the file is read by a search for "N G obj"
    // at the start of lines.
    std::string broken = written;
    broken.replace(broken.rfind("startxref\n") + 10, 1, "9");
    writeFile(path("broken.pdf"), broken);
    EXPECT_EQ(pdfinfoCropBox(path("broken.pdf"), 1), "9.00 9.00 603.00 783.00");
    EXPECT_NE(run("mutool show '" + path("broken.pdf") + "' 3 2>/dev/null").text.find("/CropBox [ 9 9 603 783 ]"),
              std::string::npos);
}

// A comment in a page object ends at the end of its line, whichever way
// the line ends: the entries after it are the page's.
TEST_F(SaveTest, PageObjectWithACommentSaves) {
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(end == "\r" ? "CR" : end == "\n" ? "LF" : "CR LF");
        const std::string page = "<< /Type /Page /Parent 2 0 R % a note" + end + "/MediaBox [0 0 612 792] /Rotate 90 >>";
        const std::string input = writeRaw(
            "in.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page});
        auto doc = open(input);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 9, 603, 783)), viewer::kOk);
        ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
        std::string meant = page;
        meant.insert(meant.size() - 2, " /CropBox [9 9 603 783]");
        EXPECT_EQ(lastObjectText(readFile(path("out.pdf")), 3), "3 0 obj\n" + meant + "\nendobj");
        EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "9.00 9.00 603.00 783.00");
        fs::remove(path("out.pdf"));
    }
}

// Nothing goes in place that MuPDF can read only by repairing it, also a
// copy of the input with nothing changed.
TEST_F(SaveTest, NothingGoesInPlaceThatReadsOnlyAfterRepairs) {
    const std::string input = writeRaw("in.pdf", kAwkwardFile);
    const struct {
        const char* what;
        void (*tamper)(int);
        std::string from, to;
    } cases[] = {
        {"the catalog listed a byte off", replaceInFile, "0000000009 00000 n", "0000000010 00000 n"},
        {"the end of the file", cutTheEnd, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = open(input);
        ASSERT_TRUE(doc);
        gTamperFrom = c.from;
        gTamperTo = c.to;
        writeFaults().written = c.tamper;
        EXPECT_EQ(doc->save(path("out.pdf")), viewer::kErrorDocument);
        EXPECT_NE(doc->lastError().find("it reads only after repairs"), std::string::npos) << doc->lastError();
        EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
        writeFaults() = {};
    }
}

// The full rewrite of a repaired input is held to every page the document
// shows, not only those changed: a page whose boxes come out otherwise is
// the input's fault.
TEST_F(SaveTest, RepairedInputWhoseRewriteChangesAnotherPageIsDamaged) {
    const std::string input = writeRaw("in.pdf",
                                       {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 700] >>"},
                                       true);
    auto doc = open(input);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->wasRepaired());
    ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 9, 603, 783)), viewer::kOk);
    gTamperFrom = "500 700";
    gTamperTo = "500 701";
    writeFaults().written = replaceInFile;
    EXPECT_EQ(doc->save(path("out.pdf")), viewer::kErrorDamaged);
    EXPECT_EQ(doc->lastError(), "its full rewrite does not read back as meant: page 2 has other boxes in it");
    EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
    writeFaults() = {};
    ASSERT_EQ(doc->save(path("out.pdf")), viewer::kOk) << doc->lastError();
}

// fsync fails at its first call, then its second, and so on until a save
// goes through: the file's own flush fails the save with nothing written;
// the folder's, after the file is in place, is reported.
int gFlushes = 0, gFailingFlush = 0;
int failingFlush(int fd) {
    if (++gFlushes == gFailingFlush) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

class FailingFlush : public SaveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailingFlush, FailsTheSaveCleanly) {
    const std::string input = writeRaw("in.pdf", kAwkwardFile);
    writeFaults().noUnnamedFiles = GetParam();
    writeFaults().flush = failingFlush;
    for (gFailingFlush = 1;; ++gFailingFlush) {
        SCOPED_TRACE(gFailingFlush);
        fs::remove(path("out.pdf"));
        auto doc = open(input);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
        gFlushes = 0;
        const viewer::Status status = doc->save(path("out.pdf"));
        if (gFlushes < gFailingFlush) {
            EXPECT_EQ(status, viewer::kOk) << doc->lastError();
            EXPECT_EQ(pdfinfoCropBox(path("out.pdf"), 1), "9.00 0.00 612.00 792.00");
            break;
        }
        EXPECT_EQ(status, viewer::kErrorDocument);
        EXPECT_NE(doc->lastError().find("cannot flush"), std::string::npos) << doc->lastError();
        const bool folder = doc->lastError().find("directory") != std::string::npos;
        const std::vector<std::string> left =
            folder ? std::vector<std::string>{"in.pdf", "out.pdf"} : std::vector<std::string>{"in.pdf"};
        EXPECT_EQ(files(), left);
    }
    EXPECT_EQ(gFailingFlush, 3) << "the file's flush, then the folder's";
    EXPECT_EQ(files(), (std::vector<std::string>{"in.pdf", "out.pdf"}));
}

INSTANTIATE_TEST_SUITE_P(Files, FailingFlush, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Named" : "Unnamed"; });

// Stopped in the final write, before the file is in place: an unnamed file
// leaves nothing even when killed outright; a named one is removed by the
// signal handler.
[[noreturn]] void killDuringSave(const std::string& input, const std::string& output, bool named, int signal) {
    static int gSignal = 0;
    gSignal = signal;
    vorn::pdf::removeTemporariesOnSignals();
    writeFaults().noUnnamedFiles = named;
    writeFaults().flush = [](int) -> int {
        std::raise(gSignal);
        return -1;
    };
    OpenError error;
    auto doc = PdfDocument::open(input, std::nullopt, error);
    if (doc && doc->setCropBox(0, pdfBox(9, 0, 612, 792)) == viewer::kOk) doc->save(output);
    std::_Exit(0);
}

TEST_F(SaveTest, KilledInTheFinalWriteLeavesNothingBehind) {
    // The "fast" style: the child forked here, working in this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string input = writeRaw("in.pdf", kAwkwardFile);
    EXPECT_EXIT(killDuringSave(input, path("out.pdf"), false, SIGKILL), ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
    EXPECT_EXIT(killDuringSave(input, path("out.pdf"), true, SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
}

TEST_F(SaveTest, LockOnTheInputMovesToTheFileSavedInItsPlace) {
    const std::string input = writeRaw("in.pdf", kAwkwardFile);
    auto first = open(input, InputLock::kWait);
    ASSERT_TRUE(first);
    OpenError error;
    EXPECT_EQ(PdfDocument::open(input, std::nullopt, error, InputLock::kNoWait), nullptr);
    EXPECT_EQ(error.failure, OpenFailure::kLocked);
    EXPECT_EQ(error.message, input + " is locked by another process");
    EXPECT_TRUE(open(input)) << "a reader that takes no lock";

    ASSERT_EQ(first->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
    ASSERT_EQ(first->save(input), viewer::kOk) << first->lastError();
    EXPECT_EQ(PdfDocument::open(input, std::nullopt, error, InputLock::kNoWait), nullptr) << "the new file is locked";
    EXPECT_EQ(error.failure, OpenFailure::kLocked);
    first.reset();
    auto second = open(input, InputLock::kNoWait);
    ASSERT_TRUE(second);
    FixedRect crop{};
    ASSERT_EQ(second->cropBox(0, crop), viewer::kOk);
    EXPECT_EQ(crop, pdfBox(9, 0, 612, 792));
}

// Two processes change one file in place at once: the second waits for
// the first, then reads its result, so that neither change is lost.
TEST_F(SaveTest, RunsChangingOneFileTakeTurns) {
    const std::string input = writeRaw("in.pdf", kAwkwardFile);
    // The second process starts first, so that it inherits no descriptor
    // (and no lock) of the first; it opens once told the first has.
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(opened[1]);
        char byte = 0;
        const bool told = ::read(opened[0], &byte, 1) == 1;
        OpenError error;
        auto second = told ? PdfDocument::open(input, std::nullopt, error, InputLock::kWait) : nullptr;
        const bool saved = second && second->setCropBox(1, pdfBox(20, 20, 500, 700)) == viewer::kOk &&
                           second->save(input) == viewer::kOk;
        std::_Exit(saved ? 0 : 1);
    }
    ::close(opened[0]);
    auto first = open(input, InputLock::kWait);
    ASSERT_TRUE(first);
    ASSERT_EQ(::write(opened[1], "", 1), 1);
    ::close(opened[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // most likely waiting by now
    ASSERT_EQ(first->setCropBox(0, pdfBox(9, 0, 612, 792)), viewer::kOk);
    ASSERT_EQ(first->save(input), viewer::kOk) << first->lastError();
    first.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(pdfinfoCropBox(input, 1), "9.00 0.00 612.00 792.00");
    EXPECT_EQ(pdfinfoCropBox(input, 2), "20.00 20.00 500.00 700.00");
    EXPECT_EQ(files(), std::vector<std::string>{"in.pdf"});
}

}  // namespace
