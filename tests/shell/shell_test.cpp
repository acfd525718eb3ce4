// The shell's handling of page calls, against the real permission table and the browser bridge's
// window records: the command thread, unknown commands, wrong keys, facility decisions and scopes,
// and window events reaching the program's listeners.
#include "running_shell.h"
#include "platform/open_with_system.h"
#include "support/temp_home.h"

#include "core/json.h"
#include "core/logging.h"
#include "shell/facilities/facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using orvane::testing::RunningShell;
using orvane::testing::TempHome;

// Sends page calls through a RunningShell and checks the JSON answers, the files on disk and the
// events that listeners receive. Each call is posted to the UI thread; its future is fulfilled
// when the shell replies, and broken when the shell drops the reply. Tests that need a shell
// create their TempHome first, so that it is in place before the shell starts and outlives it.
// Table-driven suites run many rows through one body, with replace_all filling in the home folder,
// which is known only at run time. The address table at the end needs no shell.
std::string replace_all(std::string text, std::string_view from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: empty text is found at every position and the loop
    // would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(Shell, RunsApplicationCommandsOneAtATimeInArrivalOrderOffTheUiThread)
{
    TempHome home;
    std::mutex mutex;
    std::vector<std::string> order;                 // guarded by mutex
    std::vector<std::thread::id> threads;           // guarded by mutex
    std::atomic<int> running{0}, most_at_once{0};
    RunningShell running_shell([&](CommandMessage& message) {
        // Counts the handlers that are inside at this moment; a second one overlapping the first
        // would read 2 here.
        const int now = ++running;
        most_at_once = std::max(most_at_once.load(), now);
        if (message.name == "first")
            std::this_thread::sleep_for(100ms);   // the later calls arrive while this one runs
        {
            std::lock_guard lock(mutex);
            order.push_back(message.name);
            threads.push_back(std::this_thread::get_id());
        }
        --running;
        // Answers first, then returns true to say that the command was known.
        message.responder.resolve(message.name);
        return true;
    });
    // Asked on the UI thread itself, to be compared with the threads the handler recorded.
    const auto ui_thread = running_shell.on_ui([] { return std::this_thread::get_id(); });
    auto first = running_shell.call("first");
    auto second = running_shell.call("second");
    auto third = running_shell.call("third");
    // Commands run in arrival order, so once the last has answered the other two have as well and
    // their get() does not block.
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().json, R"("first")");
    EXPECT_EQ(second.get().json, R"("second")");
    std::lock_guard lock(mutex);
    EXPECT_THAT(order, ::testing::ElementsAre("first", "second", "third"));
    EXPECT_EQ(most_at_once, 1);
    // All three ran on one and the same thread, and the next check shows that it is not the UI
    // thread.
    EXPECT_THAT(threads, ::testing::Each(threads.front()));
    EXPECT_NE(threads.front(), ui_thread);
}

TEST(Shell, AnswersCommandNotFoundWhenTheHandlerHasNoSuchCommand)
{
    TempHome home;
    // The handler sends no answer of its own; returning false is what makes the shell reply with
    // its not-found text.
    RunningShell running_shell([](CommandMessage& message) { return message.name == "known"; });
    const auto answer = running_shell.call_and_wait("no_such_command");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("Command no_such_command not found")");
}

TEST(Shell, DropsACallWithAWrongKeyUnansweredAndReportsNothingOfTheExpectedKey)
{
    TempHome home;
    std::atomic<int> handled{0};
    RunningShell running_shell([&](CommandMessage& message) {
        ++handled;
        message.responder.resolve(nullptr);
        return true;
    });
    const std::string wrong_key = "wrong-key-0123456789abcdef";
    ::testing::internal::CaptureStderr();
    auto dropped = running_shell.call("get_app_version", "{}", "main", wrong_key);
    // Ready covers a broken promise as well as an answer: when the reply is destroyed uncalled,
    // the last reference to its promise goes too, and the future becomes ready with an error.
    ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready);
    // The capture ends as soon as the future is ready, so the shell has to write its report before
    // it lets go of the reply.
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The reply was thrown away without being called: the page never hears back.
    EXPECT_THROW(dropped.get(), std::future_error);
    EXPECT_EQ(handled, 0);
    EXPECT_THAT(report, ::testing::HasSubstr("wrong invoke key"));
    EXPECT_THAT(report, ::testing::HasSubstr(wrong_key.substr(0, 4)));
    // Even the masked form of the expected key has to stay out of the report.
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr(orvane::mask_secret(running_shell.key()))));
    // The key that was sent must not appear whole either, as it may be a real one from elsewhere.
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr(wrong_key)));
}

