// What the fuzz targets share: a folder of their own for the files of an
// input, boxes as text, and findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "viewer/document.h"

namespace vorn::fuzz {

// A folder of this process's own, made on first use under $TMPDIR (or
// /tmp) and removed at exit.
const std::string& workFolder();

// Writes a whole file; aborts if it cannot (the fuzzing itself is broken).
void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
std::set<std::string> listing(const std::string& folder);

std::string boxText(const FixedRect& box);
bool normalised(const FixedRect& box);
// Whether right is left of left or top below bottom. (A box of marks may
// have no area: marks beyond what a Fixed holds are taken to its limits.)
bool inverted(const FixedRect& box);
bool inside(const FixedRect& inner, const FixedRect& outer);
// Whether two boxes are the same up to what a round trip through a file,
// whose reader keeps reals as floats, may change.
bool sameAfterRoundTrip(const FixedRect& a, const FixedRect& b);

// A finding of a kind ("marks", "rewrite", ...): says what was
// contradicted on standard error, on one line that starts
// "vorn fuzz finding (KIND): ", and aborts, which libFuzzer reports as a
// crash and keeps the input of. Kinds named in VORN_FUZZ_IGNORE (a list
// separated by commas or spaces), known faults that would drown the rest,
// throw Ignored instead: the target returns, and fuzzing goes on.
[[noreturn]] void finding(const char* kind, const std::string& what);
struct Ignored {};

}  // namespace vorn::fuzz
