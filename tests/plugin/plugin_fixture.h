// Fixtures for the plug-in linked into the tests: a binding emptied around
// every test (by the fixture; the plug-in itself never empties it), and a
// viewer with the plug-in started in it, with helpers to open documents and
// run commands as the viewer would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/binding/host_calls.h"
#include "plugin/commands/commands.h"
#include "plugin/entry.h"
#include "viewer/loader.h"
#include "viewer/memory_document.h"
#include "viewer/viewer.h"

namespace vorn::plugin::testing {

using viewer::MemoryDocument;
using viewer::MemoryPage;
using viewer::pointsRect;

inline const FixedRect kLetter = pointsRect(0, 792, 612, 0);

// Empties the plug-in's module-wide binding, as before start-up. The
// plug-in keeps its binding for the life of the module, past UnloadPlugIn;
// only the tests, which start it once per test in one process, empty it.
inline void emptyBinding() {
    binding::extensionId = 0;
    binding::core = nullptr;
#define VORN_EMPTY_TABLE(member, hostName, use) binding::member = nullptr;
    VORN_REQUIRED_TABLES(VORN_EMPTY_TABLE)
#undef VORN_EMPTY_TABLE
    binding::webLink = nullptr;
    binding::webLinkValid = 0;
}

// The binding is empty when a test starts and when it ends, so that no test
// sees what another one bound or set.
class FreshBinding : public ::testing::Test {
protected:
    void SetUp() override { emptyBinding(); }
    void TearDown() override { emptyBinding(); }
};

class PlugInTest : public FreshBinding {
protected:
    void SetUp() override {
        FreshBinding::SetUp();
        std::string error;
        ASSERT_TRUE(viewer::startPlugIn(host, &PlugInMain, {}, session, error)) << error;
        host.clearLogs();
    }

    void TearDown() override {
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
        EXPECT_EQ(host.frameDepth(), 0);
        FreshBinding::TearDown();
    }

    // Opens a document of pages showing one of them.
    std::shared_ptr<MemoryDocument> open(std::vector<MemoryPage> pages, int pageOnScreen = 0,
                                         std::uint32_t permissions = 0xFFFFFFFFu) {
        auto document = std::make_shared<MemoryDocument>(std::move(pages), permissions);
        host.openDocument(document, pageOnScreen);
        return document;
    }

    // A selection of the command's item, as the viewer delivers it.
    void select(ClientData command) {
        host.callPlugIn([&] { menuSelection(command); });
    }

    // Host call names without the frame operations.
    std::vector<std::string> hostCalls() const {
        std::vector<std::string> names;
        for (const std::string& name : host.callNames()) {
            if (name != "pushHandlerFrame" && name != "popHandlerFrame" && name != "currentErrorCode") {
                names.push_back(name);
            }
        }
        return names;
    }

    // The arguments of the k-th call (from 1) of an operation, as the
    // viewer logs them; empty when there is none.
    std::string argumentsOf(const std::string& operation, int k = 1) const {
        for (const viewer::HostCallRecord& call : host.calls()) {
            if (call.name == operation && --k == 0) return call.arguments;
        }
        return "";
    }

    // A handle as the viewer's log prints it.
    static std::string printed(const void* handle) {
        if (handle == nullptr) return "null";
        std::ostringstream out;
        out << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(handle);
        return out.str();
    }

    viewer::Viewer host;
    viewer::PlugInSession session;
};

}  // namespace vorn::plugin::testing
