// Start-up: version negotiation, table binding, the handshake and the
// optional WebLink table; and unload, after which the menus still answer.
#include <cstring>

#include "plugin/binding/host_calls.h"
#include "plugin/menus/menus.h"
#include "tests/plugin/after_unload.h"
#include "tests/plugin/plugin_fixture.h"

namespace vorn::plugin::testing {
namespace {

// Drives the plug-in's entry points in the order a viewer uses them: PlugInMain hands out
// SetupPlugIn, setup fills the binding and answers a handshake callback, and the handshake answers
// the import, init and unload callbacks. Some tests call a stage directly with a hand-made record,
// others go through startPlugIn. Results are read from the records, the viewer's logs and the
// module-wide binding, which is shared by all tests and emptied around each one. The order of the
// names below counts, because they are compared with the logged requests as a sequence.
const std::vector<std::string> kRequiredTables = {
    "AcroSupport", "Cos", "PDModel", "PDFEditWrite", "PDFEditRead", "PDSysFont", "PagePDEContent", "AcroView", "Win"};

// Built on FreshBinding, not PlugInTest, so nothing has been started when a test body begins and
// each test chooses its own first stage.
class StartupTest : public FreshBinding {
protected:
    void TearDown() override {
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
        EXPECT_EQ(host.frameDepth(), 0);
        FreshBinding::TearDown();
    }

    // The version here is the record's own field, separate from the version passed to SetupPlugIn,
    // so a test can make either one wrong alone.
    SetupRecord record(std::uint32_t version = kHandshakeVersion) {
        return {version, host.extensionId(), host.coreTable(), kUntouched};
    }

    // Calls SetupPlugIn as the viewer does.
    Bool32 setup(std::uint32_t version, SetupRecord& r) {
        // 2 is neither answer the tests expect, so a call that ends without returning cannot pass
        // for a refusal (0) or a success (1).
        Bool32 result = 2;
        host.callPlugIn([&] { result = SetupPlugIn(version, &r); });
        return result;
    }

    // Also checks the version of every logged request, so a test that compares only names still
    // fails on a table asked for at another version.
    std::vector<std::string> requestedNames() const {
        std::vector<std::string> names;
        for (const auto& [name, version] : host.tableRequests()) {
            EXPECT_EQ(version, name == "WebLink" ? kWebLinkTableVersion : kRequiredTableVersion) << name;
            names.push_back(name);
        }
        return names;
    }

