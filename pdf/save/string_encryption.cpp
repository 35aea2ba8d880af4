// Strings encrypted with their own object's key, for an object taken out of
// an object stream.
#include "pdf/save/string_encryption.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/mupdf_frame.h"

namespace vorn::pdf {
namespace {

// The output callback for pdf_encrypt_data. Each call appends, so the result is whole however many
// pieces it arrives in.
void appendToBuffer(fz_context* ctx, void* buffer, const unsigned char* data, size_t size) {
    fz_append_data(ctx, static_cast<fz_buffer*>(buffer), data, size);
}

// Two digits a byte, high half first: 0x4F becomes "4F", and no bytes give "<>". Hex needs no
// escapes, whatever bytes encryption yields.
std::string hexString(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    hex += '>';
    return hex;
}

}  // namespace

bool encryptStrings(MupdfFrame& mupdf, pdf_crypt* crypt, int num, const std::string& text, const TextValue& value,
                    std::vector<TextEdit>& edits) {
    fz_context* ctx = mupdf.context();
    std::vector<const TextValue*> strings;
    collectStrings(value, strings);
    for (const TextValue* string : strings) {
        // The bytes the string stands for are encrypted, not its spelling in the file, so escapes
        // are resolved first.
        const std::string bytes = stringBytes(text, *string);
        fz_buffer* encrypted = nullptr;
        const bool done = mupdf.run([&] {
            // Only the starting capacity; the buffer grows as data is appended.
            encrypted = fz_new_buffer(ctx, bytes.size() + 48);
            pdf_encrypt_data(ctx, crypt, num, 0, appendToBuffer, encrypted,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        });
        if (!done) {
            // The buffer may have been made before the error, or still be null, which
            // fz_drop_buffer accepts.
            fz_drop_buffer(ctx, encrypted);
            return false;
        }
        unsigned char* data = nullptr;
        const std::size_t size = fz_buffer_storage(ctx, encrypted, &data);
        std::string hex = hexString(data, size);
        fz_drop_buffer(ctx, encrypted);
        // The range covers the old delimiters as well, since hex brings its own.
        edits.push_back({string->begin, string->end, std::move(hex)});
    }
    return true;
}

}  // namespace vorn::pdf
