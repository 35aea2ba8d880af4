// A session: one PDF document open in the emulated viewer with the plug-in
// module loaded in it, the way a user has VORN in front of them. The vorn
// command and the browser viewer both drive the plug-in through it: open
// the document, load the plug-in, find its items by their titles in the
// viewer's menu tree, show a page, pick items on it, read the alerts.
//
// The session owns the viewer, the module and the document, and what it
// has said to the user (its Messages).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/messages.h"
#include "app/pick_outcome.h"
#include "viewer/loader.h"
#include "viewer/viewer.h"

namespace vorn::pdf {
class PdfDocument;
}

namespace vorn::app {

// One of the plug-in's page items, as the viewer's menu holds it.
struct MenuEntry {
    std::string title;
    std::string name;  // the language-independent name, "QLMT:Quorvelta:VORN:CropPage"
    MenuItemHandle handle;
};

// The plug-in's submenu, as a user finds it: its path of titles below the
// menu bar.
inline const std::vector<std::string> kPlugInMenuPath = {"Extensions", "Quorvelta", "VORN"};
// In the viewer's menus an item titled "-" is drawn as a divider.
inline constexpr const char* kDividerTitle = "-";

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Messages& messages() { return messages_; }
    void say(const std::string& message) { messages_.say(message); }

    // How a session that will write over its input holds it: not at all,
    // waiting for another run's lock to go (said on standard error), or
    // failing at once (kLocked).
    enum class Hold { kNone, kWait, kNoWait };

    // Opens the PDF file (its password from the password file or
    // VORN_PASSWORD). On failure the reason is said and its status given.
    // keepBytes: the document reads a copy of the bytes it opened, not the
    // file (vorn::pdf::InputBytes::kKept), for a session kept open long.
    // shownAs: how messages name the input, when not by its path (a copy
    // of standard input is "standard input").
    ExitStatus openDocument(const std::string& input, const std::optional<std::string>& passwordFile,
                            Hold hold = Hold::kNone, bool keepBytes = false, const std::string& shownAs = {});
    // Loads vorn.api and starts it as the viewer does (start-up,
    // handshake, menus). Alerts it shows go to onAlert as well as the log.
    ExitStatus loadPlugIn(const std::optional<std::string>& plugInsFolder);
    // Shows the document in the viewer's window, at a page (from 0). The
    // browser viewer shows it through a document of its own that wraps it
    // (its crop box history): `through`, when given.
    void showDocument(int page, std::shared_ptr<viewer::Document> through = nullptr);
    void showPage(int page) { viewer_.showPage(page); }
    // Calls the plug-in's unload callback; the module stays loaded while
    // the viewer holds its procedures.
    void unloadPlugIn();

    // The input as messages name it.
    const std::string& input() const { return input_; }
    // The password the document was opened with, if any: the browser
    // viewer opens the file again with it to draw its pages.
    const std::optional<std::string>& password() const { return password_; }
    vorn::pdf::PdfDocument& document() { return *document_; }
    const std::shared_ptr<vorn::pdf::PdfDocument>& sharedDocument() const { return document_; }
    viewer::Viewer& viewer() { return viewer_; }

    // The page items of the plug-in's submenu, in menu order, dividers left
    // out; empty when the submenu is not there.
    std::vector<MenuEntry> pageItems();
    // The item a user names: its title or its name, exactly, then in any
    // letter case, then by the last part of its name ("CropPage").
    static const MenuEntry* findItem(const std::vector<MenuEntry>& items, const std::string& pick);
    // The items as a list to show: "\n  CropPage  (\"Auto-Crop Current Page\")".
    static std::string itemList(const std::vector<MenuEntry>& items);

    // Picks an item on the page on screen, as a user would, and adds what
    // it did to `outcome`, taking it out of the viewer's logs. False when
    // the item was disabled and nothing ran. What the viewer logged before
    // the pick, since its logs were last cleared, counts as the pick's.
    bool pick(MenuItemHandle item, PickOutcome& outcome);
    // Who is told a page's problem: the command's user, who can select
    // other pages with -p, or the viewer's, who is shown the page.
    enum class ToldIn { kCommand, kViewer };
    // Why a page's boxes could not be read (the status its document gave),
    // as one message that names the page, and the exit status for it:
    // kBeyondLimits for a box the viewer's numbers cannot hold, kDamaged
    // otherwise.
    ExitStatus pageProblem(int page, viewer::Status status, std::string& message, ToldIn told = ToldIn::kCommand);

    // Where alerts go as they are shown.
    std::function<void(const std::string& message)> onAlert;

private:
    Messages messages_;
    std::string input_;
    std::optional<std::string> password_;
    std::shared_ptr<vorn::pdf::PdfDocument> document_;
    // The viewer outlives the module: it holds the plug-in's procedures.
    viewer::Viewer viewer_;
    std::unique_ptr<viewer::ModuleFile> module_;
    viewer::PlugInSession started_;
    bool unloaded_ = false;
};

}  // namespace vorn::app
