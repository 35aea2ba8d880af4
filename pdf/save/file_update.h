// An update appended to a PDF file: objects written again, then a
// cross-reference section of the form the file's last one has (a table or
// a stream), and a trailer that repeats the file's own and points back to
// it. Everything before the update stays as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::pdf {

// A count or offset written as plain decimal digits (at most 18): false
// for anything else.
bool parseCount(std::string_view text, std::int64_t& value);

enum class XrefForm { kTable, kStream };

// What an update needs to know of the file it follows.
struct UpdateBase {
    std::int64_t end = 0;       // the file's size: where the update starts
    bool endsInNewline = true;  // else the update starts with one
    std::int64_t previous = 0;  // offset of the file's last cross-reference section
    XrefForm form = XrefForm::kTable;
    std::int64_t size = 0;  // one more than the highest object number in use
    std::string trailer;    // the trailer's entries to repeat, as text (" /Root 1 0 R /ID [...]")
};

// Reads the base from the file open on fd, whose size is `end`. The last
// section is at `previous` if given (>= 0), else where the file's last
// startxref says. False with why filled if the file cannot be read so.
bool readUpdateBase(int fd, std::int64_t end, std::int64_t previous, UpdateBase& base, std::string& why);

struct UpdateObject {
    std::int64_t num = 0, gen = 0;
    std::string value;  // the object's value, as it is to be written
};

// An entry of the file's newest cross-reference as it stands: 'n' (offset,
// generation), 'f' (next free number, generation) or 'o' (object stream's
// number, index in it).
struct KeptEntry {
    std::int64_t num = 0;
    char type = 'n';
    std::int64_t field2 = 0, field3 = 0;
};

// The numbers in the gaps of at most `widest` numbers between those the
// update lists (the objects, and for a stream the stream itself): listing
// them again as they stand joins the subsections around them.
std::vector<std::int64_t> gapNumbers(const UpdateBase& base, const std::vector<UpdateObject>& objects,
                                     std::int64_t widest);

// The update's bytes, to be written at base.end; objects need not be in
// order, and no number may come twice. offsets[i] is where "N G obj" of
// objects[i] starts in the file. The new /Size is at least base.size.
// Entries of `kept` are listed again as they are; those of objects written,
// those at or past the update's new numbers, and for a table those in
// object streams are left out.
std::string composeUpdate(const UpdateBase& base, const std::vector<UpdateObject>& objects,
                          std::vector<std::int64_t>& offsets, const std::vector<KeptEntry>& kept = {});

// The text of an object as composeUpdate writes it, from "N G obj" to
// "endobj" and its newline.
std::string objectText(const UpdateObject& object);

// The last cross-reference section of an update, as a reader finds it from
// the update's last startxref: a table, or a stream with no filter (the
// two forms composeUpdate writes).
struct UpdateSection {
    XrefForm form = XrefForm::kTable;
    std::int64_t at = 0;         // its offset in the file
    std::int64_t previous = -1;  // its /Prev
    std::int64_t size = 0;       // its /Size
    std::string trailer;         // the trailer's entries that describe the document, as readUpdateBase gives them
    std::vector<KeptEntry> entries;  // as listed, in order
};

// Reads the section from the bytes of an update that starts at `start` in
// the file. False with why filled if it cannot be read so.
bool readUpdateSection(std::string_view update, std::int64_t start, UpdateSection& section, std::string& why);

}  // namespace vorn::pdf
