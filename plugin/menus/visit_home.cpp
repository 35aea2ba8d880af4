// The web-site item: opens the maker's web address through the host's
// web-link service, or shows where to find it when the host cannot.
#include "plugin/binding/host_calls.h"
#include "plugin/menus/menus.h"

namespace vorn::plugin {

const char* const makerWebAddress = "https://www.quorvelta.example";
const char* const makerAboutText =
    "Visit us on the web, at:\n"
    "\n"
    "tools.qlmt.example\n"
    "\n"
    "and see our entire line\n"
    "of Acrobat tools.";

void HOSTCALL VisitHome(ClientData) {
    if (binding::webLinkValid != 0 && (weblink::openWebLink(nullptr, makerWebAddress, nullptr) & 0xFFFFu) != 0) {
        return;
    }
    view::alert(0, makerAboutText, "OK", nullptr, nullptr, 0);
}

}  // namespace vorn::plugin
