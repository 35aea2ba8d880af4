// The built module file, loaded as the viewer loads it: start-up through
// its one export, the menus, picks that change a page's crop box, and the
// menus after unload.
#include <gtest/gtest.h>

#include "tests/plugin/after_unload.h"
#include "viewer/loader.h"
#include "viewer/memory_document.h"

namespace {

using namespace vorn;
using viewer::pointsRect;

// The built module, loaded and started in a viewer of its own.
class ModuleFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = viewer::ModuleFile::open(VORN_MODULE_PATH, error);
        ASSERT_NE(module, nullptr) << error;
        ASSERT_TRUE(viewer::startPlugIn(host, module->entry(), {}, session, error)) << error;
    }

    viewer::Viewer host;
    std::unique_ptr<viewer::ModuleFile> module;
    viewer::PlugInSession session;
};

TEST_F(ModuleFile, StartsAndCropsThroughItsMenus) {

    auto document = std::make_shared<viewer::MemoryDocument>(std::vector<viewer::MemoryPage>{
        {pointsRect(0, 792, 612, 0), pointsRect(0, 792, 612, 0), pointsRect(72, 720, 540, 72)}});
    host.openDocument(document);

    EXPECT_TRUE(host.pick(host.findItem({"Extensions", "Quorvelta", "VORN", "Auto-Crop Current Page"})));
    EXPECT_EQ(document->page(0).crop, pointsRect(63, 729, 549, 63));
    EXPECT_TRUE(host.pick(host.findItem({"Extensions", "Quorvelta", "VORN", "Trim Page Left Edge (9 pts)"})));
    EXPECT_EQ(document->page(0).crop, pointsRect(72, 729, 549, 63));

    EXPECT_EQ(host.alerts(), std::vector<std::string>{});
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    EXPECT_EQ(host.heldMenuReferences(), 0);
    EXPECT_EQ(host.heldPageReferences(), 0);
    EXPECT_TRUE(viewer::unloadPlugIn(host, session));
}

// The module's menus answer after unload, through the binding it keeps.
TEST_F(ModuleFile, MenusAndCallbacksStillAnswerAfterUnload) {
    EXPECT_EQ(plugin::after_unload::afterUnloadFindings(host, session), plugin::findings::Findings{});
}

TEST_F(ModuleFile, MissingOrForeignFileIsRefused) {
    std::string error;
    EXPECT_EQ(viewer::ModuleFile::open("/nonexistent/vorn.api", error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(viewer::ModuleFile::open("libc.so.6", error), nullptr);
    EXPECT_NE(error.find("PlugInMain"), std::string::npos) << error;
}

}  // namespace
