// Auto-Crop Current Page: the crop box closes in on the page's marks.
//
// The new box is measured from the media box, never from the crop box the
// page had before: the media box is written first and only then are the
// marks asked for. Edges move inward in whole 9 pt steps that leave at
// least 9 pt of white space; left and right share one step, taken from the
// narrower side, so the box stays centred on the media box.
#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"
#include "plugin/commands/commands.h"
#include "plugin/commands/page_access.h"

namespace vorn::plugin {

Bool16 AutoCropPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber) {
    PageSlot slot;
    const bool ran = guarded([&] {
        choosePage(slot, document, pageView, pageNumber);
        FixedRect media{};
        model::mediaBox(slot.page, &media);
        model::setCropBox(slot.page, media);
        FixedRect contents{};
        model::contentsBoundingBox(slot.page, &contents);
        model::setCropBox(slot.page, autoCropBox(media, contents));
    });
    if (ran) {
        leavePage(slot, pageView);
        return 1;
    }
    failAndLeavePage(slot, pageView, kCommandErrorNote);
    return 0;
}

}  // namespace vorn::plugin