// `args` may hold $HOME, replaced by the test's home folder.
struct FacilityCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char* name;
    const char* cmd;
    const char* args;
    // The label the call claims to come from; the permission table may decide differently for each
    // window.
    const char* window;
    bool ok;
    const char* answer;   // the answer's JSON text, with $HOME replaced
};

class FacilityDecision : public ::testing::TestWithParam<FacilityCase> {};

TEST_P(FacilityDecision, AnswersAsTheTableAndTheFacilityDecide)
{
    TempHome home;
    // The folder exists, so a refusal below comes from the path rules and not from something
    // missing on disk.
    std::filesystem::create_directories(home.home() / "Documents");
    RunningShell running_shell;
    const FacilityCase& c = GetParam();
    // The folder is put into the arguments here and into the expected answer below, since both can
    // quote it.
    const auto answer = running_shell.call_and_wait(c.cmd, replace_all(c.args, "$HOME", home.home().string()), c.window);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, replace_all(c.answer, "$HOME", home.home().string()));
}

// The wording shows which layer answered: "not allowed by ACL" is the table's refusal, while
// "window not found" and the Chinese texts come from a facility after the table let the call
// through. start_dragging passes from main and is refused from "other". In read_escaping_with_dots
// the first ".." undoes Documents and the next two climb above the home folder, so a check on the
// leading text alone would be fooled. Joining "/a", "b/../c" and "d" gives /a/c/d because "b/.."
// cancels out.
INSTANTIATE_TEST_SUITE_P(
    Calls, FacilityDecision,
    ::testing::Values(
        FacilityCase{"dragging_from_main", "plugin:window|start_dragging", "{}", "main", true, "null"},
        FacilityCase{"dragging_from_another_window", "plugin:window|start_dragging", "{}", "other", false,
                     R"("Command plugin:window|start_dragging not allowed by ACL")"},
        FacilityCase{"version_from_the_overlay", "plugin:app|version", "{}", "skill-overlay", true, R"("0.2.1")"},
        FacilityCase{"title_of_main", "plugin:window|title", "{}", "main", true, R"("Orvane")"},
        FacilityCase{"size_of_main", "plugin:window|outer_size", "{}", "main", true,
                     R"({"height":720,"width":1100})"},
        FacilityCase{"window_that_does_not_exist", "plugin:window|show", R"({"label":"nowhere"})", "main", false,
                     R"("window not found")"},
        FacilityCase{"shell_execute", "plugin:shell|execute", "{}", "main", false,
                     R"("Command plugin:shell|execute not allowed by ACL")"},
        FacilityCase{"process_exit", "plugin:process|exit", "{}", "main", false,
                     R"("Command plugin:process|exit not allowed by ACL")"},
        FacilityCase{"scope_name_passes_the_table", "plugin:fs|scope-app-index", "{}", "main", false,
                     R"("Command scope-app-index not found")"},
        FacilityCase{"open_a_file_address", "plugin:shell|open", R"({"path":"file:///etc/passwd"})", "main", false,
                     R"("只能打开 http、https 或 mailto 地址")"},
        FacilityCase{"write_outside_the_folders", "plugin:fs|write_text_file",
                     R"({"path":"/etc/orvane-test.txt","contents":"x"})", "main", false,
                     R"("不允许访问此路径: /etc/orvane-test.txt")"},
        FacilityCase{"read_escaping_with_dots", "plugin:fs|read_text_file",
                     R"({"path":"$HOME/Documents/../../../etc/passwd"})", "main", false,
                     R"("不允许访问此路径: $HOME/Documents/../../../etc/passwd")"},
        FacilityCase{"read_relative_path", "plugin:fs|read_text_file", R"({"path":"Documents/a.txt"})", "main",
                     false, R"("不允许访问此路径: Documents/a.txt")"},
        FacilityCase{"unscoped_file_command", "plugin:fs|exists", R"({"path":"$HOME/Documents"})", "main", false,
                     R"("不允许访问此路径: $HOME/Documents")"},
        FacilityCase{"join_paths", "plugin:path|join", R"({"paths":["/a","b/../c","d"]})", "main", true,
                     R"("/a/c/d")"},
        FacilityCase{"home_folder", "plugin:path|resolve_directory", R"({"directory":"home"})", "main", true,
                     R"("$HOME")"},
        FacilityCase{"join_a_part_with_nul", "plugin:path|join", R"({"paths":["/a","b\u0000c"]})", "main", false,
                     R"("路径含有 NUL 字符")"},
        FacilityCase{"dialog_default_path_with_nul", "plugin:dialog|save", R"({"defaultPath":"$HOME/a\u0000b"})",
                     "main", false, R"("路径含有 NUL 字符")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shell, WritesAndReadsATextFileInsideTheDocumentsFolder)
{
    TempHome home;
    std::filesystem::create_directories(home.home() / "Documents");
    RunningShell running_shell;
    // A name outside ASCII, so the path's UTF-8 has to survive both the JSON and the file system.
    const auto path = (home.home() / "Documents" / "笔记.txt").string();
    const auto written = running_shell.call_and_wait(
        "plugin:fs|write_text_file", dump_json(json{{"path", path}, {"contents", "第一行\nsecond"}}));
    ASSERT_TRUE(written.ok) << written.json;
    // Read directly first, so that a write and a read command sharing the same mistake could not
    // hide it from each other.
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "第一行\nsecond");
    const auto read = running_shell.call_and_wait("plugin:fs|read_text_file", dump_json(json{{"path", path}}));
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(json::parse(read.json), "第一行\nsecond");
    // The page saves exported configurations (keys in plain text) this way: a new file is private.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// An export saved over an older file (an earlier backup at 0644, a folder of 0755 scripts) holds
// every key in plain text: the file loses its group and other bits before the text goes in, its
// owner's staying, whether the text replaces the old one or is appended.
TEST(Shell, ATextFileWrittenOverAnOlderOneIsItsOwnersAlone)
{
    TempHome home;
    std::filesystem::create_directories(home.home() / "Documents");
    RunningShell running_shell;
    // One row: the older file's mode, whether the text is appended, and the mode the file must
    // have afterwards.
    struct ModeCase {
        mode_t before;
        bool append;
        mode_t after;
    };
    // The mode afterwards is the old one with the group and other bits cleared: 0755 & 0700 = 0700
    // and 0664 & 0700 = 0600. The last row shows that a file already private keeps its mode.
    for (const auto& item : {ModeCase{0644, false, 0600}, ModeCase{0755, false, 0700}, ModeCase{0664, true, 0600},
                             ModeCase{0600, false, 0600}}) {
        // The rounds share one file. Opening it for output empties it but keeps the mode of the
        // round before, so the mode is set anew each time.
        const auto path = (home.home() / "Documents" / "backup.json").string();
        { std::ofstream(path) << "old"; }
        ::chmod(path.c_str(), item.before);
        const auto written = running_shell.call_and_wait(
            "plugin:fs|write_text_file",
            dump_json(json{{"path", path}, {"contents", "{\"api_key\": \"sk\"}"}, {"append", item.append}}));
        ASSERT_TRUE(written.ok) << written.json;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits too, so one of them turning
        // up would fail the comparison.
        EXPECT_EQ(info.st_mode & 07777, item.after) << std::oct << item.before;
        std::ifstream file(path);
        // Appending has to keep "old" in front; replacing must leave nothing of it.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
                  std::string(item.append ? "old" : "") + "{\"api_key\": \"sk\"}");
    }
}

// The grant is judged on the whole text, which climbs back into Documents after the NUL; the system
// would open only the part before it, a file outside every grant.
TEST(Shell, APathHoldingANulIsRefusedBeforeTheGrantIsJudged)
{
    TempHome home;
    std::filesystem::create_directories(home.home() / "Documents");
    const auto outside = home.root() / "outside.txt";
    { std::ofstream(outside) << "OUTSIDE-SECRET"; }
    // One "../" for each part of the outside path: /tmp/t/outside.txt has three parts and gives
    // "../../../", which leads from below that file back to the root.
    std::string climb;
    for ([[maybe_unused]] const auto& part : outside.relative_path())
        climb += "../";
    const auto smuggled = [&](const char* name) {
        // The NUL is built by count and value, because a "\0" literal would be taken as an empty C
        // string and add nothing. The NUL ends up in the name "outside.txt\0", which the first
        // "../" then cancels.
        return outside.string() + std::string(1, '\0') + "/" + climb +
               (home.home() / "Documents" / name).relative_path().string();
    };
    // Proves the premise: normalised as text, the path lies inside Documents, so a check of the
    // grant alone would accept it.
    ASSERT_TRUE(std::filesystem::path(smuggled("x")).lexically_normal() == home.home() / "Documents" / "x");
    RunningShell running_shell;
    const auto read = running_shell.call_and_wait("plugin:fs|read_text_file", dump_json(json{{"path", smuggled("x")}}));
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.json, R"("路径含有 NUL 字符")");
    const auto written = running_shell.call_and_wait(
        "plugin:fs|write_text_file", dump_json(json{{"path", smuggled("y")}, {"contents", "PWNED"}}));
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.json, R"("路径含有 NUL 字符")");
    // The outside file must still hold its first text, so the refusal came before anything was
    // opened for writing.
    std::ifstream file(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "OUTSIDE-SECRET");
}

