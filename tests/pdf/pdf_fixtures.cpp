// Small PDF files written by the tests, with the objects each test needs.
#include "tests/pdf/pdf_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::fixtures {
namespace {

// Everything below that runs inside fz_try keeps to C: no object with a
// destructor, nothing that throws.

void pushNumber(fz_context* ctx, pdf_obj* array, double v) {
    // Whole numbers under 1e9 go in as PDF integers, the rest as reals: 612 is written as an
    // integer, 0.5 as a real. The bound keeps the cast in range, and NaN and infinities fail the
    // test and take the other branch.
    if (v == std::floor(v) && std::fabs(v) < 1e9)
        pdf_array_push_int(ctx, array, static_cast<int64_t>(v));
    else
        pdf_array_push_real(ctx, array, v);
}

void putNumbers(fz_context* ctx, pdf_document* doc, pdf_obj* dict, pdf_obj* key, const double* values, int count) {
    pdf_obj* array = pdf_new_array(ctx, doc, count);
    // The dictionary takes over the array before it is filled, so a push that throws leaves
    // nothing here to release.
    pdf_dict_put_drop(ctx, dict, key, array);
    for (int i = 0; i < count; ++i) pushNumber(ctx, array, values[i]);
}

void putBox(fz_context* ctx, pdf_document* doc, pdf_obj* dict, pdf_obj* key, const Box& box) {
    putNumbers(ctx, doc, dict, key, box.data(), 4);
}

void putRect(fz_context* ctx, pdf_document* doc, pdf_obj* dict, double x0, double y0, double x1, double y1) {
    putBox(ctx, doc, dict, PDF_NAME(Rect), Box{x0, y0, x1, y1});
}

// The format gets four doubles whatever it uses. printf ignores surplus arguments, so a format
// with three conversions is called with a filler 0. Output past 255 characters is cut off.
void appendf(fz_context* ctx, fz_buffer* buf, const char* format, double a, double b, double c, double d) {
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    fz_append_string(ctx, buf, line);
}

void appendPdfString(fz_context* ctx, fz_buffer* buf, const char* text) {
    fz_append_byte(ctx, buf, '(');
    for (const char* p = text; *p; ++p) {
        // Parentheses and backslashes would end or alter a PDF literal string, so each gets a
        // backslash: a(b) becomes (a\(b\)). The text ends at its first NUL byte.
        if (*p == '(' || *p == ')' || *p == '\\') fz_append_byte(ctx, buf, '\\');
        fz_append_byte(ctx, buf, static_cast<unsigned char>(*p));
    }
    fz_append_byte(ctx, buf, ')');
}

void appendContents(fz_context* ctx, fz_buffer* buf, const TestPage& page) {
    // Rectangles come first, so text is painted over them. A page with neither leaves the buffer
    // empty.
    for (const FilledRect& r : page.rects)
        appendf(ctx, buf, "0 g %.6f %.6f %.6f %.6f re f\n", r.x, r.y, r.width, r.height);
    for (const TextLine& t : page.text) {
        // F1 has to match the font name that build() puts in the shared resources.
        appendf(ctx, buf, "BT /F1 %.6f Tf %.6f %.6f Td ", t.size, t.x, t.y, 0);
        appendPdfString(ctx, buf, t.text.c_str());
        fz_append_string(ctx, buf, " Tj ET\n");
    }
}

pdf_obj* addAnnot(fz_context* ctx, pdf_document* doc, pdf_obj* pageRef, const char* subtype) {
    pdf_obj* annots = pdf_dict_get(ctx, pageRef, PDF_NAME(Annots));
    // The first annotation of a page creates /Annots; later ones on the same page join that array.
    if (!annots) annots = pdf_dict_put_array(ctx, pageRef, PDF_NAME(Annots), 2);
    pdf_obj* annot = pdf_add_new_dict(ctx, doc, 8);
    // The array takes the only owned reference here, before the entries below are added, so a
    // throw from one of them does not leak the annotation.
    pdf_array_push_drop(ctx, annots, annot);
    pdf_dict_put(ctx, annot, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put_name(ctx, annot, PDF_NAME(Subtype), subtype);
    pdf_dict_put(ctx, annot, PDF_NAME(P), pageRef);
    return annot;  // borrowed: the /Annots array keeps it
}

// Builds a flat outline, a doubly linked list of items under one root. For three pages, /First is
// item 1, /Last is item 3, and item 2 has /Prev 1 and /Next 3. Each item opens its page fitted to
// the window.
void addOutline(fz_context* ctx, pdf_document* doc, pdf_obj* root, pdf_obj* const* pageRefs, int count) {
    pdf_obj* outlines = pdf_add_new_dict(ctx, doc, 4);
    pdf_dict_put_drop(ctx, root, PDF_NAME(Outlines), outlines);
    pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
    pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), count);
    pdf_obj* prev = nullptr;
    for (int i = 0; i < count; ++i) {
        pdf_obj* item = pdf_add_new_dict(ctx, doc, 5);
        char title[32];
        std::snprintf(title, sizeof title, "Page %d", i + 1);
        pdf_dict_put_text_string(ctx, item, PDF_NAME(Title), title);
        pdf_dict_put(ctx, item, PDF_NAME(Parent), outlines);
        pdf_obj* dest = pdf_dict_put_array(ctx, item, PDF_NAME(Dest), 2);
        pdf_array_push(ctx, dest, pageRefs[i]);
        pdf_array_push(ctx, dest, PDF_NAME(Fit));
        if (prev) {
            pdf_dict_put(ctx, item, PDF_NAME(Prev), prev);
            pdf_dict_put(ctx, prev, PDF_NAME(Next), item);
        } else {
            pdf_dict_put(ctx, outlines, PDF_NAME(First), item);
        }
        // Overwritten on each round, so it ends up at the final item.
        pdf_dict_put(ctx, outlines, PDF_NAME(Last), item);
        // The loop owns one reference, to the previous item, and gives it up once the links to the
        // new item are made. On the first round it is null, which pdf_drop_obj accepts.
        pdf_drop_obj(ctx, prev);
        prev = item;
    }
    pdf_drop_obj(ctx, prev);
}