    // Still in the handshake field after a refused setup, it shows that no callback was stored
    // there.
    static constexpr Callback kUntouched = 0xDEADBEEF;
    viewer::Viewer host;
};

TEST_F(StartupTest, VersionNegotiation) {
    // The answer is the lower of the offer and 0x20000: 0x20001 gives 0x20000, while 0x10000 comes
    // back unchanged. 0xFFFFFFFF also catches a signed comparison, which would take it for -1 and
    // echo it.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x20001, 0x20000}, {0xFFFFFFFF, 0x20000}, {0x20000, 0x20000}, {0x10000, 0x10000}, {0, 0}};
    for (const auto& [offered, answer] : cases) {
        std::uint32_t answered = 0x12345678;
        SetupProc setupProc = nullptr;
        EXPECT_EQ(PlugInMain(offered, &answered, &setupProc, nullptr), 1u);
        EXPECT_EQ(answered, answer) << std::hex << offered;
        EXPECT_EQ(setupProc, &SetupPlugIn);
    }
    // A lower version is answered, but setup speaks only its own.
    SetupRecord r = record();
    // The record carries the right version, so the refusal rests on the argument alone.
    EXPECT_EQ(setup(0x10000, r), 0u);
    EXPECT_EQ(r.handshake, kUntouched);
}

TEST_F(StartupTest, SetupRecordOfAnotherVersionStoresNothing) {
    // A planted id, so that a store made before the version check would show.
    binding::extensionId = 77;
    binding::core = nullptr;
    // The reverse mismatch: the argument is right and only the record's version is off.
    SetupRecord r = record(0x20001);
    EXPECT_EQ(setup(kHandshakeVersion, r), 0u);
    EXPECT_EQ(binding::extensionId, 77u);
    EXPECT_EQ(binding::core, nullptr);
    EXPECT_EQ(r.handshake, kUntouched);
}

TEST_F(StartupTest, BindsTheNineTablesInOrder) {
    SetupRecord r = record();
    EXPECT_EQ(setup(kHandshakeVersion, r), 1u);
    EXPECT_EQ(requestedNames(), kRequiredTables);
    // The record holds a callback made by the viewer, not a function address, so it is mapped back
    // to its procedure before comparing.
    EXPECT_EQ(host.procedureOf(r.handshake), reinterpret_cast<HostOperation>(&HandshakePlugIn));
    EXPECT_EQ(binding::extensionId, host.extensionId());
    EXPECT_EQ(binding::core, host.coreTable());
    EXPECT_NE(binding::win, nullptr);
}

// Win is last in the order, so all nine requests are logged before the failure. Tables bound
// earlier stay bound: acroView, requested just before, is still set.
TEST_F(StartupTest, MissingWinTableFailsAfterAllOthers) {
    host.setTableAvailable("Win", kRequiredTableVersion, false);
    SetupRecord r = record();
    EXPECT_EQ(setup(kHandshakeVersion, r), 0u);
    EXPECT_EQ(requestedNames(), kRequiredTables);
    EXPECT_NE(binding::acroView, nullptr);
    EXPECT_EQ(binding::win, nullptr);
    EXPECT_EQ(r.handshake, kUntouched);
}

TEST_F(StartupTest, MissingCosTableStopsAtOnce) {
    host.setTableAvailable("Cos", kRequiredTableVersion, false);
    // Another version of Cos is on offer, yet setup must neither ask for it nor go on to PDModel.
    host.setTableAvailable("Cos", 0x50000, true);
    SetupRecord r = record();
    EXPECT_EQ(setup(kHandshakeVersion, r), 0u);
    EXPECT_EQ(requestedNames(), (std::vector<std::string>{"AcroSupport", "Cos"}));
}

// The viewer holds a plug-in to the version it offered.
Bool32 HOSTCALL answersAVersionNotOffered(std::uint32_t, std::uint32_t* answer, SetupProc* setup, void*) {
    *answer = 0x30000;
    *setup = &SetupPlugIn;
    // Reports success, so only the version answered can make the viewer refuse.
    return 1;
}

TEST_F(StartupTest, ViewerRefusesAVersionItDidNotOffer) {
    viewer::PlugInSession session;
    std::string error;
    EXPECT_FALSE(viewer::startPlugIn(host, &answersAVersionNotOffered, {}, session, error));
    EXPECT_NE(error.find("0x30000"), std::string::npos) << error;
    // PlugInMain echoes 0x10000, which the viewer did offer; the start then fails because
    // SetupPlugIn refuses that version. The normal start that follows uses the same viewer and
    // session, so failed starts must not block a later one.
    EXPECT_FALSE(viewer::startPlugIn(host, &PlugInMain, {0x10000, true}, session, error));
    ASSERT_TRUE(viewer::startPlugIn(host, &PlugInMain, {}, session, error)) << error;
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
}

TEST_F(StartupTest, Handshake) {
    HandshakeRecord r;
    // A known pattern in every byte, so that anything a refused handshake writes shows in the
    // comparison.
    std::memset(&r, 0xA5, sizeof r);
    const HandshakeRecord before = r;
    Bool32 result = 2;
    // Only its own version: neither a higher nor a lower one is spoken.
    for (const std::uint32_t version : {0x20001u, 0x1FFFFu, 0x10000u}) {
        result = 2;
        host.callPlugIn([&] { result = HandshakePlugIn(version, &r); });
        EXPECT_EQ(result, 0u) << std::hex << version;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << std::hex << version;
    }

    // The refusals above ran on an empty binding, so they had to be decided without the host's
    // tables. The accepted handshake needs setup first, since it gets its name atom and callbacks
    // from the host.
    SetupRecord s = record();
    ASSERT_EQ(setup(kHandshakeVersion, s), 1u);
    host.callPlugIn([&] { result = HandshakePlugIn(kHandshakeVersion, &r); });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(std::memcmp(r.hostPart, before.hostPart, sizeof r.hostPart), 0);
    EXPECT_EQ(host.atomName(r.extensionName), "QLMT:Quorvelta:VORN");
    EXPECT_EQ(r.exportTables, 0u);
    EXPECT_EQ(host.procedureOf(r.importTables), reinterpret_cast<HostOperation>(&ImportOptionalTables));
    EXPECT_EQ(host.procedureOf(r.init), reinterpret_cast<HostOperation>(&InitPlugIn));
    EXPECT_EQ(host.procedureOf(r.unload), reinterpret_cast<HostOperation>(&UnloadPlugIn));
    // The viewer numbers its callbacks as they are made: import, init, unload.
    EXPECT_LT(r.importTables, r.init);
    EXPECT_LT(r.init, r.unload);
}

TEST_F(StartupTest, WebLinkTable) {
    struct Case {
        const char* what;
        bool available;
        bool valid;
        Bool16 flag;
    };
    // The binding is not emptied between cases: the first leaves the flag at 1, so the second
    // passes only if a missing table resets it to 0. In all three the start itself must succeed.
    for (const Case& c :
         {Case{"valid", true, true, 1}, Case{"missing", false, true, 0}, Case{"not valid", true, false, 0}}) {
        host.setTableAvailable("WebLink", kWebLinkTableVersion, c.available);
        host.setWebLinkValid(c.valid);
        viewer::PlugInSession session;
        std::string error;
        ASSERT_TRUE(viewer::startPlugIn(host, &PlugInMain, {}, session, error)) << c.what << ": " << error;
        EXPECT_EQ(binding::webLinkValid, c.flag) << c.what;
        EXPECT_EQ(host.tableRequests().back(), (std::pair<std::string, std::uint32_t>{"WebLink", 1})) << c.what;
        host.clearLogs();
    }
    Bool32 result = 0;
    // The table is still marked not valid from the last case, and the import reports success all
    // the same.
    host.callPlugIn([&] { result = ImportOptionalTables(); });
    EXPECT_EQ(result, 1u);
    // Taken before unload, so the comparison afterwards is with what was really bound, whatever
    // the values are.
    const std::vector<HostTable> bound = {binding::core, binding::acroSupport, binding::acroView, binding::pdModel,
                                          binding::webLink};
    const Bool16 webLinkValid = binding::webLinkValid;
    host.callPlugIn([&] { result = UnloadPlugIn(); });
    EXPECT_EQ(result, 1u);
    // Unloaded, the plug-in keeps every table it bound: the host may still
    // ask its menus, whose procedures reach the host through them.
    EXPECT_EQ(binding::core, host.coreTable());
    EXPECT_EQ((std::vector<HostTable>{binding::core, binding::acroSupport, binding::acroView, binding::pdModel,
                                      binding::webLink}),
              bound);
    EXPECT_EQ(binding::webLinkValid, webLinkValid);
    EXPECT_EQ(host.heldMenuReferences(), 0);
}

// The menus stay with the host after unload, and their procedures answer
// as before it; the start-up callbacks called again do too.
class AfterUnloadTest : public PlugInTest {};

TEST_F(AfterUnloadTest, MenusAndCallbacksStillAnswer) {
    // An empty list is a pass; otherwise the failure prints the findings themselves.
    EXPECT_EQ(after_unload::afterUnloadFindings(host, session), findings::Findings{});
}

}  // namespace
}  // namespace vorn::plugin::testing