TEST(Shell, AWriteWithoutTextIsRefusedAndLeavesTheFile)
{
    TempHome home;
    std::filesystem::create_directories(home.home() / "Documents");
    const auto path = (home.home() / "Documents" / "keep.txt").string();
    { std::ofstream(path) << "kept"; }
    RunningShell running_shell;
    // Four ways to have no text: absent, null, a number, and an array of byte values. None may be
    // converted or taken as empty text, which would wipe the file.
    for (const auto& args : {json{{"path", path}}, json{{"path", path}, {"contents", nullptr}},
                             json{{"path", path}, {"contents", 42}}, json{{"path", path}, {"contents", json::array({104, 105})}}}) {
        const auto written = running_shell.call_and_wait("plugin:fs|write_text_file", dump_json(args));
        EXPECT_FALSE(written.ok) << args.dump();
        EXPECT_EQ(written.json, R"("缺少要写入的文本内容")") << args.dump();
    }
    // One look after all the rounds is enough, as nothing in the loop restores the file.
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "kept");
}

TEST(Shell, TextFileCommandsDoNotFollowASymlinkAtTheTarget)
{
    TempHome home;
    std::filesystem::create_directories(home.home() / "Documents");
    const auto outside = home.root() / "outside.txt";
    { std::ofstream(outside) << "untouched"; }
    const auto link = home.home() / "Documents" / "link.txt";
    // The link's own path lies inside Documents, so the path rules have no reason to object; only
    // refusing to follow the link keeps the write away from its target.
    std::filesystem::create_symlink(outside, link);
    RunningShell running_shell;
    const auto written = running_shell.call_and_wait(
        "plugin:fs|write_text_file", dump_json(json{{"path", link.string()}, {"contents", "new"}}));
    // The error text is left open; what counts is that the write fails and the target is
    // unchanged.
    EXPECT_FALSE(written.ok);
    std::ifstream file(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "untouched");
}

