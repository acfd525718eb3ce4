/*
 * Tests what decide_call answers for a call and what path_in_scope answers for a path. A call
 * carries the received key, the command, the window, whether it is local, and its origin; it ends
 * as Drop on a wrong key, as Refused with a text, as Dispatch for an app command, or as Facility
 * with its grants and scopes. Those scopes are then handed to path_in_scope. Tests of the built-in
 * table share one authority(), while the missing-scope and remote-origin tests build their own.
 */
#include "context/permissions.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace orvane::context {
namespace {

namespace fs = std::filesystem;
using Kind = CallDecision::Kind;

// Built on the first call and then shared; it is const, so no test can change what a later one
// sees.
const PermissionAuthority& authority()
{
    static const PermissionAuthority instance(permission_manifests(), resolved_permissions());
    return instance;
}
constexpr std::string_view key = "invoke-key-0123456789abcdef";

TEST(PermissionTable, HoldsTheGrantedCommandsOfEachFacility)
{
    const auto& table = authority().resolved();
    // This total is the sum of the per-facility counts below, so granting or withdrawing a command
    // means changing both this number and its facility's entry.
    EXPECT_EQ(table.allowed.size(), 119u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_FALSE(table.checks_app_commands);
    std::map<std::string, int> per_facility;
    for (const auto& [command, grants] : table.allowed) {
        ASSERT_TRUE(command.starts_with("plugin:")) << command;
        // The name lies between the 7 characters of "plugin:" and the bar: in
        // plugin:fs|read_text_file the bar is at index 9, so substr(7, 2) gives fs.
        ++per_facility[command.substr(7, command.find('|') - 7)];
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.origin_kind, OriginKind::Local);
            EXPECT_EQ(grant.window_patterns, (std::vector<std::string>{"main", "skill-overlay"})) << command;
            EXPECT_TRUE(grant.webview_patterns.empty());
        }
    }
    EXPECT_EQ(per_facility, (std::map<std::string, int>{
        {"app", 8}, {"dialog", 3}, {"event", 4}, {"fs", 10}, {"image", 5}, {"menu", 22}, {"path", 8},
        {"process", 1}, {"resources", 1}, {"shell", 1}, {"tray", 12}, {"updater", 4}, {"webview", 5}, {"window", 35}}));

    // The grants that differ from the single unscoped one.
    for (const char* event : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"})
        EXPECT_EQ(table.allowed.at(event).size(), 2u) << event;
    const auto& read = table.allowed.at("plugin:fs|read_text_file");
    ASSERT_EQ(read.size(), 2u);
    // The order of the two grants is part of the check: the unscoped one comes first, the one tied
    // to scope 2 second.
    EXPECT_FALSE(read[0].scope_ref);
    EXPECT_EQ(read[1].scope_ref, 2u);
    ASSERT_EQ(table.allowed.at("plugin:fs|write_text_file").size(), 1u);
    EXPECT_EQ(table.allowed.at("plugin:fs|write_text_file")[0].scope_ref, 1u);

    ASSERT_EQ(table.scopes_by_id.size(), 2u);
    for (const auto& [id, scope] : table.scopes_by_id) {
        std::vector<std::string> paths;
        for (const auto& entry : scope.allowed_entries)
            paths.push_back(*entry.text_at("path"));
        EXPECT_EQ(paths, (std::vector<std::string>{"$HOME/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$APPDATA/**"}));
        EXPECT_TRUE(scope.denied_entries.empty());
    }
    ASSERT_EQ(table.scopes_by_facility.size(), 1u);
    EXPECT_TRUE(table.scopes_by_facility.at("fs").allowed_entries.empty());
}

struct CallCase {
    const char* name;
    std::string_view command;
    std::string_view window;
    bool local;
    Kind kind;
    // Compared only for Refused, so the empty text in a Drop row claims nothing about the report.
    // The two counts below are likewise compared only for Facility.
    std::string_view text;         // the refusal
    std::size_t grants = 0;
    std::size_t scopes = 0;
    std::string_view sent_key = key;
};
void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }
class DecideCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(DecideCall, FollowsTheTable)
{
    const auto& c = GetParam();
    auto decision = decide_call(authority(), key, {c.sent_key, c.command, c.window, c.window, c.local, {}});
    EXPECT_EQ(decision.kind, c.kind);
    if (c.kind == Kind::Refused) {
        EXPECT_EQ(decision.text, c.text);
    }
    if (c.kind == Kind::Facility) {
        EXPECT_EQ(decision.grants.size(), c.grants);
        EXPECT_EQ(decision.scopes.size(), c.scopes);
    }
}

