// Messages to the user on standard error, and text made safe for a terminal.
#include "app/messages.h"

#include <cstdio>
#include <iostream>

namespace vorn::app {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
    // C1 controls (U+0080 to U+009F) act on a terminal as ESC sequences do.
    if (lead == 0xC2 && byte(at + 1) < 0xA0) return 0;
    return length;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
            out += text[at++];
            continue;
        }
        if (const std::size_t length = c >= 0x80 ? utf8Length(text, at) : 0; length > 0) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += escaped;
        ++at;
    }
    return out;
}

void Messages::say(const std::string& message) {
    if (beforeSaying) beforeSaying();
    std::cerr << "vorn: " << printable(message) << '\n';
    last_ = message;
}

void Messages::sayOnPage(const std::string& file, int page, const std::string& message) {
    last_ = "page " + std::to_string(page) + ": " + message;
    if (beforeSaying) beforeSaying();
    std::cerr << "vorn: " << printable(file) << ": " << printable(last_) << '\n';
}

void Messages::note(const std::string& message) {
    if (quiet_) return;
    if (beforeSaying) beforeSaying();
    std::cerr << "vorn: " << printable(message) << '\n';
}

}  // namespace vorn::app