TEST(Shell, WindowEventsOfEveryWindowReachTheListenersInOrder)
{
    TempHome home;
    RunningShell running_shell;
    // The listener fills the list while the shell runs on its own thread, and the test reads it
    // from this one.
    std::mutex mutex;
    std::vector<std::string> seen;   // guarded by mutex
    running_shell.shell().add_window_event_listener([&](const WindowEvent& event) {
        // Indexed by the numeric value of the kind, so the names must stay in the order in which
        // WindowEventKind declares its values.
        static const char* names[] = {"focused", "blurred", "moved", "resized", "close_requested", "destroyed"};
        std::lock_guard lock(mutex);
        seen.push_back(event.label + ":" + names[static_cast<int>(event.kind)]);
    });
    const auto created = running_shell.call_and_wait(
        "plugin:window|create", R"({"options":{"label":"skill-overlay","width":184,"height":600}})");
    ASSERT_TRUE(created.ok) << created.json;
    ASSERT_TRUE(running_shell.call_and_wait("plugin:window|set_focus", "{}", "main").ok);
    // Called on the front end directly, but on the UI thread, to which its window records belong.
    // value() throws if the move failed, which ends the test.
    running_shell.on_ui([&] { return running_shell.shell().front_end().set_position("main", 100, 50); }).value();
    ASSERT_TRUE(running_shell.call_and_wait("plugin:window|close", "{}", "skill-overlay").ok);
    // The list is read as soon as the close call has answered, without a further wait, so both
    // closing events have to reach the listeners before that answer.
    std::lock_guard lock(mutex);
    // A change of focus is a pair with the loser's blur first: creating the overlay takes the
    // focus from main, and set_focus gives it back. The overlay has therefore lost the focus
    // before it is closed, and no further blur precedes its close_requested.
    EXPECT_THAT(seen, ::testing::ElementsAre("main:blurred", "skill-overlay:focused", "skill-overlay:blurred",
                                             "main:focused", "main:moved", "skill-overlay:close_requested",
                                             "skill-overlay:destroyed"));
}

