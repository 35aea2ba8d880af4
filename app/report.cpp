// The page lines and the JSON document of a run, streamed as it goes.
#include "app/report.h"

#include <cstdio>

#include "app/box_text.h"
#include "app/messages.h"

namespace vorn::app {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A JSON value as text on one line; bytes that are not UTF-8 (in a file
// name, say) become U+FFFD.
std::string dumped(const ordered_json& value) {
    // The replace handler is needed because dump throws by default on bytes that are not UTF-8.
    // The indent of -1 keeps the value on one line.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// With JSON, the object and its "pages" array stay open from here until finish closes them. The
// stream is held by reference and must outlive the report.
Report::Report(std::ostream& out, bool asJson, const std::optional<std::string>& file) : out_(out), json_(asJson) {
    if (json_) out_ << "{\"file\":" << (file ? dumped(*file) : "null") << ",\"pages\":[";
}

void Report::page(const ordered_json& entry, const std::string& line) {
    if (json_) {
        out_ << (pages_ == 0 ? "" : ",") << dumped(entry);
    } else {
        out_ << printable(line) << '\n';
    }
    ++pages_;
}

void Report::pageBoxes(int page, const FixedRect& media, const FixedRect& before, const std::optional<FixedRect>& after,
                       const json& alerts, const std::optional<FixedRect>& written) {
    std::string line = "page " + std::to_string(page + 1) + ": media " + boxText(media) + ", crop " + boxText(before);
    if (after) line += before == *after ? " (unchanged)" : " -> " + boxText(*after);
    if (written) line += ", written " + boxText(*written);
    // Fields appear in the order they are added, so "cropBoxWritten" and "alerts" are put in after
    // the braces. With no box after the picks, "cropBoxAfter" repeats the one before.
    ordered_json entry = {{"page", page + 1},
                          {"mediaBox", boxJson(media)},
                          {"cropBoxBefore", boxJson(before)},
                          {"cropBoxAfter", boxJson(after.value_or(before))}};
    if (written) entry["cropBoxWritten"] = boxJson(*written);
    entry["alerts"] = alerts;
    this->page(entry, line);
}

void Report::pageUnreadable(int page, const json& alerts, const std::string& problem) {
    // The problem goes into the JSON entry only. this-> is needed because the parameter page hides
    // the method.
    this->page({{"page", page + 1}, {"alerts", alerts}, {"error", problem}},
               "page " + std::to_string(page + 1) + ": boxes unreadable");
}

// Adds no line end and doesn't check json_: in a JSON run the text would land inside the open
// document.
void Report::line(const std::string& text) { out_ << printable(text); }

void Report::finish(bool failed, const std::string& error) {
    // The first call decides the outcome; a later one, even with an error, changes nothing.
    if (finished_) return;
    finished_ = true;
    if (json_) {
        // menus, when asked for, comes last.
        ordered_json menus;
        // Assigning to a key already in tail_ keeps its old place, so menus is taken out and added
        // again after "error".
        if (const auto at = tail_.find("menus"); at != tail_.end()) {
            menus = std::move(*at);
            tail_.erase(at);
        }
        tail_["failed"] = failed;
        tail_["error"] = failed && !error.empty() ? ordered_json(error) : ordered_json(nullptr);
        if (!menus.is_null()) tail_["menus"] = std::move(menus);
        out_ << "]";
        for (const auto& [key, value] : tail_.items()) out_ << "," << dumped(key) << ":" << dumped(value);
        out_ << "}\n";
    }
    out_.flush();
}

}  // namespace vorn::app
