// The report of a file's run on standard output, written a page at a time
// as the run goes, so that a long run holds no more than one page of it: a
// line for each page, or with --json one document on one line (JSON Lines:
// a run over many files prints one line each), from the start of the run
// to its end, whose "pages" array grows page by page and whose closing
// fields follow the last page. Every document has the same fields, whatever
// happened, in this order: "file", "pages", "output" and "saved" (null
// when nothing was written), "previews", "dryRun" in a dry run only,
// "failed" and "error" (null when none), and "menus" when the menu tree
// was asked for; each page's entry has "page", "mediaBox",
// "cropBoxBefore", "cropBoxAfter" and "alerts".
// A run that aligns the boxes across pages (--uniform, --same-size) adds
// "cropBoxWritten" after "cropBoxAfter" on every page: the box the
// alignment wrote, where "cropBoxAfter" is the one the picks gave. A run
// that lists the revisions has "revisions" after "previews".
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "interface/types.h"

namespace vorn::app {

class Report {
public:
    // The file is none when it is not known (the options could not be read).
    Report(std::ostream& out, bool asJson, const std::optional<std::string>& file);

    // A page's entry (JSON) or line (text).
    void page(const nlohmann::ordered_json& entry, const std::string& line);
    // A page's boxes (page from 0): the crop box after the picks when the
    // run writes. The line reads "page 1: media [...], crop [...] -> [...]".
    // With the box the alignment wrote, the line adds ", written [...]".
    void pageBoxes(int page, const FixedRect& media, const FixedRect& before, const std::optional<FixedRect>& after,
                   const nlohmann::json& alerts, const std::optional<FixedRect>& written = std::nullopt);
    // A page whose boxes could not be read, and why.
    void pageUnreadable(int page, const nlohmann::json& alerts, const std::string& problem);
    // A line of its own, for the text report (the menu tree).
    void line(const std::string& text);
    bool asJson() const { return json_; }

    // A closing field of the JSON document.
    void set(const std::string& key, nlohmann::ordered_json value) { tail_[key] = std::move(value); }

    // Ends the document, on every way out; a failed run's says the error.
    void finish(bool failed, const std::string& error);

private:
    std::ostream& out_;
    const bool json_;
    bool finished_ = false;
    std::size_t pages_ = 0;
    nlohmann::ordered_json tail_ = {
        {"output", nullptr}, {"saved", nullptr}, {"previews", nlohmann::ordered_json::array()}};
};

}  // namespace vorn::app