// In browser mode a dialog answers what ORVANE_TEST_DIALOG_ANSWER holds, as the user would have.
// Without it a browser page has no file dialogs: opening one fails with a notice the page shows,
// rather than looking like a cancel (the button would seem to do nothing).
struct DialogCase {
    const char* name;
    // Null differs from the text "null", which is the answer of a user who cancelled.
    const char* user_answer;   // JSON, or null when no answer is set
    const char* cmd;
    const char* args;
    const char* answer;        // the value's JSON, or a part of the error text
    // True by default, so only the rows that expect a failure spell it out.
    bool ok = true;
};
class DialogFacility : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogFacility, AnswersInTheShapeThePageAskedFor)
{
    TempHome home;
    // Set before the shell starts its threads, because changing the environment while another
    // thread reads it is a data race.
    if (GetParam().user_answer)
        setenv("ORVANE_TEST_DIALOG_ANSWER", GetParam().user_answer, 1);
    // Declared before the shell and so destroyed after it: the variable is removed once the
    // shell's loop has ended, also when a check fails.
    struct Unset {
        ~Unset() { unsetenv("ORVANE_TEST_DIALOG_ANSWER"); }
    } unset;
    RunningShell running_shell;
    const auto answer = running_shell.call_and_wait(GetParam().cmd, GetParam().args);
    EXPECT_EQ(answer.ok, GetParam().ok) << answer.json;
    // A success is compared whole, an error by a part of its text.
    if (GetParam().ok)
        EXPECT_EQ(answer.json, GetParam().answer);
    else
        EXPECT_THAT(answer.json, ::testing::HasSubstr(GetParam().answer));
}

