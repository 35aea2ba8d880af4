// The objects an update writes again, found, copied from the input's bytes
// and edited there.
#include "pdf/save/page_rewrites.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/mupdf_frame.h"
#include "pdf/save/file_update.h"
#include "pdf/save/reopened_file.h"
#include "pdf/save/string_encryption.h"
#include "viewer/fixed.h"

namespace vorn::pdf {
namespace {

// The text of an object stream and where its objects start in it.
struct StreamText {
    // -1 matches no object number, so the first rewrite that needs an object stream loads one.
    std::int64_t num = -1;
    std::string text;
    // Offsets here already include the stream's First, so they index text directly.
    std::vector<std::pair<std::int64_t, std::int64_t>> starts;  // object number, offset in text
};

// The node of the text that stands for target, a dictionary inside obj
// (direct, as the node is), found by walking the two alike. May raise.
const TextValue* findDirect(fz_context* ctx, pdf_obj* obj, const TextValue& node, pdf_obj* target, int depth) {
    // The match is by pointer, not by content: two dictionaries with equal entries stay distinct.
    // It works only if target comes from the same open document as obj.
    if (obj == target) return &node;
    // An indirect reference is not followed, since what it points to is written in another object
    // and node holds only "N G R". The depth limit is the one the text reader keeps to.
    if (depth > kMaxDepth || !obj || pdf_is_indirect(ctx, obj)) return nullptr;
    if (node.kind == TextValue::Kind::kDict && pdf_is_dict(ctx, obj)) {
        // Items alternate key, value, so i steps by two and the value is at i + 1. The key's
        // decoded name looks up the matching MuPDF entry; a key MuPDF lacks gives null, which the
        // call turns away.
        for (std::size_t i = 0; i + 1 < node.items.size(); i += 2)
            if (const TextValue* found = findDirect(ctx, pdf_dict_gets(ctx, obj, node.items[i].name.c_str()),
                                                    node.items[i + 1], target, depth + 1))
                return found;
    } else if (node.kind == TextValue::Kind::kArray && pdf_is_array(ctx, obj) &&
               pdf_array_len(ctx, obj) == static_cast<int>(node.items.size())) {
        // Array items are paired by position, which holds only because the lengths were found
        // equal above.
        for (std::size_t i = 0; i < node.items.size(); ++i)
            if (const TextValue* found =
                    findDirect(ctx, pdf_array_get(ctx, obj, static_cast<int>(i)), node.items[i], target, depth + 1))
                return found;
    }
    return nullptr;
}

// "[left bottom right top]", each the shortest decimal that reads back as
// the Fixed value.
std::string boxText(const FixedRect& box) {
    std::string text = "[";
    for (const Fixed side : {box.left, box.bottom, box.right, box.top}) {
        // Text is just "[" before the first side, so the space goes between sides only, as in "[0
        // 0 612 792]".
        if (text.size() > 1) text += ' ';
        text += viewer::pointsText(side);
    }
    return text + "]";
}

// Loads the decoded object stream and turns its header into absolute offsets. With First = 20, a
// header of "11 0 12 40" gives the starts {11, 20} and {12, 60}.
bool readStreamText(MupdfFrame& mupdf, ReopenedFile& input, std::int64_t num, StreamText& stream,
                    SaveProblem& problem) {
    fz_context* ctx = mupdf.context();
    stream = {};
    // Set before anything is loaded, so after a failure stream names a number whose text it lacks.
    // copyRewrites stops at the first failure, so it is not used in that state.
    stream.num = num;
    const std::string name = "the object stream " + objectName(num, 0);
    fz_buffer* buffer = nullptr;
    std::int64_t first = 0, count = 0;
    const bool loaded = mupdf.run([&] {
        pdf_obj* dict = pdf_load_object(ctx, input.doc, static_cast<int>(num));
        fz_try(ctx) {
            first = pdf_dict_get_int(ctx, dict, PDF_NAME(First));
            count = pdf_dict_get_int(ctx, dict, PDF_NAME(N));
            // Loaded last in the block: if anything here raises, buffer is still null and there is
            // nothing to drop on the failure path.
            buffer = pdf_load_stream_number(ctx, input.doc, static_cast<int>(num));
        }
        // The dictionary is dropped whether or not the block raised, and only then is the error
        // passed on to mupdf.run.
        fz_always(ctx) pdf_drop_obj(ctx, dict);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    if (!loaded) {
        problem = {"cannot read " + name + ": " + mupdf.message(), true};
        return false;
    }
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
    // Copied out, so the MuPDF buffer can be dropped at once and the text outlives it for the
    // rewrites that follow.
    stream.text.assign(reinterpret_cast<const char*>(data), size);
    fz_drop_buffer(ctx, buffer);
    // The header: a number and an offset from `first` for each object.
    std::string why;
    std::size_t at = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        TextValue number, offset;
        std::int64_t n = 0, o = 0;
        // The reads advance at from one number to the next, so their order matters. Each word must
        // parse as a count, and an offset past the end of the decoded text fails the whole list.
        if (readValue(stream.text, at, true, number, why) != TextRead::kDone ||
            readValue(stream.text, at, true, offset, why) != TextRead::kDone ||
            !parseCount(std::string_view(stream.text).substr(number.begin, number.end - number.begin), n) ||
            !parseCount(std::string_view(stream.text).substr(offset.begin, offset.end - offset.begin), o) ||
            first < 0 || first + o > static_cast<std::int64_t>(size)) {
            problem = {"cannot read the list of objects in " + name, true};
            return false;
        }
        stream.starts.push_back({n, first + o});
    }
    return true;
}

// The object's text, from the object stream it is in (read into stream
// unless it is there already) or from the file.
bool readRewrite(MupdfFrame& mupdf, ReopenedFile& input, int inputFd, Rewrite& rewrite, StreamText& stream,
                 SaveProblem& problem) {
    // Fills rewrite.text and rewrite.value so that the value's offsets index that very text, which
    // the edits made later depend on.
    const std::string name = objectName(rewrite.num, rewrite.gen);
    std::string why;
    // Starting at kBad lets the window loop below make its first pass.
    TextRead read = TextRead::kBad;
    if (rewrite.type == 'o') {
        // Loaded only when the number differs from the stream already held. findRewrites sorts
        // rewrites by ofs, so those from one stream come one after another.
        if (stream.num != rewrite.ofs && !readStreamText(mupdf, input, rewrite.ofs, stream, problem)) return false;
        const auto start = std::find_if(stream.starts.begin(), stream.starts.end(),
                                        [&](const auto& s) { return s.first == rewrite.num; });
        if (start == stream.starts.end()) {
            problem = {"cannot find " + name + " in the object stream " + objectName(rewrite.ofs, 0), true};
            return false;
        }
        // Its text alone, read again from its start.
        std::size_t at = static_cast<std::size_t>(start->second);
        TextValue value;
        read = readValue(stream.text, at, true, value, why);
        if (read == TextRead::kDone) {
            rewrite.text = stream.text.substr(value.begin, value.end - value.begin);
            // The cut text is read a second time because the first read's offsets count from the
            // start of the stream. A value at [120, 180) there becomes [0, 60) here, nested values
            // included.
            at = 0;
            read = readValue(rewrite.text, at, true, rewrite.value, why);
        }
    } else {
        // Read in a window that grows until it holds the object.
        TextObject object;
        // The window goes 1024, 2048, 4096 and so on, reading again from ofs each time. Fewer
        // bytes than asked for means the file ended, so the text is complete; an object that ends
        // exactly at a full window may read as kShort and is settled on the next pass.
        for (std::size_t window = 1024; read != TextRead::kDone; window *= 2) {
            if (!readBytes(inputFd, rewrite.ofs, window, rewrite.text)) {
                // Not marked as damage: the system refused the read, which says nothing about the
                // file's contents.
                problem = {"cannot read " + name + ": " + std::strerror(errno), false};
                return false;
            }
            read = readObject(rewrite.text, 0, rewrite.text.size() < window, object, why);
            if (read == TextRead::kBad) break;
        }
        // The cross-reference may point at some other object; without this check that object's
        // value would be written under this number.
        if (read == TextRead::kDone && (object.num != rewrite.num || object.gen != rewrite.gen)) {
            read = TextRead::kBad;
            why = "the file has " + objectName(object.num, object.gen) + " there";
        } else if (read == TextRead::kDone && object.stream) {
            read = TextRead::kBad;
            why = "it is a stream";
        }
        rewrite.value = std::move(object.value);
        // Cuts off what follows the value. The "N G obj" in front stays, so value.begin is not
        // zero here and the offsets still hold.
        rewrite.text.resize(std::min(rewrite.text.size(), rewrite.value.end));
    }
    if (read != TextRead::kDone) {
        problem = {"cannot copy " + name + " as the file has it: " + why, true};
        return false;
    }
    return true;
}

// The value to write: the crop box of each page the object holds set, and
// its strings encrypted with its own key if it was in an object stream.
bool editRewrite(MupdfFrame& mupdf, ReopenedFile& input, Rewrite& rewrite, const std::vector<PageChange>& changes,
                 SaveProblem& problem) {
    fz_context* ctx = mupdf.context();
    const std::string name = objectName(rewrite.num, rewrite.gen);
    std::vector<TextEdit> edits;
    // One object can hold several changed pages; the edits for all of them gather in one list and
    // are applied together.
    for (std::size_t index : rewrite.changes) {
        const PageChange& change = changes[index];
        const std::string page = "page " + std::to_string(change.page + 1);
        // Right when the page is the object itself; replaced below when the page is nested in it.
        const TextValue* dict = &rewrite.value;
        // A page written inside another object: found by walking both.
        bool direct = false;
        const bool walked = mupdf.run([&] {
            pdf_obj* holder = pdf_load_object(ctx, input.doc, rewrite.num);
            fz_try(ctx) {
                // A page that is an object of its own resolves to the same cached MuPDF object as
                // the holder loaded here, so differing pointers mean that the page is written
                // inside the holder.
                direct = holder != change.dict;
                if (direct) dict = findDirect(ctx, holder, rewrite.value, change.dict, 0);
            }
            fz_always(ctx) pdf_drop_obj(ctx, holder);
            fz_catch(ctx) fz_rethrow(ctx);
        });
        if (!walked || !dict || dict->kind != TextValue::Kind::kDict) {
            problem = {"cannot find the dictionary of " + page + " in " + name +
                           (walked ? std::string() : ": " + mupdf.message()),
                       true};
            return false;
        }
        const std::string box = boxText(change.box);
        bool replaced = false;
        // There is no break after a match, so repeated /CropBox entries are all replaced and
        // readers that pick different ones agree. Names are compared decoded, so /Crop#42ox counts
        // too.
        for (std::size_t i = 0; i + 1 < dict->items.size(); i += 2) {
            if (dict->items[i].name != "CropBox") continue;
            edits.push_back({dict->items[i + 1].begin, dict->items[i + 1].end, box});
            replaced = true;
        }
        // A dictionary's last two bytes are ">>", so this inserts just before them: for one at [0,
        // 40), at 38. The leading space keeps the key apart from the value before it.
        if (!replaced) edits.push_back({dict->end - 2, dict->end - 2, " /CropBox " + box});
    }
    // Only for objects from an object stream: strings of an object in the file are already
    // encrypted with its key, and would be encrypted twice. This comes after the crop box edits
    // because applyEdits leaves out an edit inside an earlier one, so a string within a replaced
    // box is dropped.
    if (rewrite.type == 'o' && input.doc->crypt &&
        !encryptStrings(mupdf, input.doc->crypt, rewrite.num, rewrite.text, rewrite.value, edits)) {
        problem = {"cannot encrypt the strings of " + name + ": " + mupdf.message(), false};
        return false;
    }
    rewrite.written = applyEdits(rewrite.text, rewrite.value, edits);
    return true;
}

}  // namespace

// Looks up each changed page in both documents, insists that the same object number holds it in
// each, and groups the pages by that number. The dictionaries stored in changes are borrowed from
// input.doc, which must stay open until copyRewrites has used them.
bool findRewrites(MupdfFrame& mupdf, pdf_document* doc, ReopenedFile& input, std::vector<PageChange>& changes,
                  std::vector<Rewrite>& rewrites, SaveProblem& problem) {
    fz_context* ctx = mupdf.context();
    std::vector<int> pages;
    for (const PageChange& change : changes) pages.push_back(change.page);
    FoundPages ours;
    seekPages(ctx, input.doc, pages, input.pages);
    // The document borrowed as its file has the same pages in the same
    // objects: found once.
    if (input.doc != doc) seekPages(ctx, doc, pages, ours);
    const FoundPages& herePages = input.doc == doc ? input.pages : ours;
    std::map<int, std::size_t> written;  // object number, rewrite
    for (std::size_t i = 0; i < changes.size(); ++i) {
        PageChange& change = changes[i];
        const std::string page = "page " + std::to_string(change.page + 1);
        int here = 0, theirs = 0;
        // Zeroed, so type matches neither 'n' nor 'o' if no entry is found.
        pdf_xref_entry entry{};
        const bool found = mupdf.run([&] {
            here = holderOf(ctx, foundPage(ctx, doc, herePages, change.page));
            pdf_obj* obj = foundPage(ctx, input.doc, input.pages, change.page);
            theirs = holderOf(ctx, obj);
            change.dict = pdf_resolve_indirect(ctx, obj);
            if (theirs > 0) entry = xrefEntry(ctx, input.doc, theirs);
        });
        if (!found) {
            problem = {"cannot find " + page + " again: " + mupdf.message(), true};
            return false;
        }
        if (theirs <= 0 || here != theirs) {
            problem = {page + (theirs <= 0 ? " is in no object of the file" : " is not where it was"), true};
            return false;
        }
        // For 'o', ofs is the number of the object stream; for 'n' it is a place in the file and
        // must be positive. Free and absent entries are turned away here.
        if (entry.type != 'o' && (entry.type != 'n' || entry.ofs <= 0)) {
            problem = {"the object of " + page + " (" + objectName(theirs, entry.gen) + ") is not in the file", true};
            return false;
        }
        change.holder = theirs;
        // emplace leaves an existing entry alone, so a second page in the same object joins the
        // first one's rewrite: if changes 0 and 2 are both in object 7, there is one rewrite with
        // changes {0, 2}.
        const auto [at, added] = written.emplace(theirs, rewrites.size());
        if (added) {
            Rewrite& rewrite = rewrites.emplace_back();
            rewrite.num = theirs;
            rewrite.type = entry.type;
            rewrite.ofs = entry.ofs;
            rewrite.gen = entry.type == 'n' ? entry.gen : 0;  // in an object stream, gen is an index
        }
        rewrites[at->second].changes.push_back(i);
    }
    // In order of place: each object stream is read once.
    std::sort(rewrites.begin(), rewrites.end(), [](const Rewrite& a, const Rewrite& b) {
        return std::tie(a.type, a.ofs, a.num) < std::tie(b.type, b.ofs, b.num);
    });
    return true;
}

bool copyRewrites(MupdfFrame& mupdf, ReopenedFile& input, int inputFd, const std::vector<PageChange>& changes,
                  std::vector<Rewrite>& rewrites, SaveProblem& problem) {
    // Shared by all the rewrites, so that neighbours from one object stream use the same loaded
    // text.
    StreamText stream;
    for (Rewrite& rewrite : rewrites)
        if (!readRewrite(mupdf, input, inputFd, rewrite, stream, problem) ||
            !editRewrite(mupdf, input, rewrite, changes, problem))
            return false;
    return true;
}

}  // namespace vorn::pdf
