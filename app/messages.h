// What the application says to its user on standard error ("vorn: ..."),
// and the last thing it said, which a failed run's JSON report repeats.
// Each session has its own.
#pragma once

#include <string>

namespace vorn::app {

class Messages {
public:
    void say(const std::string& message);
    const std::string& last() const { return last_; }
    // After a failure that was said without building anything.
    void forget() { last_.clear(); }

private:
    std::string last_;
};

// Text between double quotes, as items and names are shown.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace vorn::app
