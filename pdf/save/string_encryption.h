// The strings of an object taken out of an object stream, encrypted as the
// file's strings are. A file's strings are encrypted each with its object's
// key, but not those in an object stream, which is encrypted whole: an
// object written again on its own has its strings encrypted with its own
// key.
#pragma once

#include <string>
#include <vector>

#include "pdf/save/object_text.h"

struct pdf_crypt;

namespace vorn::pdf {

class MupdfFrame;

// Adds to edits each string of value (whose bytes are in text), in order,
// replaced by its bytes encrypted with crypt for object num (generation 0),
// written in hex. False, with why in mupdf.message(), if MuPDF cannot.
bool encryptStrings(MupdfFrame& mupdf, pdf_crypt* crypt, int num, const std::string& text, const TextValue& value,
                    std::vector<TextEdit>& edits);

}  // namespace vorn::pdf
