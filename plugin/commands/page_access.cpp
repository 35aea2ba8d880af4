// Getting hold of a command's page and giving it back: the page on screen
// is borrowed from the page view, any other is acquired here and released
// once, on every path.
#include "plugin/commands/page_access.h"

#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"

namespace vorn::plugin {

void choosePage(PageSlot& slot, DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber) {
    if (view::pageNumberOfView(pageView) == pageNumber) {
        slot.page = view::pageOfView(pageView);
    } else {
        slot.page = model::acquirePage(document, pageNumber);
        slot.acquired = slot.page;
    }
}

namespace {

void releaseAcquired(const PageSlot& slot) {
    if (slot.acquired != nullptr) model::releasePage(slot.acquired);
}

}  // namespace

void leavePage(const PageSlot& slot, PageViewHandle pageView) {
    // The page number on screen is read again before a page is given back.
    // Ownership decides the release, so a page taken from the view is never
    // given back, and an acquired one always is, also when that read fails.
    cleanupOnError([&] { static_cast<void>(view::pageNumberOfView(pageView)); }, [&] { releaseAcquired(slot); });
    releaseAcquired(slot);
}

void failAndLeavePage(const PageSlot& slot, PageViewHandle pageView, const char* message) {
    cleanupOnError([&] { view::alertNote(message); }, [&] { releaseAcquired(slot); });
    leavePage(slot, pageView);
}

}  // namespace vorn::plugin
