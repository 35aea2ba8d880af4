// The viewer, the plug-in it runs and the crop history are single-threaded:
// each entry point that reaches the plug-in or the document, called from a
// thread other than the one the viewer was made on, ends the run with a
// message that names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "viewer/crop_history.h"
#include "viewer/memory_document.h"
#include "viewer/viewer.h"

namespace vorn::viewer {
namespace {

template <class Signature>
typename OperationPointer<Signature>::type coreOperation(const Viewer& viewer, unsigned selector) {
    return reinterpret_cast<typename OperationPointer<Signature>::type>(viewer.coreTable()[selector]);
}

struct Parts {
    Viewer viewer;
    CropHistory history{std::make_shared<MemoryDocument>(
        std::vector<MemoryPage>{{pointsRect(0, 792, 612, 0), pointsRect(0, 792, 612, 0), pointsRect(0, 792, 612, 0)}})};
};

struct Entry {
    const char* name;  // as the message names it
    std::function<void(Parts&)> call;
};

const Entry kEntries[] = {
    {"openDocument", [](Parts& p) { p.viewer.openDocument(nullptr); }},
    {"showPage", [](Parts& p) { p.viewer.showPage(0); }},
    {"closeAllDocuments", [](Parts& p) { p.viewer.closeAllDocuments(); }},
    {"isEnabled", [](Parts& p) { p.viewer.isEnabled(nullptr); }},
    {"pick", [](Parts& p) { p.viewer.pick(nullptr); }},
    {"menuTree", [](Parts& p) { p.viewer.menuTree(); }},
    {"callPlugIn", [](Parts& p) { p.viewer.callPlugIn([] {}); }},
    // Host operations the plug-in calls back into, through the viewer's tables.
    {"atomFromString", [](Parts& p) { coreOperation<std::uint32_t(const char*)>(p.viewer, 5)("VORN"); }},
    {"popHandlerFrame", [](Parts& p) { coreOperation<void()>(p.viewer, 3)(); }},
    {"CropHistory::beginStep", [](Parts& p) { p.history.beginStep("Step"); }},
    {"CropHistory::setCropBox", [](Parts& p) { p.history.setCropBox(0, pointsRect(9, 792, 612, 0)); }},
    {"CropHistory::undo", [](Parts& p) { p.history.undo(); }},
    {"CropHistory::redo", [](Parts& p) { p.history.redo(); }},
    {"CropHistory::cropBox",
     [](Parts& p) {
         FixedRect box{};
         p.history.cropBox(0, box);
     }},
    {"CropHistory::markSaved", [](Parts& p) { p.history.markSaved(); }},
};

TEST(ThreadRuleDeathTest, EntryPointFromAnotherThreadEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Entry& entry : kEntries) {
        SCOPED_TRACE(entry.name);
        EXPECT_DEATH(
            {
                Parts parts;
                std::thread([&] { entry.call(parts); }).join();
            },
            std::string("vorn viewer: ") + entry.name + " called on a thread other than the viewer's");
    }
}

// The viewer's thread is the one it was made on, not the process's first
// (vorn view makes it on its request queue's thread).
TEST(ThreadRule, ViewerMadeOnAnotherThreadRunsThere) {
    std::thread([] {
        Parts parts;
        for (const Entry& entry : kEntries) entry.call(parts);
        EXPECT_EQ(parts.viewer.violations(), std::vector<std::string>{"popHandlerFrame with no frame pushed"});
    }).join();
}

}  // namespace
}  // namespace vorn::viewer
