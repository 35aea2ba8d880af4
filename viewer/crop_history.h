// The viewer's Undo and Redo of crop box changes: a document that passes
// everything to the one it wraps and keeps each crop box change that
// reaches it, grouped in steps (one step for each menu item picked).
//
// The plug-in knows nothing of it: it sets crop boxes through the viewer
// as always, and the viewer undoes and redoes them through the wrapped
// document. The history also knows whether the document differs from the
// one last saved. Like the document it wraps, it is single-threaded: it
// runs on the thread it was made on, the viewer's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/document.h"
#include "viewer/owner_thread.h"

namespace vorn::viewer {

class CropHistory final : public Document {
public:
    explicit CropHistory(std::shared_ptr<Document> document);

    // Every call that reaches the wrapped document checks that it is on
    // the thread the history was made on (the viewer's): the document is
    // single-threaded.
    int pageCount() const override {
        checkThread("CropHistory::pageCount");
        return document_->pageCount();
    }
    Status mediaBox(int page, FixedRect& box) override {
        checkThread("CropHistory::mediaBox");
        return document_->mediaBox(page, box);
    }
    Status cropBox(int page, FixedRect& box) override {
        checkThread("CropHistory::cropBox");
        return document_->cropBox(page, box);
    }
    bool cropBoxChanged(int page) override {
        checkThread("CropHistory::cropBoxChanged");
        return document_->cropBoxChanged(page);
    }
    Status restoreOpenedCropBox(int page) override {
        checkThread("CropHistory::restoreOpenedCropBox");
        return document_->restoreOpenedCropBox(page);
    }
    // Passed on, and kept in the open step (a step of its own when none is
    // open) when the document took it.
    Status setCropBox(int page, const FixedRect& box) override;
    Status contentsBoundingBox(int page, FixedRect& box) override {
        checkThread("CropHistory::contentsBoundingBox");
        return document_->contentsBoundingBox(page, box);
    }
    Status rotation(int page, int& degrees) override {
        checkThread("CropHistory::rotation");
        return document_->rotation(page, degrees);
    }
    std::uint32_t permissions() const override {
        checkThread("CropHistory::permissions");
        return document_->permissions();
    }
    std::string lastError() const override {
        checkThread("CropHistory::lastError");
        return error_.empty() ? document_->lastError() : error_;
    }

    // Ends the run, naming entry, unless called on the history's thread.
    void checkThread(const char* entry) const { thread_.check(entry); }

    Document& document() { return *document_; }

    // Changes made between the two calls are one step, named for the
    // menus ("Undo Trim Page Left Edge (9 pts)"). A step that changed
    // nothing is not kept, and leaves the steps undone to be redone.
    void beginStep(std::string label);
    void endStep();

    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < steps_.size(); }
    // The name of the step that Undo or Redo would act on; empty if none.
    std::string undoLabel() const { return canUndo() ? steps_[done_ - 1].label : std::string(); }
    std::string redoLabel() const { return canRedo() ? steps_[done_].label : std::string(); }

    // Sets the crop boxes of the last step back as they were, or those of
    // the next step as they were set. The pages changed go to `pages`, in
    // the order changed. When the document refuses a box, the boxes of
    // the step already changed are put back, the history stays where it
    // was and the status is the document's.
    Status undo(std::vector<int>* pages = nullptr);
    Status redo(std::vector<int>* pages = nullptr);

    // The document as it is now has been saved.
    void markSaved() {
        checkThread("CropHistory::markSaved");
        saved_ = currentId();
        savedBoxes_.clear();
    }
    // Whether the crop boxes differ from the saved ones (or the opened
    // ones, before any save): false again after undoing back to them.
    bool modified() const { return saved_ != currentId(); }
    // The pages (from 0, in order) whose crop box differs from the one
    // saved (or opened, before any save): none again once a page is
    // undone back to it or set to it again.
    std::vector<int> unsavedPages();

    // Called after each crop box change that reaches the document, the
    // plug-in's and Undo's and Redo's alike, with its page.
    std::function<void(int page)> onChange;

private:
    struct Change {
        int page;
        FixedRect before;  // as the document gave it before the change
        FixedRect after;   // as given to the document
        bool fromOpened;   // before is the box the page was opened with
    };
    struct Step {
        std::uint64_t id;
        std::string label;
        std::vector<Change> changes;
    };
    std::uint64_t currentId() const { return done_ == 0 ? 0 : steps_[done_ - 1].id; }
    Status apply(const Step& step, bool forwards, std::vector<int>* pages);
    Status back(const Change& change);
    // Keeps the page's box as saved before its first change since.
    void keepSaved(int page, const FixedRect& now) { savedBoxes_.emplace(page, now); }
    void changed(int page) {
        if (onChange) onChange(page);
    }

    std::shared_ptr<Document> document_;
    std::vector<Step> steps_;
    std::size_t done_ = 0;  // steps_[0, done_) are applied
    bool open_ = false;  // step_ is being recorded; kept at endStep if it changed something
    Step step_;
    std::uint64_t nextId_ = 1;
    std::uint64_t saved_ = 0;
    std::map<int, FixedRect> savedBoxes_;  // each page changed since the save, and its box then
    std::string error_;
    const OwnerThread thread_;
};

}  // namespace vorn::viewer