// Rows that differ in one value show which check decides. get_app_version passes from settings
// because checks_app_commands is false, yet it is refused when not local, and dropped when the key
// is wrong. For fs calls the scope count is the scopes of the grants plus the facility's own:
// scope-app-index has 0 + 1, write_text_file 1 + 1. The channel fetch passes with no grants, even
// from an unlisted window that is not local.
INSTANTIATE_TEST_SUITE_P(Calls, DecideCall, ::testing::Values(
    CallCase{"dragging_from_main", "plugin:window|start_dragging", "main", true, Kind::Facility, "", 1, 0, key},
    CallCase{"dragging_from_overlay", "plugin:window|start_dragging", "skill-overlay", true, Kind::Facility, "", 1, 0, key},
    CallCase{"dragging_from_other_window", "plugin:window|start_dragging", "settings", true, Kind::Refused,
             "Command plugin:window|start_dragging not allowed by ACL", 0, 0, key},
    CallCase{"label_is_not_a_prefix_match", "plugin:window|show", "main2", true, Kind::Refused,
             "Command plugin:window|show not allowed by ACL", 0, 0, key},
    CallCase{"app_command_from_other_window", "get_app_version", "settings", true, Kind::Dispatch, "", 0, 0, key},
    CallCase{"app_command_from_main", "get_app_version", "main", true, Kind::Dispatch, "", 0, 0, key},
    CallCase{"log_refused", "plugin:log|log", "main", true, Kind::Refused, "Command plugin:log|log not allowed by ACL", 0, 0, key},
    CallCase{"process_exit_refused", "plugin:process|exit", "main", true, Kind::Refused, "Command plugin:process|exit not allowed by ACL", 0, 0, key},
    CallCase{"shell_execute_refused", "plugin:shell|execute", "skill-overlay", true, Kind::Refused,
             "Command plugin:shell|execute not allowed by ACL", 0, 0, key},
    CallCase{"window_close_granted_alone", "plugin:window|close", "main", true, Kind::Facility, "", 1, 0, key},
    CallCase{"window_maximize_not_granted", "plugin:window|maximize", "main", true, Kind::Refused,
             "Command plugin:window|maximize not allowed by ACL", 0, 0, key},
    CallCase{"remote_facility_refused", "plugin:window|show", "main", false, Kind::Refused, "Command plugin:window|show not allowed by ACL", 0, 0, key},
    CallCase{"remote_app_command_refused", "get_app_version", "main", false, Kind::Refused, "Command get_app_version not allowed by ACL", 0, 0, key},
    CallCase{"wrong_key_dropped", "plugin:window|show", "main", true, Kind::Drop, "", 0, 0, "another-key"},
    CallCase{"wrong_key_dropped_for_app_command", "get_app_version", "main", true, Kind::Drop, "", 0, 0, ""},
    CallCase{"event_double_grant", "plugin:event|listen", "main", true, Kind::Facility, "", 2, 0, key},
    CallCase{"scope_name_passes_the_table", "plugin:fs|scope-app-index", "main", true, Kind::Facility, "", 1, 1, key},
    CallCase{"write_text_file_carries_its_scope", "plugin:fs|write_text_file", "main", true, Kind::Facility, "", 1, 2, key},
    CallCase{"read_text_file_carries_its_scope", "plugin:fs|read_text_file", "skill-overlay", true, Kind::Facility, "", 2, 2, key},
    CallCase{"channel_fetch_unchecked", channel_fetch_command, "anywhere", false, Kind::Facility, "", 0, 0, key}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecideCall, WrongKeyReportMasksTheReceivedKeyAndShowsNothingOfTheExpectedOne)
{
    auto decision = decide_call(authority(), key, {"received-secret-key", "plugin:window|show", "main", "main", true, {}});
    ASSERT_EQ(decision.kind, Kind::Drop);
    EXPECT_EQ(decision.text.find("received-secret-key"), std::string::npos) << decision.text;
    EXPECT_NE(decision.text.find("rece…"), std::string::npos) << decision.text;
    // Neither the masked form of the expected key nor its first eight characters may reach the
    // text.
    EXPECT_EQ(decision.text.find(std::string(key.substr(0, 4)) + "…"), std::string::npos) << decision.text;
    EXPECT_EQ(decision.text.find(key.substr(0, 8)), std::string::npos) << decision.text;
}

TEST(DecideCall, MissingScopeFailsTheCall)
{
    auto table = resolved_permissions();
    // The table is a local copy, so authority() keeps its scope. The write_text_file grant still
    // refers to id 1, and a reference that finds nothing must refuse the call, not let it run
    // unscoped.
    table.scopes_by_id.erase(1);
    PermissionAuthority broken({}, std::move(table));
    auto decision = decide_call(broken, key, {key, "plugin:fs|write_text_file", "main", "main", true, {}});
    EXPECT_EQ(decision.kind, Kind::Refused);
    EXPECT_EQ(decision.text, "missing command scope for key 1");
}

TEST(DecideCall, RemoteGrantMatchesOnlyItsOrigin)
{
    ResolvedPermissions table;
    // This is the only grant and each call comes from main, so the outcome rests on the origin:
    // docs.example.test fits the pattern, evil.test does not, and a local call is refused even
    // with the fitting origin.
    table.allowed["plugin:app|name"].push_back({OriginKind::Remote, "https://*.example.test/*", {"main"}, {}, {}});
    PermissionAuthority remote({}, std::move(table));
    auto call = [&](bool local, std::string_view origin) {
        return decide_call(remote, key, {key, "plugin:app|name", "main", "main", local, origin}).kind;
    };
    EXPECT_EQ(call(false, "https://docs.example.test/page"), Kind::Facility);
    EXPECT_EQ(call(false, "https://evil.test/page"), Kind::Refused);
    EXPECT_EQ(call(true, "https://docs.example.test/page"), Kind::Refused);
}

// The file scopes, with the folders of a fresh home.
class TextFileScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& folder : {home.home() / "Documents", home.home() / "Downloads", home.app_data(), outside})
            fs::create_directories(folder);
    }
    std::vector<const PermissionScope*> scopes_of(std::string_view command)
    {
        // The returned pointers are used after the decision is gone, so the scopes must outlive
        // it; the static authority() is used for that reason.
        return decide_call(authority(), key, {key, command, "main", "main", true, {}}).scopes;
    }

    testing::TempHome home;
    // Declared after home because its initializer calls home.root() and members are initialized in
    // declaration order.
    fs::path outside = home.root() / "outside";
};

