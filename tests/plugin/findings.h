// Findings: what a check found wrong, one line each, for the checks that
// the GoogleTest suites and the Windows test host share (sweep_runs.h).
// GoogleTest expects a list of findings to be empty; the Windows host
// prints each one and counts it as a failure.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/plugin/command_cases.h"

namespace vorn::plugin::findings {

using Findings = std::vector<std::string>;

// Values as a finding shows them.
inline std::string text(const std::string& s) { return '"' + s + '"'; }
inline std::string text(const char* s) { return s == nullptr ? "null" : text(std::string(s)); }
inline std::string text(const FixedRect& r) { return command_cases::show(r); }
inline std::string text(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}
inline std::string text(const std::vector<std::string>& list) {
    std::string out = "{";
    for (const std::string& s : list) out += (out.size() > 1 ? ", " : "") + text(s);
    return out + "}";
}
template <class T>
std::string text(T value) requires std::is_arithmetic_v<T> {
    return std::to_string(value);
}
template <class T>
std::string text(const std::optional<T>& value) {
    return value ? text(*value) : "none";
}

// Adds a finding unless got equals expected; true when they are equal.
template <class Got, class Expected>
bool noteUnequal(Findings& out, const std::string& what, const Got& got, const Expected& expected) {
    if (got == expected) return true;
    out.push_back(what + ": got " + text(got) + ", expected " + text(expected));
    return false;
}

// Adds a finding unless the condition holds; the condition's value.
inline bool noteUnless(Findings& out, bool condition, const std::string& what) {
    if (!condition) out.push_back(what);
    return condition;
}

}  // namespace vorn::plugin::findings
