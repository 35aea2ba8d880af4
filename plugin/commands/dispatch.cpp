// The two procedures behind the seven page-box items: menuSelection runs
// the picked command on the page on screen and redraws the view;
// menuEnabled makes the items available only for a document whose
// permission bits include the item's mask.
#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"
#include "plugin/commands/commands.h"

namespace vorn {

namespace {

// Runs the command routine for a code; false for a code no command has.
bool runCommand(ClientData command, DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber) {
    switch (command) {
    case CropPage: AutoCropPage(document, pageView, pageNumber); return true;
    case BumpPageLeft: BumpPage(document, pageView, pageNumber, 1); return true;
    case BumpPageRight: BumpPage(document, pageView, pageNumber, 0); return true;
    case TrimPageLeft: TrimPage(document, pageView, pageNumber, 1); return true;
    case TrimPageRight: TrimPage(document, pageView, pageNumber, 0); return true;
    case ExtendPageLeft: ExtendPage(document, pageView, pageNumber, 1); return true;
    case ExtendPageRight: ExtendPage(document, pageView, pageNumber, 0); return true;
    default: return false;
    }
}

}  // namespace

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
        model::touchDocument(document);
        const std::int32_t pageNumber = view::pageNumberOfView(pageView);
        if (runCommand(command, document, pageView, pageNumber)) {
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

}  // namespace vorn
