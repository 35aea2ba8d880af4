// How a command routine gets hold of the page it works on and gives it
// back: the page on screen is borrowed from the page view and never
// released; any other page is acquired and released once.
#pragma once

#include "interface/types.h"

namespace vorn::plugin {

struct PageSlot {
    PageHandle page = nullptr;      // the page worked on
    PageHandle acquired = nullptr;  // the same page, when this routine acquired it
};

// Inside a guarded block: fills the slot. May raise.
void choosePage(PageSlot& slot, DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber);

// After the guarded block, on both paths: reads the page number on screen
// again and gives back the page the routine acquired. If that read raises,
// the page is still given back before the error goes on to the caller.
void leavePage(const PageSlot& slot, PageViewHandle pageView);

// After the guarded block failed: shows the routine's failure message, then
// leaves the page as leavePage does. If showing the message raises, the
// page the routine acquired is given back before the error goes on.
void failAndLeavePage(const PageSlot& slot, PageViewHandle pageView, const char* message);

}  // namespace vorn::plugin
