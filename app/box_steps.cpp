// The crop box steps of the vorn command besides the picks: alignment
// options, a revision's boxes given back, the list of revisions.
#include "app/box_steps.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "app/messages.h"
#include "app/report.h"
#include "pdf/document/pdf_document.h"

namespace vorn::app {

namespace {

// The singular is used for exactly 1, so a count of 0 reads "0 pages".
std::string pagesText(int count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

// The crop box each selected page shows in a revision; none for a page it
// does not have or whose boxes it cannot read.
std::vector<std::optional<FixedRect>> shownCropBoxes(pdf::PdfDocument& revision, const std::vector<int>& pages) {
    // One entry per selected page, in the order of `pages`, with an empty one where no box can be
    // had: listRevisions compares two such vectors index by index, so no page may be skipped.
    std::vector<std::optional<FixedRect>> boxes;
    for (const int page : pages) {
        // Page numbers count from 0 here. The range test stands first, so cropBox is not asked for
        // a page the revision lacks.
        FixedRect box{};
        boxes.push_back(page < revision.pageCount() && revision.cropBox(page, box) == viewer::kOk
                            ? std::optional(box)
                            : std::nullopt);
    }
    return boxes;
}

}  // namespace

bool changesBoxes(const Options& options) {
    // `restore` counts by being given, whatever its number, so checkBoxOptions still has to test
    // the range.
    return !options.picks.empty() || options.uniform || options.sameSize || options.restore;
}

ExitStatus checkBoxOptions(const Options& options, Messages& messages) {
    // Only the first problem found is said. `--revisions --restore 0` is refused for the
    // combination, not for the number.
    const bool aligns = options.uniform || options.sameSize;
    const char* problem = nullptr;
    if (options.revisions && (changesBoxes(options) || options.preview))
        problem = "--revisions only lists the revisions: it takes no --pick, --uniform, --same-size, --restore or "
                  "--preview";
    else if (options.restore && (!options.picks.empty() || aligns))
        problem = "--restore gives back the boxes of a revision: it takes no --pick, --uniform or --same-size";
    else if (options.restore && *options.restore < 1)
        problem = "--restore needs a revision number from 1 (--revisions lists them)";
    if (problem == nullptr) return kSuccess;
    messages.say(problem);
    return kUsage;
}

viewer::Alignment alignmentOf(const Options& options) {
    viewer::Alignment alignment;
    // Only the exact text "odd-even" gives kOddEven; any other value given gives kAll. Without the
    // option, `uniform` keeps the default of a new Alignment.
    if (options.uniform)
        alignment.uniform =
            *options.uniform == "odd-even" ? viewer::Alignment::Uniform::kOddEven : viewer::Alignment::Uniform::kAll;
    alignment.sameSize = options.sameSize;
    return alignment;
}

ExitStatus openRestoredRevision(pdf::PdfDocument& document, const std::string& input, int number, Messages& messages,
                                std::unique_ptr<pdf::PdfDocument>& revision) {
    const std::vector<std::int64_t> revisions = document.revisions();
    // Revisions count from 1 for the user and from 0 in the vector: of three, number 3 takes index
    // 2 and number 4 is refused. checkBoxOptions has already turned away numbers below 1, which
    // the subtraction below relies on.
    if (number > static_cast<int>(revisions.size())) {
        messages.say(input + " has " + std::to_string(revisions.size()) +
                     (revisions.size() == 1 ? " revision" : " revisions") + ": there is no revision " +
                     std::to_string(number) + " (--revisions lists them)");
        return kUsage;
    }
    pdf::OpenError error;
    revision = document.openRevision(revisions[static_cast<std::size_t>(number - 1)], error);
    if (!revision) {
        messages.say("cannot read revision " + std::to_string(number) + " of " + input + ": " + error.message);
        return kDamaged;
    }
    return kSuccess;
}

bool restorePage(pdf::PdfDocument& document, pdf::PdfDocument& revision, int page, std::string& problem,
                 ExitStatus& status) {
    // `page` counts from 0 and messages from 1: in a revision of 4 pages, index 4 is refused as
    // "page 5".
    const std::string which = "page " + std::to_string(page + 1);
    if (page >= revision.pageCount()) {
        problem = which + " is not in that revision, which has " + pagesText(revision.pageCount());
        status = kPageOutOfRange;
        return false;
    }
    FixedRect box{};
    if (revision.cropBox(page, box) != viewer::kOk) {
        problem = revision.lastError() + " in that revision";
        status = kDamaged;
        return false;
    }
    // This changes the open document only; the file is written later, by the step that saves.
    // `status` is set on failure alone, so the caller reads it only after false.
    if (document.setCropBox(page, box) != viewer::kOk) {
        problem = document.lastError();
        status = kCommandFailed;
        return false;
    }
    return true;
}

ExitStatus listRevisions(pdf::PdfDocument& document, const std::vector<int>& pages, Messages& messages,
                         Report& report) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::optional<FixedRect>> previous;
    const std::vector<std::int64_t> revisions = document.revisions();
    for (std::size_t k = 0; k < revisions.size(); ++k) {
        const int number = static_cast<int>(k + 1);
        pdf::OpenError error;
        // The last is the document itself.
        std::unique_ptr<pdf::PdfDocument> opened;
        // `opened` lives for one turn of the loop, so at most one earlier revision is open at a
        // time. Left null, it makes `revision` below refer to `document`.
        if (k + 1 < revisions.size()) {
            opened = document.openRevision(revisions[k], error);
            if (!opened) {
                messages.say("cannot read revision " + std::to_string(number) + ": " + error.message);
                return kDamaged;
            }
        }
        pdf::PdfDocument& revision = opened ? *opened : document;
        std::vector<std::optional<FixedRect>> boxes = shownCropBoxes(revision, pages);
        // Stays null for the first revision, which has none before it to compare with; a 0 would
        // claim that nothing changed.
        nlohmann::ordered_json changed = nullptr;
        if (k > 0) {
            int count = 0;
            // Two empty entries are equal, and an empty one differs from any box. If revision 1
            // has 2 pages and revision 2 adds a third, with pages 1 to 3 selected and the other
            // boxes kept, the count is 1.
            for (std::size_t p = 0; p < pages.size(); ++p) count += boxes[p] != previous[p] ? 1 : 0;
            changed = count;
        }
        std::string line = "revision " + std::to_string(number) + ": " + std::to_string(revisions[k]) + " bytes, " +
                           pagesText(revision.pageCount());
        // The same test as above guards the get<int>(), which throws on a null value.
        if (k > 0)
            line += ", crop boxes changed on " + pagesText(changed.get<int>());
        list.push_back({{"revision", number},
                        {"length", revisions[k]},
                        {"pageCount", revision.pageCount()},
                        {"cropBoxesChanged", changed}});
        // Text lines go to the report one by one, so those of earlier revisions have been passed
        // on when a later one fails to open; the JSON list is set only once complete.
        if (!report.asJson()) report.line(line + "\n");
        previous = std::move(boxes);
    }
    if (report.asJson()) report.set("revisions", std::move(list));
    return kSuccess;
}

}  // namespace vorn::app