void addPage(fz_context* ctx, pdf_document* doc, const TestPage& layout, int number, pdf_obj* resources, pdf_obj* font,
             pdf_obj** form) {
    fz_buffer* contents = fz_new_buffer(ctx, 256);
    // Assigned inside fz_try and read in fz_always. MuPDF reports errors with longjmp, after which
    // a changed local that is not volatile has an indeterminate value.
    pdf_obj* volatile page = nullptr;
    fz_try(ctx) {
        appendContents(ctx, contents, layout);
        // This makes the page object but does not yet put it in the page tree; pdf_insert_page
        // below does that. The Letter box is a placeholder, replaced or deleted next, so that a
        // page without its own box inherits one from /Pages.
        page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
        if (layout.mediaBox)
            putBox(ctx, doc, page, PDF_NAME(MediaBox), *layout.mediaBox);
        else
            pdf_dict_del(ctx, page, PDF_NAME(MediaBox));
        if (layout.cropBox) putBox(ctx, doc, page, PDF_NAME(CropBox), *layout.cropBox);
        // pdf_add_page writes a /Rotate of its own. It is removed so that an unrotated page has no
        // such key at all.
        pdf_dict_del(ctx, page, PDF_NAME(Rotate));
        if (layout.rotate) pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), layout.rotate);
        if (layout.link) {
            pdf_obj* link = addAnnot(ctx, doc, page, "Link");
            putRect(ctx, doc, link, 72, 700, 200, 720);
            const double noBorder[3] = {0, 0, 0};
            putNumbers(ctx, doc, link, PDF_NAME(Border), noBorder, 3);
            pdf_obj* action = pdf_dict_put_dict(ctx, link, PDF_NAME(A), 2);
            pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
            pdf_dict_put_string(ctx, action, PDF_NAME(URI), "https://example.com/", 20);
        }
        if (layout.note) {
            pdf_obj* note = addAnnot(ctx, doc, page, "Text");
            putRect(ctx, doc, note, 300, 700, 320, 720);
            pdf_dict_put_text_string(ctx, note, PDF_NAME(Contents), "A note");
        }
        if (layout.textField) {
            pdf_obj* field = addAnnot(ctx, doc, page, "Widget");
            putRect(ctx, doc, field, 72, 600, 272, 624);
            char name[32];
            std::snprintf(name, sizeof name, "field%d", number + 1);
            pdf_dict_put(ctx, field, PDF_NAME(FT), PDF_NAME(Tx));
            pdf_dict_put_text_string(ctx, field, PDF_NAME(T), name);
            pdf_dict_put_text_string(ctx, field, PDF_NAME(V), "hello");
            pdf_dict_put_text_string(ctx, field, PDF_NAME(DA), "/Helv 12 Tf 0 g");
            pdf_dict_put_int(ctx, field, PDF_NAME(F), 4);
            // The first text field in the document creates /AcroForm in the catalog. The caller's
            // pointer carries it to later pages, which only add to its /Fields. It is borrowed,
            // since the catalog holds the dictionary.
            if (!*form) {
                pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
                *form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 3);
                pdf_dict_put_array(ctx, *form, PDF_NAME(Fields), 1);
                pdf_dict_put_text_string(ctx, *form, PDF_NAME(DA), "/Helv 0 Tf 0 g");
                pdf_obj* dr = pdf_dict_put_dict(ctx, *form, PDF_NAME(DR), 1);
                pdf_obj* fonts = pdf_dict_put_dict(ctx, dr, PDF_NAME(Font), 1);
                // The /DA strings name the font Helv, which is looked up in these form resources,
                // not in those of the page.
                pdf_dict_put(ctx, fonts, PDF_NAME(Helv), font);
            }
            pdf_array_push(ctx, pdf_dict_get(ctx, *form, PDF_NAME(Fields)), field);
        }
        // A negative position appends, so pages keep the order of the layout.
        pdf_insert_page(ctx, doc, -1, page);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, page);
        fz_drop_buffer(ctx, contents);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// Fills an empty document: shared font and resources, then the pages, then what needs the finished
