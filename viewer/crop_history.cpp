// Undo and Redo of crop box changes, kept as steps of changes.
#include "viewer/crop_history.h"

#include <utility>

namespace vorn::viewer {

CropHistory::CropHistory(std::shared_ptr<Document> document) : document_(std::move(document)) {}

void CropHistory::beginStep(std::string label) {
    checkThread("CropHistory::beginStep");
    endStep();
    open_ = true;
    step_ = {0, std::move(label), {}};
}

void CropHistory::endStep() {
    checkThread("CropHistory::endStep");
    if (!open_) return;
    open_ = false;
    Step step = std::move(step_);
    step_ = {};
    // A step whose pages show the boxes they had before it changed nothing
    // (auto-crop sets the media box, then the box it found, which may be
    // the one the page had): it is not kept, and the steps undone stay to
    // be redone.
    bool changes = false;
    for (std::size_t k = 0; k < step.changes.size() && !changes; ++k) {
        const Change& change = step.changes[k];
        bool first = true;
        for (std::size_t j = 0; j < k && first; ++j) first = step.changes[j].page != change.page;
        FixedRect now{};
        if (first && (document_->cropBox(change.page, now) != kOk || now != change.before)) changes = true;
    }
    if (!changes) return;
    // The first step kept after an Undo drops the steps undone: they
    // cannot be redone after it.
    steps_.resize(done_);
    step.id = nextId_++;
    steps_.push_back(std::move(step));
    done_ = steps_.size();
}

Status CropHistory::setCropBox(int page, const FixedRect& box) {
    checkThread("CropHistory::setCropBox");
    error_.clear();
    FixedRect before{};
    if (const Status read = document_->cropBox(page, before); read != kOk) return read;
    const bool fromOpened = !document_->cropBoxChanged(page);
    if (const Status set = document_->setCropBox(page, box); set != kOk) return set;
    keepSaved(page, before);
    if (!open_) {
        beginStep({});
        step_.changes.push_back({page, before, box, fromOpened});
        endStep();
    } else {
        step_.changes.push_back({page, before, box, fromOpened});
    }
    changed(page);
    return kOk;
}

Status CropHistory::apply(const Step& step, bool forwards, std::vector<int>* pages) {
    const std::size_t count = step.changes.size();
    for (std::size_t k = 0; k < count; ++k) {
        // Undone last change first, redone first change first.
        const Change& change = step.changes[forwards ? k : count - 1 - k];
        if (FixedRect now{}; savedBoxes_.count(change.page) == 0 && document_->cropBox(change.page, now) == kOk)
            keepSaved(change.page, now);
        const Status status = forwards ? document_->setCropBox(change.page, change.after) : back(change);
        if (status == kOk) {
            changed(change.page);
            continue;
        }
        error_ = document_->lastError();
        // Back to where the step was, as far as the document lets us.
        for (std::size_t j = k; j-- > 0;) {
            const Change& done = step.changes[forwards ? j : count - 1 - j];
            if ((forwards ? back(done) : document_->setCropBox(done.page, done.after)) == kOk) changed(done.page);
        }
        return status;
    }
    if (pages != nullptr)
        for (std::size_t k = 0; k < count; ++k) pages->push_back(step.changes[forwards ? k : count - 1 - k].page);
    return kOk;
}

// Undoing a page's first change gives it back the crop box it was opened
// with, so that a save writes nothing for it, as if it had not been
// touched; a document that cannot is given the box itself.
Status CropHistory::back(const Change& change) {
    if (change.fromOpened && document_->restoreOpenedCropBox(change.page) == kOk) return kOk;
    return document_->setCropBox(change.page, change.before);
}

std::vector<int> CropHistory::unsavedPages() {
    checkThread("CropHistory::unsavedPages");
    std::vector<int> pages;
    for (const auto& [page, saved] : savedBoxes_)
        if (FixedRect now{}; document_->cropBox(page, now) != kOk || now != saved) pages.push_back(page);
    return pages;
}

Status CropHistory::undo(std::vector<int>* pages) {
    checkThread("CropHistory::undo");
    endStep();
    error_.clear();
    if (!canUndo()) return kOk;
    const Status status = apply(steps_[done_ - 1], false, pages);
    if (status == kOk) --done_;
    return status;
}

Status CropHistory::redo(std::vector<int>* pages) {
    checkThread("CropHistory::redo");
    endStep();
    error_.clear();
    if (!canRedo()) return kOk;
    const Status status = apply(steps_[done_], true, pages);
    if (status == kOk) ++done_;
    return status;
}

}  // namespace vorn::viewer