// open_several and open_one give the same two files as the user's answer; without "multiple" the
// page gets the first one as a plain string instead of a list. With no answer set the file dialogs
// fail, while a question counts as dismissed and answers false.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogFacility,
    ::testing::Values(
        DialogCase{"open_several", R"(["/a.txt","/b.txt"])", "plugin:dialog|open", R"({"multiple":true})",
                   R"(["/a.txt","/b.txt"])"},
        DialogCase{"open_one", R"(["/a.txt","/b.txt"])", "plugin:dialog|open", "{}", R"("/a.txt")"},
        DialogCase{"open_cancelled", "null", "plugin:dialog|open", R"({"multiple":true})", "null"},
        DialogCase{"open_without_dialogs", nullptr, "plugin:dialog|open", "{}", "浏览器模式下无法打开文件对话框", false},
        DialogCase{"save", R"("/home/u/out.json")", "plugin:dialog|save", R"({"defaultPath":"out.json"})",
                   R"("/home/u/out.json")"},
        DialogCase{"save_cancelled", "null", "plugin:dialog|save", "{}", "null"},
        DialogCase{"save_without_dialogs", nullptr, "plugin:dialog|save", "{}", "浏览器模式下无法打开文件对话框", false},
        DialogCase{"message_confirmed", "true", "plugin:dialog|message", R"({"message":"确定?","ask":true})", "true"},
        DialogCase{"message_dismissed", nullptr, "plugin:dialog|message", R"({"message":"确定?","ask":true})",
                   "false"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the user chose in the save dialog may be written wherever it is, as the data export does
// when the user saves outside the home folder; its neighbours stay refused.
TEST(Shell, AFileChosenInTheSaveDialogMayBeWrittenOutsideTheFolders)
{
    TempHome home;
    // Beside the home folder and not inside it, so no folder rule covers it.
    const auto folder = home.root() / "elsewhere";
    std::filesystem::create_directories(folder);
    const auto chosen = folder / "export.json";
    // The variable holds JSON, so the path is dumped as a quoted string and not put in bare.
    setenv("ORVANE_TEST_DIALOG_ANSWER", dump_json(json(chosen.string())).c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ORVANE_TEST_DIALOG_ANSWER"); }
    } unset;
    RunningShell running_shell;
    auto write = [&](const std::filesystem::path& path) {
        return running_shell.call_and_wait("plugin:fs|write_text_file",
                                           dump_json(json{{"path", path.string()}, {"contents", "{}"}}));
    };

    // The same write before the dialog has to fail; otherwise the later success would not show
    // that the dialog granted it.
    const auto before = write(chosen);
    EXPECT_FALSE(before.ok);
    EXPECT_THAT(before.json, ::testing::HasSubstr("不允许访问此路径"));
    ASSERT_TRUE(running_shell.call_and_wait("plugin:dialog|save", R"({"defaultPath":"export.json"})").ok);
    EXPECT_TRUE(write(chosen).ok);
    // The grant has to be compared on the normalised path, where "folder/./export.json" and
    // "folder/export.json" are one.
    EXPECT_TRUE(write(folder / "." / "export.json").ok) << "the same file, spelled otherwise";
    EXPECT_TRUE(std::filesystem::exists(chosen));
    // The grant covers the chosen file and does not extend to its folder.
    EXPECT_FALSE(write(folder / "other.json").ok);
    // Nor does it extend to other commands: asking whether the chosen file exists is still
    // refused, although it now does.
    EXPECT_FALSE(running_shell.call_and_wait("plugin:fs|exists", dump_json(json{{"path", chosen.string()}})).ok);
}

struct AddressCase {
    const char* url;
    bool openable;
};
class OpenableAddress : public ::testing::TestWithParam<AddressCase> {};
TEST_P(OpenableAddress, OnlyWebAndMailAddressesAreHandedToTheSystem)
{
    // Tests the decision alone, so no row starts a program on the machine that runs it.
    EXPECT_EQ(platform::openable_address(GetParam().url), GetParam().openable) << GetParam().url;
}
INSTANTIATE_TEST_SUITE_P(Addresses, OpenableAddress,
                         ::testing::Values(AddressCase{"https://example.com/a?b=c", true},
                                           AddressCase{"HTTP://example.com", true},
                                           AddressCase{"mailto:someone@example.com", true},
                                           AddressCase{"https://", false}, AddressCase{"file:///etc/passwd", false},
                                           AddressCase{"/usr/bin/xterm", false},
                                           AddressCase{"javascript:alert(1)", false},
                                           AddressCase{"https://example.com/\nfoo", false}));

}  // namespace
}  // namespace orvane::shell