// page tree. defaultPage stands in when the layout has no pages. It comes from the caller because
// a TestPage has a destructor, which a longjmp out of here would skip.
void build(fz_context* ctx, pdf_document* doc, const TestDocument& layout, const TestPage* defaultPage) {
    pdf_obj* font = pdf_add_new_dict(ctx, doc, 4);
    pdf_obj* volatile resources = nullptr;
    pdf_obj** volatile pageRefs = nullptr;
    fz_try(ctx) {
        pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        resources = pdf_add_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
        pdf_dict_puts(ctx, fonts, "F1", font);

        pdf_obj* form = nullptr;
        const int count = static_cast<int>(layout.pages.size());
        for (int i = 0; i < count; ++i) addPage(ctx, doc, layout.pages[i], i, resources, font, &form);
        if (count == 0) addPage(ctx, doc, *defaultPage, 0, resources, font, &form);

        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        if (layout.pagesMediaBox)
            putBox(ctx, doc, pdf_dict_get(ctx, root, PDF_NAME(Pages)), PDF_NAME(MediaBox), *layout.pagesMediaBox);
        if (layout.outline) {
            const int pages = pdf_count_pages(ctx, doc);
            // A plain C allocation, since a vector's destructor would be skipped by a longjmp. The
            // page references in it are borrowed, so only the array is freed.
            pageRefs = static_cast<pdf_obj**>(fz_calloc(ctx, pages, sizeof *pageRefs));
            for (int i = 0; i < pages; ++i) pageRefs[i] = pdf_lookup_page_obj(ctx, doc, i);
            addOutline(ctx, doc, root, pageRefs, pages);
        }
    }
    fz_always(ctx) {
        fz_free(ctx, pageRefs);
        pdf_drop_obj(ctx, resources);
        pdf_drop_obj(ctx, font);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

void damage(const std::string& path, Damage kind) {
    std::string bytes = readFile(path);
    if (kind == Damage::kBrokenXref) {
        // Point startxref at the header: the table can only be rebuilt.
        const std::size_t at = bytes.rfind("startxref");
        if (at == std::string::npos) throw std::runtime_error("no startxref in " + path);
        // The 9 skips the word startxref, and the loop stops at the % of %%EOF. Digits turn into
        // zeros in place, so 1234 becomes 0000 and the file keeps its length.
        for (std::size_t i = at + 9; i < bytes.size() && bytes[i] != '%'; ++i)
            if (bytes[i] >= '0' && bytes[i] <= '9') bytes[i] = '0';
    } else if (kind == Damage::kBeyondRepair) {
        // The minimum keeps resize from padding a shorter file with NUL bytes.
        bytes.resize(std::min<std::size_t>(bytes.size(), 16));
    } else if (kind == Damage::kCutInALink) {
        const std::size_t at = bytes.rfind("/Link");
        if (at == std::string::npos) throw std::runtime_error("no link in " + path);
        // Keeps the five characters of the last /Link and drops all that follows, the
        // cross-reference table and trailer included. The layout needs a page with a link.
        bytes.resize(at + 5);
    }
    writeFile(path, bytes);
}

}  // namespace

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test catches those
    // as well as a failed flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

Output run(const std::string& command) {
    // Status -1 with no text is what the caller gets if the pipe cannot be opened.
    Output out{-1, {}};
    // The redirection is appended to the command text, so in a compound command such as "a; b" it
    // applies to b only.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    // Output is read to its end before pclose, so the command cannot stall on a full pipe while it
    // is being waited for.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.text.append(chunk, n);
    out.status = ::pclose(pipe);
    return out;
}

std::string rawPdf(const std::vector<std::string>& objects, bool brokenXref) {
    std::string file = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object's header is added, as the table must point at its number. The
        // first object starts at 9, the length of the %PDF line.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[24];
        // Table entries are exactly 20 bytes, counting the space before the newline, because
        // readers find an entry by multiplying. Offset 9 gives "0000000009 00000 n ".
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file += entry;
    }
    // /Size is one more than the number of objects because entry 0 counts too. With brokenXref
    // only the startxref number is wrong; the table itself stays correct.
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(brokenXref ? 99999999 : xref) + "\n%%EOF\n";
    return file;
}

