// Nudge, trim and extend: one side edge, or both, moves by a fixed amount
// within its limit. A move that does not fit whole is refused with a note
// and nothing is written.
//
//   Bump Page to the Left (1 pt)    crop box 1 pt to the right, up to the media box
//   Bump Page to the Right (1 pt)   crop box 1 pt to the left, down to the media box
//   Trim Page ... Edge (9 pts)      one edge 9 pt inward, while the box stays wider than 0
//   Extend Page ... Edge (9 pts)    one edge 9 pt outward, up to the media box
#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"
#include "plugin/commands/commands.h"
#include "plugin/commands/page_access.h"

namespace vorn::plugin {

namespace {

Bool16 movePage(PageCommand command, DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber) {
    // A trim is judged against the crop box alone.
    const bool needsMedia = command != TrimPageLeft && command != TrimPageRight;
    PageSlot slot;
    const bool ran = guarded([&] {
        choosePage(slot, document, pageView, pageNumber);
        FixedRect media{};
        if (needsMedia) model::mediaBox(slot.page, &media);
        FixedRect crop{};
        model::cropBox(slot.page, &crop);
        if (const std::optional<FixedRect> moved = movedCropBox(command, media, crop)) {
            model::setCropBox(slot.page, *moved);
        } else {
            view::alertNote(noRoomNote(command));
        }
    });
    if (ran) {
        leavePage(slot, pageView);
        return 1;
    }
    failAndLeavePage(slot, pageView, kCommandErrorNote);
    return 0;
}

}  // namespace

Bool16 BumpPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber, Bool16 left) {
    return movePage(left ? BumpPageLeft : BumpPageRight, document, pageView, pageNumber);
}

Bool16 TrimPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber, Bool16 left) {
    return movePage(left ? TrimPageLeft : TrimPageRight, document, pageView, pageNumber);
}

Bool16 ExtendPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber, Bool16 left) {
    return movePage(left ? ExtendPageLeft : ExtendPageRight, document, pageView, pageNumber);
}

}  // namespace vorn::plugin
