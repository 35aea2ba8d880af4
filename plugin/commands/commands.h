// The seven page-box commands and the two procedures that serve their menu
// items.
//
// Each command changes the crop box of one page of the active document:
//   Auto-Crop Current Page          closes in on the page's marks in 9 pt steps
//   Bump Page to the Left/Right     shifts the crop box sideways by 1 pt
//   Trim Page Left/Right Edge       moves one side edge 9 pt inward
//   Extend Page Left/Right Edge     moves one side edge 9 pt outward, at most
//                                   to the media box
#pragma once

#include <optional>

#include "interface/types.h"

namespace vorn::plugin {

// Execute procedure of the page-box items; client data is the PageCommand.
void HOSTCALL menuSelection(ClientData command);
// Compute-enabled procedure of the page-box items; client data is the
// permission mask the active document must have. 1 enables.
Bool32 HOSTCALL menuEnabled(ClientData permissionMask);

// Runs the command routine of a code on the given page, as the execute
// procedure does: the routine's result, or none for a code no command has.
std::optional<Bool16> runPageCommand(ClientData command, DocumentHandle document, PageViewHandle pageView,
                                     std::int32_t pageNumber);

// The command routines. Each works on the given page of the document: the
// page on screen is borrowed from the page view, any other is acquired and
// given back. 1 when their guarded work ran to its end (a refused move
// included), 0 when a host error was caught there and reported.
// A nonzero flag means left.
Bool16 AutoCropPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber);
Bool16 BumpPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber, Bool16 left);
Bool16 TrimPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber, Bool16 left);
Bool16 ExtendPage(DocumentHandle document, PageViewHandle pageView, std::int32_t pageNumber, Bool16 left);

// The geometry, free of host calls.

// The auto-crop box for a media box and the bounding box of the marks.
FixedRect autoCropBox(const FixedRect& media, const FixedRect& contents);

// The crop box after a nudge, trim or extension (codes BumpPageLeft to
// ExtendPageRight), or nothing when the move has no room.
std::optional<FixedRect> movedCropBox(PageCommand command, const FixedRect& media, const FixedRect& crop);

// The note shown when a move has no room.
const char* noRoomNote(PageCommand command);

// The failure note of all four command routines.
inline constexpr const char* kCommandErrorNote = "Vorn Unexpected Error in AutoCropPage()";
inline constexpr const char* kSelectionErrorNote = "Vorn Unexpected Error in menuSelection";
inline constexpr const char* kNoOpNote = "No Op.";

}  // namespace vorn::plugin