void writePdf(const std::string& path, const TestDocument& layout) {
    // Checked before any MuPDF call, so there is nothing to release. This throws
    // std::invalid_argument, not the std::runtime_error of a failed write.
    for (const TestPage& page : layout.pages)
        if (!page.mediaBox && !layout.pagesMediaBox)
            throw std::invalid_argument("a page without a media box needs pagesMediaBox");

    pdf_write_options options = pdf_default_write_options;
    if (layout.security != Security::kNone) {
        options.do_encrypt = PDF_ENCRYPT_AES_128;
        fz_strlcpy(options.opwd_utf8, kOwnerPassword, sizeof options.opwd_utf8);
        if (layout.security == Security::kNoModify) {
            // As a signed int this is -12, against the -4 used below; the two differ only in the
            // bit of value 8.
            options.permissions = static_cast<int>(kNoModifyPermissions);
        } else {
            options.permissions = -4;  // all permissions
            fz_strlcpy(options.upwd_utf8, kUserPassword, sizeof options.upwd_utf8);
        }
    }

    const TestPage defaultPage;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw std::runtime_error("cannot create a MuPDF context");
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    pdf_document* volatile doc = nullptr;
    char message[256] = "";
    // The error is noted here and thrown only after the context is dropped, since throwing from
    // the catch block would leak it. The message is copied because its text belongs to the
    // context.
    volatile bool failed = false;
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        build(ctx, doc, layout, &defaultPage);
        pdf_save_document(ctx, doc, path.c_str(), &options);
    }
    fz_always(ctx) pdf_drop_document(ctx, doc);
    fz_catch(ctx) {
        failed = true;
        fz_strlcpy(message, fz_caught_message(ctx), sizeof message);
    }
    fz_drop_context(ctx);
    if (failed) throw std::runtime_error("cannot write " + path + ": " + message);

    // Damage is done to the finished file on disk, after MuPDF has closed the document.
    if (layout.damage != Damage::kNone) damage(path, layout.damage);
}

void writeNotPdf(const std::string& path) {
    writeFile(path, "Meeting notes\n\nThis is a plain text file, not a PDF.\n");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    // An empty file sets the fail bit of the string stream, but str() still returns an empty
    // string, so it reads as empty and not as an error.
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace vorn::fixtures
