// What the application says to its user on standard error ("vorn: ..."),
// and the last thing it said, which a failed run's JSON report repeats.
// Each session has its own.
#pragma once

#include <functional>
#include <string>

namespace vorn::app {

class Messages {
public:
    void say(const std::string& message);
    // What concerns one page of a file (page from 1), as warnings and the
    // plug-in's alerts are said: "vorn: FILE: page N: MESSAGE", so that a
    // run over many files says which one.
    void sayOnPage(const std::string& file, int page, const std::string& message);
    // A note of what went well ("wrote X"), which a quiet run leaves out.
    void note(const std::string& message);
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // Called before anything is said (the progress line is taken away).
    std::function<void()> beforeSaying;
    const std::string& last() const { return last_; }
    // After a failure that was said without building anything.
    void forget() { last_.clear(); }

private:
    std::string last_;
    bool quiet_ = false;
};

// Text as it may go to a terminal: control characters (ESC, C1 codes; not
// newlines and tabs) and
// bytes that are not UTF-8 are written as \xHH, so that a document or a
// file name cannot drive the terminal.
std::string printable(const std::string& text);

// Text between double quotes, as items and names are shown.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace vorn::app
