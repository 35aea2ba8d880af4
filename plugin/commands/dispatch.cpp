// The two procedures behind the seven page-box items: menuSelection runs
// the picked command on the page on screen and redraws the view;
// menuEnabled makes the items available only for a document whose
// permission bits include the item's mask. runPageCommand is the one
// choice of a routine by command code.
#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"
#include "plugin/commands/commands.h"

namespace vorn::plugin {

std::optional<Bool16> runPageCommand(ClientData command, DocumentHandle document, PageViewHandle pageView,
                                     std::int32_t pageNumber) {
    switch (command) {
    case CropPage: return AutoCropPage(document, pageView, pageNumber);
    case BumpPageLeft: return BumpPage(document, pageView, pageNumber, 1);
    case BumpPageRight: return BumpPage(document, pageView, pageNumber, 0);
    case TrimPageLeft: return TrimPage(document, pageView, pageNumber, 1);
    case TrimPageRight: return TrimPage(document, pageView, pageNumber, 0);
    case ExtendPageLeft: return ExtendPage(document, pageView, pageNumber, 1);
    case ExtendPageRight: return ExtendPage(document, pageView, pageNumber, 0);
    default: return std::nullopt;
    }
}

void HOSTCALL menuSelection(ClientData command) {
    const CursorHandle savedCursor = view::getCursor();
    PageViewHandle pageView = nullptr;
    bool viewOperationOpen = false;
    const bool ran = guarded([&] {
        const DocViewHandle docView = view::activeDocument();
        if (docView == nullptr) return;
        const DocumentHandle document = view::documentOfView(docView);
        pageView = view::pageViewOf(docView);
        if (document == nullptr || pageView == nullptr) return;

        view::beginViewOperation(pageView);
        viewOperationOpen = true;
        model::passDocumentIgnoringResult(document);
        const std::int32_t pageNumber = view::pageNumberOfView(pageView);
        if (runPageCommand(command, document, pageView, pageNumber).has_value()) {
            view::invalidateView(pageView, nullptr);
        } else {
            view::alertNote(kNoOpNote);
        }
        view::endViewOperation(pageView);
        viewOperationOpen = false;
        view::drawViewNow(pageView);
    });
    if (ran) return;

    // A view operation left open would keep the view frozen. Ending it may
    // fail too; that second error is dropped so that one message is shown.
    if (viewOperationOpen) guarded([&] { view::endViewOperation(pageView); });
    if (view::getCursor() != savedCursor) view::setCursor(savedCursor);
    view::alertNote(kSelectionErrorNote);
}

Bool32 HOSTCALL menuEnabled(ClientData permissionMask) {
    std::uint32_t permissions = 0;
    bool haveDocument = false;
    const bool ran = guarded([&] {
        const DocViewHandle docView = view::activeDocument();
        if (docView == nullptr) return;
        permissions = model::documentPermissions(view::documentOfView(docView));
        haveDocument = true;
    });
    if (!ran || !haveDocument) return 0;
    return (permissions & permissionMask) == permissionMask ? 1 : 0;
}

}  // namespace vorn::plugin
