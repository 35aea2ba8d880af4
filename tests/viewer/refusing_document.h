// A document that refuses chosen crop boxes: it passes everything to the
// one it wraps, except the setCropBox calls it was told to refuse, which
// it answers with kErrorDocument and a reason naming the page, as a
// document that cannot write a box part-way through a change does.
//
// It keeps no difference from the boxes the pages were opened with (the
// Document defaults), so that every box a history puts back is a
// setCropBox it may refuse.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "viewer/document.h"

namespace vorn::fixtures {

class RefusingDocument final : public viewer::Document {
public:
    explicit RefusingDocument(std::shared_ptr<viewer::Document> document) : document_(std::move(document)) {}

    // Refuses the setCropBox calls with these numbers, counted from 1 from
    // now; an empty set refuses none.
    void refuse(std::set<int> calls) {
        refused_ = std::move(calls);
        calls_ = 0;
    }

    int pageCount() const override { return document_->pageCount(); }
    viewer::Status mediaBox(int page, FixedRect& box) override { return document_->mediaBox(page, box); }
    viewer::Status cropBox(int page, FixedRect& box) override { return document_->cropBox(page, box); }
    viewer::Status setCropBox(int page, const FixedRect& box) override {
        if (refused_.count(++calls_) != 0) {
            error_ = "refused the crop box of page " + std::to_string(page + 1);
            return viewer::kErrorDocument;
        }
        error_.clear();
        return document_->setCropBox(page, box);
    }
    viewer::Status contentsBoundingBox(int page, FixedRect& box) override {
        return document_->contentsBoundingBox(page, box);
    }
    std::uint32_t permissions() const override { return document_->permissions(); }
    // The reason of the last call only: a box taken after a refusal clears it.
    std::string lastError() const override { return error_.empty() ? document_->lastError() : error_; }

private:
    std::shared_ptr<viewer::Document> document_;
    std::set<int> refused_;
    int calls_ = 0;
    std::string error_;
};

}  // namespace vorn::fixtures