TEST_F(TextFileScope, WriteAndReadStayInsideTheFourTrees)
{
    for (const char* command : {"plugin:fs|write_text_file", "plugin:fs|read_text_file"}) {
        auto scopes = scopes_of(command);
        SCOPED_TRACE(command);
        EXPECT_TRUE(path_in_scope(scopes, home.home() / "Documents" / "notes.txt"));
        // Neither new nor deep has been created, so a missing parent must not cause a refusal.
        EXPECT_TRUE(path_in_scope(scopes, home.home() / "Downloads" / "new" / "deep" / "file.md"));
        EXPECT_TRUE(path_in_scope(scopes, home.app_data() / "export.json"));
        EXPECT_TRUE(path_in_scope(scopes, home.home() / ".config" / "x.txt"));
        EXPECT_FALSE(path_in_scope(scopes, outside / "file.txt"));
        EXPECT_FALSE(path_in_scope(scopes, "/etc/passwd"));
        EXPECT_FALSE(path_in_scope(scopes, "Documents/relative.txt"));
    }
}

TEST_F(TextFileScope, NeitherDotsNorLinksLeadOut)
{
    auto scopes = scopes_of("plugin:fs|write_text_file");
    EXPECT_FALSE(path_in_scope(scopes, home.home() / ".." / "outside" / "file.txt"));
    // The folder missing does not exist, but its dots must still be folded: the three steps lead
    // to Documents, to the home and to its parent, which leaves outside/f beside the home.
    EXPECT_FALSE(path_in_scope(scopes, home.home() / "Documents" / "missing" / ".." / ".." / ".." / "outside" / "f"));
    EXPECT_TRUE(path_in_scope(scopes, home.home() / "a" / ".." / "Documents" / "f.txt"));

    fs::create_directory_symlink(outside, home.home() / "Documents" / "link");
    EXPECT_FALSE(path_in_scope(scopes, home.home() / "Documents" / "link" / "file.txt"));
    fs::create_symlink(outside / "not-yet.txt", home.home() / "dangling.txt");
    // The link lies in the home, but writing through it would create a file outside, so its target
    // decides even while that does not exist.
    EXPECT_FALSE(path_in_scope(scopes, home.home() / "dangling.txt"));
    fs::create_symlink(home.home() / "Documents" / "real.txt", outside / "back-in.txt");
    // In reverse, a link that lies outside is accepted because its target, also not created, is in
    // Documents.
    EXPECT_TRUE(path_in_scope(scopes, outside / "back-in.txt"));
}

TEST_F(TextFileScope, UnscopedGrantAddsNoFolderAndEmptyScopesRefuse)
{
    // The first, unscoped grant of read_text_file only brings the empty global scope.
    auto scopes = scopes_of("plugin:fs|read_text_file");
    // back() is the facility's empty scope. With no allowed entry nothing matches, and the next
    // line shows that a list without scopes refuses too.
    EXPECT_FALSE(path_in_scope({scopes.back()}, home.home() / "Documents" / "notes.txt"));
    EXPECT_FALSE(path_in_scope({}, home.home() / "Documents" / "notes.txt"));
}

TEST_F(TextFileScope, DeniedEntryWins)
{
    PermissionScope scope;
    scope.allowed_entries.emplace_back().value.emplace<ScopeValue::Map>()["path"].value.emplace<std::string>("$HOME/**");
    scope.denied_entries.emplace_back().value.emplace<ScopeValue::Map>()["path"].value.emplace<std::string>("$HOME/.ssh/**");
    // This path matches both patterns, so the refusal shows that a denied entry outweighs an
    // allowed one; ssh.txt, without the dot, matches only the allowed one.
    EXPECT_FALSE(path_in_scope({&scope}, home.home() / ".ssh" / "id_ed25519"));
    EXPECT_TRUE(path_in_scope({&scope}, home.home() / "ssh.txt"));
}

}  // namespace
}  // namespace orvane::context
