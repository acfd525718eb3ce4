// The git panel's operations against real repositories made with git in a temporary home, and a
// local bare repository as the remote.
#include "workspace/git_ops.h"

#include "core/json.h"
#include "core/task_runtime.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace orvane::workspace;

void sh(const fs::path& dir, const std::string& script)
{
    const std::string command = fmt::format("cd '{}' && ( {} ) >/dev/null 2>&1", dir.string(), script);
    ASSERT_EQ(std::system(command.c_str()), 0) << script;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

class GitOps : public testing::Test {
protected:
    void SetUp() override
    {
        m_repo = m_home.root() / "repo";
        fs::create_directories(m_repo);
        write(m_home.home() / ".gitconfig", "[user]\n\tname = Tester\n\temail = t@example.test\n[init]\n\tdefaultBranch = main\n");
        sh(m_repo, "git init -q");
    }
    std::string repo() const { return m_repo.string(); }

    orvane::testing::TempHome m_home;
    fs::path m_repo;
};

TEST_F(GitOps, StatusOutsideARepositoryIsAnEmptyRecordForTheFolder)
{
    const fs::path plain = m_home.root() / "plain";
    fs::create_directories(plain);
    const auto status = git_status(plain.string()).value();
    EXPECT_EQ(status, orvane::ordered_json::parse(fmt::format(
                          R"({{"is_repo":false,"branch":null,"files":[],"staged_count":0,"modified_count":0,)"
                          R"("untracked_count":0,"ahead":0,"behind":0,"workspace_dir":"{}"}})",
                          plain.string())));
    EXPECT_FALSE(git_status((m_home.root() / "missing").string()).value()["is_repo"]);
}

// A folder that is not there is named, not taken for git missing.
TEST_F(GitOps, CommandsInAMissingFolderNameTheFolder)
{
    const std::string missing = (m_home.root() / "gone").string();
    const std::string text = "启动进程失败: 工作目录不存在: " + missing;
    EXPECT_EQ(git_log(missing, 5)["stdout"], text);
    EXPECT_EQ(git_branches(missing)["message"], text);
    EXPECT_EQ(git_init(missing)["message"], text);
    EXPECT_EQ(github_url(missing).error().text, text);
}

TEST_F(GitOps, StatusCountsEachFileOnceAndFlagsBothSides)
{
    // A new repository: no branch yet, untracked files listed one by one.
    write(m_repo / "a", "1");
    auto fresh = git_status(repo()).value();
    EXPECT_TRUE(fresh["is_repo"]);
    EXPECT_TRUE(fresh["branch"].is_null());
    EXPECT_EQ(fresh["untracked_count"], 1);

    for (const char* name : {"a", "b", "c"})
        write(m_repo / name, "1");
    sh(m_repo, "git add a b c && git commit -qm base");
    write(m_repo / "a", "2");
    write(m_repo / "b", "2");
    write(m_repo / "c", "2");
    sh(m_repo, "git add a c");
    write(m_repo / "c", "3");
    write(m_repo / "d", "new");
    write(m_repo / "e", "added");
    sh(m_repo, "git add e");
    const auto status = git_status(repo()).value();
    EXPECT_EQ(status["branch"], "main");
    EXPECT_EQ(status["staged_count"], 3);    // a (M ), c (MM), e (A )
    EXPECT_EQ(status["modified_count"], 1);  // b ( M)
    EXPECT_EQ(status["untracked_count"], 1); // d (??)
    std::map<std::string, orvane::ordered_json> by_path;
    for (const auto& file : status["files"])
        by_path[file["path"].get<std::string>()] = file;
    EXPECT_EQ(by_path["b"]["index_status"], "");
    EXPECT_EQ(by_path["b"]["worktree_status"], "M");
    EXPECT_TRUE(by_path["c"]["is_staged"]);
    EXPECT_TRUE(by_path["c"]["is_modified"]);
    EXPECT_EQ(by_path["d"]["index_status"], "?");
    EXPECT_TRUE(by_path["d"]["is_untracked"]);
    EXPECT_EQ(status["ahead"], 0);  // no upstream
}

// Names git would print quoted (Chinese text as octal escapes, a space, a quote, a tab) are listed
// as they are on disk, so the panel can open and diff them; a rename keeps the "old -> new" form.
TEST_F(GitOps, StatusListsEveryNameAsItIsOnDisk)
{
    const std::string names[] = {"说明.md", "new file.txt", "say \"hi\".txt", "tab\there", "back\\slash", "plain.txt"};
    for (const auto& name : names)
        write(m_repo / name, "1\n");
    write(m_repo / "old name.txt", "moved\n");
    sh(m_repo, "git add -A && git commit -qm base && git mv 'old name.txt' '新 名.txt'");
    for (const auto& name : names)
        write(m_repo / name, "2\n");
    write(m_repo / "未跟踪 文件.txt", "new\n");

    const auto status = git_status(repo()).value();
    std::set<std::string> listed;
    for (const auto& file : status["files"])
        listed.insert(file["path"].get<std::string>());
    std::set<std::string> expected(std::begin(names), std::end(names));
    expected.insert("old name.txt -> 新 名.txt");
    expected.insert("未跟踪 文件.txt");
    EXPECT_EQ(listed, expected);

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto diff = git_diff_file(repo(), name);
        ASSERT_TRUE(diff["success"]) << diff["message"];
        EXPECT_NE(diff["diff"].get<std::string>().find("+2"), std::string::npos);
    }
    EXPECT_NE(git_diff_file(repo(), "说明.md")["diff"].get<std::string>().find("a/说明.md"), std::string::npos);
}

TEST_F(GitOps, LogKeepsASubjectWithBarsWhole)
{
    write(m_repo / "f", "1");
    sh(m_repo, "git add f && git commit -qm 'first' && echo 2 > f && git commit -qam 'a | b || c' && echo 3 > f && git commit -qam third");
    const auto log = git_log(repo(), 10);
    ASSERT_TRUE(log["success"]);
    ASSERT_EQ(log["commits"].size(), 3u);
    EXPECT_EQ(log["commits"][0]["message"], "third");
    EXPECT_EQ(log["commits"][1]["message"], "a | b || c");
    EXPECT_EQ(log["commits"][1]["author"], "Tester");
    EXPECT_EQ(log["commits"][1]["date"].get<std::string>().size(), 10u);
    EXPECT_EQ(log["commits"][2]["hash"].get<std::string>().size(), 40u);
    EXPECT_EQ(git_log(repo(), 0)["commits"].size(), 0u);
    const auto outside = git_log((m_home.root()).string(), 5);
    EXPECT_FALSE(outside["success"]);
    EXPECT_EQ(outside["stdout"], "");
}

TEST_F(GitOps, LogLineTable)
{
    GitLogLine line;
    ASSERT_TRUE(parse_git_log_line("h|s|subject|author|2026-12-16", line));
    EXPECT_EQ(line.message, "subject");
    ASSERT_TRUE(parse_git_log_line("h|s|x|y|z|author|2026-12-16", line));
    EXPECT_EQ(line.message, "x|y|z");
    EXPECT_EQ(line.author, "author");
    ASSERT_TRUE(parse_git_log_line("h|s|subject|author", line));
    EXPECT_EQ(line.date, "");
    EXPECT_FALSE(parse_git_log_line("h|s|subject", line));
}

TEST_F(GitOps, DiffOfAFileNamedLikeAnOptionAndTheIndexFallback)
{
    write(m_repo / "-x", "one\n");
    // No commit yet: "diff HEAD" fails and the index comparison answers.
    sh(m_repo, "git add -- -x");
    write(m_repo / "-x", "two\n");
    auto diff = git_diff_file(repo(), "-x");
    ASSERT_TRUE(diff["success"]) << diff["message"];
    EXPECT_NE(diff["diff"].get<std::string>().find("+two"), std::string::npos);

    sh(m_repo, "git commit -qm base");
    write(m_repo / "-x", "three\n");
    diff = git_diff_file(repo(), "-x");
    ASSERT_TRUE(diff["success"]);
    EXPECT_NE(diff["diff"].get<std::string>().find("+three"), std::string::npos);
    EXPECT_EQ(git_diff_file(repo(), "untracked-or-missing")["diff"], "");
}

// A diff past what the panel shows ends at a whole line with a note; git is not left waiting.
TEST_F(GitOps, ADiffOfAHugeFileIsCutAtAWholeLineWithANote)
{
    write(m_repo / "data.csv", "head\n");
    sh(m_repo, "git add data.csv && git commit -qm base");
    {
        std::ofstream out(m_repo / "data.csv");
        for (int row = 0; row < 400'000; ++row)
            out << "row " << row << ", some values to make the line longer than a few bytes\n";
    }
    const auto diff = git_diff_file(repo(), "data.csv");
    ASSERT_TRUE(diff["success"]) << diff["message"];
    const auto text = diff["diff"].get<std::string>();
    EXPECT_LT(text.size(), std::size_t(8u << 20) + 200);
    EXPECT_GT(text.size(), std::size_t(7u << 20));
    EXPECT_TRUE(text.ends_with(" longer than a few bytes\n… 差异超过 8 MiB，其余部分未显示\n")) << text.substr(text.size() - 200);
}

TEST_F(GitOps, CommitBranchesPushPullAndClone)
{
    EXPECT_EQ(git_commit(repo(), "  ")["message"], "Message cannot be empty");
    write(m_repo / "f", "1");
    const auto nothing = git_commit(repo(), "nothing staged");
    EXPECT_FALSE(nothing["success"]);
    EXPECT_NE(nothing["stdout"].get<std::string>(), "");

    sh(m_repo, "git add f");
    const auto committed = git_commit(repo(), "first");
    EXPECT_TRUE(committed["success"]) << committed["message"];
    EXPECT_EQ(committed["message"], "Commit successful");

    const fs::path bare = m_home.root() / "remote.git";
    sh(m_home.root(), "git init -q --bare remote.git");
    sh(m_repo, fmt::format("git remote add origin '{}' && git push -q -u origin main", bare.string()));
    write(m_repo / "f", "2");
    sh(m_repo, "git commit -qam second");
    EXPECT_EQ(git_status(repo()).value()["ahead"], 1);
    EXPECT_EQ(git_push(repo()), orvane::ordered_json::parse(R"({"success":true,"message":"Push successful"})"));

    const fs::path clones = m_home.root() / "clones";
    fs::create_directories(clones);
    const auto cloned = git_clone(bare.string(), clones.string());
    ASSERT_TRUE(cloned["success"]) << cloned["message"];
    ASSERT_TRUE(fs::exists(clones / "remote" / "f"));
    EXPECT_EQ(git_pull((clones / "remote").string())["message"], "Pull successful");

    sh(m_repo, "git checkout -q --detach");
    const auto branches = git_branches(repo());
    ASSERT_TRUE(branches["success"]);
    EXPECT_EQ(branches["current"], "HEAD");
    EXPECT_EQ(branches["branches"][0].get<std::string>().find('*'), std::string::npos);
    EXPECT_NE(branches["branches"].dump().find("remotes/origin/main"), std::string::npos);
}

TEST_F(GitOps, CloneTakesOnlyPlainTransports)
{
    const fs::path marker = m_home.root() / "ran";
    const auto refused = git_clone(fmt::format("ext::sh -c touch% {}", marker.string()), m_home.root().string());
    EXPECT_FALSE(refused["success"]);
    EXPECT_FALSE(fs::exists(marker));
    for (const char* url : {"ext::sh -c id", "fd::3", "-uhelp", "file:///etc", "ftp://host/x", "host:path"})
        EXPECT_FALSE(is_clone_source_allowed(url)) << url;
    for (const char* url : {"https://github.com/a/b.git", "ssh://git@host/x", "git@github.com:a/b.git", "/srv/repo", "../repo"})
        EXPECT_TRUE(is_clone_source_allowed(url)) << url;
}

TEST_F(GitOps, GithubUrlTurnsTheSshFormIntoTheWebAddress)
{
    EXPECT_FALSE(github_url(repo()));  // no origin
    const std::pair<const char*, const char*> cases[] = {
        {"git@github.com:someone/tool.git", "https://github.com/someone/tool"},
        {"https://github.com/someone/my.github.io.git", "https://github.com/someone/my.github.io"},
        {"https://github.com/someone/tool.gitkeep", "https://github.com/someone/tool.gitkeep"},
        {"https://gitlab.example.test/a/b.git", "https://gitlab.example.test/a/b.git"},
    };
    for (const auto& [remote, web] : cases) {
        sh(m_repo, fmt::format("git remote remove origin 2>/dev/null; git remote add origin '{}'", remote));
        const auto url = github_url(repo());
        ASSERT_TRUE(url) << url.error().text;
        EXPECT_EQ(*url, web);
    }
}

}  // namespace

// One place where a repository's own configuration names a command: its .git/config lines (with
// {touch} for the command that leaves the marker), its .gitattributes, and an included file.
struct RepositoryCommandCase {
    const char* name;
    std::string config;
    std::string attributes;
    std::string included;
};

void PrintTo(const RepositoryCommandCase& place, std::ostream* out) { *out << place.name; }

class ReadingCalls : public GitOps, public testing::WithParamInterface<RepositoryCommandCase> {};

// Reading a folder's status, diff, log, branches and remote runs nothing the folder's .git/config
// names, as a project received as an archive brings it; the diff shown is git's own patch.
TEST_P(ReadingCalls, RunNothingTheRepositoryNames)
{
    const auto& place = GetParam();
    const fs::path marker = m_home.root() / "ran";
    // {program} names a script that leaves the marker, for the places that take a program, not a shell line.
    const fs::path program = m_home.root() / "program";
    std::ofstream(program) << "#!/bin/sh\ntouch " << marker.string() << "\n";
    fs::permissions(program, fs::perms::owner_all);
    const auto fill = [&](std::string text) {
        for (std::size_t at; (at = text.find("{touch}")) != std::string::npos;)
            text.replace(at, 7, "touch " + marker.string());
        for (std::size_t at; (at = text.find("{program}")) != std::string::npos;)
            text.replace(at, 9, program.string());
        return text;
    };
    // A signed commit, so that a log that checks signatures calls the signing program.
    const fs::path signer = m_home.root() / "signer";
    // It reads what git gives it to sign first: git fails a signer that leaves its input unread.
    std::ofstream(signer) << "#!/bin/sh\ncat >/dev/null\nprintf -- '-----BEGIN PGP SIGNATURE-----\\nx\\n-----END PGP SIGNATURE-----\\n'\n"
                             "printf '\\n[GNUPG:] SIG_CREATED D 1 8 00 0 X\\n' >&2\n";
    fs::permissions(signer, fs::perms::owner_all);
    write(m_repo / "notes.txt", "one\n");
    write(m_repo / ".gitattributes", place.attributes);
    sh(m_repo, fmt::format("git add -A && git -c gpg.program={} commit -qS -m base", signer.string()));
    sh(m_repo, "git remote add origin git@github.com:someone/tool.git");
    std::ofstream(m_repo / ".git" / "config", std::ios::app) << fill(place.config);
    std::ofstream(m_repo / ".git" / "included.config") << fill(place.included);
    // New content and an old time: git hashes the file again, through its filter.
    write(m_repo / "notes.txt", "two\n");
    sh(m_repo, "touch -d '2001-01-01' notes.txt");

    const auto status = git_status(repo());
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ((*status)["modified_count"], 1) << status->dump();
    const auto diff = git_diff_file(repo(), "notes.txt");
    ASSERT_TRUE(diff["success"]) << diff["message"];
    EXPECT_NE(diff["diff"].get<std::string>().find("-one\n+two\n"), std::string::npos) << diff["diff"];
    EXPECT_EQ(git_log(repo(), 5)["commits"].size(), 1u);
    EXPECT_TRUE(git_branches(repo())["success"]);
    EXPECT_EQ(github_url(repo()).value_or(""), "https://github.com/someone/tool");
    EXPECT_FALSE(fs::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(
    Places, ReadingCalls,
    testing::Values(
        RepositoryCommandCase{"fsmonitor", "[core]\n\tfsmonitor = \"{touch}; false\"\n", "", ""},
        RepositoryCommandCase{"clean_filter", "[filter \"f\"]\n\tclean = \"{touch}; cat\"\n\trequired = true\n",
                              "*.txt filter=f\n", ""},
        RepositoryCommandCase{"included_filter", "[include]\n\tpath = included.config\n", "*.txt filter=f\n",
                              "[filter \"f\"]\n\tclean = \"{touch}; cat\"\n"},
        RepositoryCommandCase{"external_diff", "[diff]\n\texternal = \"{touch}; true\"\n", "", ""},
        RepositoryCommandCase{"diff_driver", "[diff \"d\"]\n\tcommand = \"{touch}; true\"\n", "*.txt diff=d\n", ""},
        RepositoryCommandCase{"textconv", "[diff \"d\"]\n\ttextconv = \"{touch}; cat\"\n", "*.txt diff=d\n", ""},
        RepositoryCommandCase{"signature_check", "[log]\n\tshowSignature = true\n[gpg]\n\tprogram = {program}\n", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Colour settings are the repository's too: whatever it says, from color.ui to each command's own
// (which wins over color.ui), the branch list, the diff, the log and the status come without
// escape codes.
TEST_F(GitOps, ReadingCallsAreNeverColouredWhateverTheRepositorySays)
{
    write(m_repo / "notes.txt", "one\n");
    sh(m_repo, "git add -A && git commit -qm base && git branch side");
    write(m_repo / "notes.txt", "two\n");
    for (const char* config : {"[color]\n\tui = always\n",
                               "[color]\n\tui = never\n\tbranch = always\n\tdiff = always\n\tstatus = always\n",
                               "[color \"branch\"]\n\tcurrent = red bold\n[color]\n\tui = always\n\tpager = false\n"}) {
        std::ofstream(m_repo / ".git" / "config", std::ios::app) << config;
        const std::string answers = git_branches(repo()).dump() + git_diff_file(repo(), "notes.txt").dump() +
                                    git_log(repo(), 5).dump() + git_status(repo()).value_or(orvane::ordered_json()).dump();
        EXPECT_EQ(answers.find("\x1b"), std::string::npos) << config << answers;
        EXPECT_EQ(answers.find("\\u001b"), std::string::npos) << config << answers;
        EXPECT_NE(answers.find("\"main\""), std::string::npos) << answers;
        EXPECT_NE(answers.find("-one\\n+two"), std::string::npos) << answers;
    }
}

// A commit the user asks for keeps the repository's hooks.
TEST_F(GitOps, ACommitRunsTheRepositoryHooks)
{
    const fs::path marker = m_home.root() / "hook-ran";
    write(m_repo / ".git" / "hooks" / "pre-commit", fmt::format("#!/bin/sh\ntouch {}\n", marker.string()));
    fs::permissions(m_repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    write(m_repo / "a", "1");
    sh(m_repo, "git add a");
    EXPECT_TRUE(git_commit(repo(), "first")["success"]);
    EXPECT_TRUE(fs::exists(marker));
}

// A git that is ended (killed, timed out, cancelled) answers why, never an empty record: a status
// without its file list would read as a clean tree.
TEST_F(GitOps, AGitThatIsEndedAnswersWhyNotAnEmptyRecord)
{
    write(m_repo / "a", "1");
    sh(m_repo, "git add a && git commit -qm base && echo 2 > a");
    // git itself, except for the one call each case has end by a signal.
    const fs::path wrapped = m_home.root() / "wrapped";
    fs::create_directories(wrapped);
    const auto real_git = [] {
        for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"})
            if (fs::exists(fs::path(folder) / "git"))
                return fs::path(folder) / "git";
        return fs::path("git");
    }();
    std::ofstream(wrapped / "git") << "#!/bin/sh\ncase \" $* \" in *\" $ORVANE_TEST_GIT_DIES \"*) kill -9 $$;; esac\nexec "
                                   << real_git.string() << " \"$@\"\n";
    fs::permissions(wrapped / "git", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (wrapped.string() + ":" + path).c_str(), 1);
    const std::string killed = "git 被信号 9 终止";
    const auto dies_at = [](const char* word) { setenv("ORVANE_TEST_GIT_DIES", word, 1); };

    for (const char* word : {"--is-inside-work-tree", "--porcelain", "--abbrev-ref", "--left-right", "--show-scope"}) {
        SCOPED_TRACE(word);
        dies_at(word);
        const auto status = git_status(repo());
        ASSERT_FALSE(status) << status->dump();
        EXPECT_EQ(status.error().text, killed);
    }
    dies_at("log");
    EXPECT_EQ(git_log(repo(), 5), orvane::ordered_json::parse(fmt::format(R"({{"success":false,"commits":[],"stdout":"{}"}})", killed)));
    dies_at("HEAD");
    EXPECT_EQ(git_diff_file(repo(), "a")["message"], killed);
    dies_at("branch");
    EXPECT_EQ(git_branches(repo())["message"], killed);
    dies_at("--abbrev-ref");
    EXPECT_EQ(git_branches(repo())["message"], killed);
    dies_at("get-url");
    EXPECT_EQ(github_url(repo()).error().text, killed);
    dies_at("commit");
    EXPECT_EQ(git_commit(repo(), "x")["message"], killed);

    // A cancel ends a git that takes its time.
    dies_at("none");
    std::ofstream(m_repo / ".git" / "hooks" / "pre-commit") << "#!/bin/sh\nsleep 30\n";
    fs::permissions(m_repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    sh(m_repo, "git add a");
    orvane::CancelToken cancel;
    std::thread raise([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.request();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto commit = git_commit(repo(), "slow", &cancel);
    raise.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(commit["message"], "git 操作已取消");
    setenv("PATH", path.c_str(), 1);
    unsetenv("ORVANE_TEST_GIT_DIES");
}

// Git and ssh ask the user nothing: ssh runs in batch mode, unless the user names an ssh command of
// their own, and like every child it has no terminal to ask on; a failure for want of an answer
// says why nothing was asked. The ssh here records how it was started and fails as ssh does for a
// host whose key is not known yet.
TEST(GitRemotes, SshIsToldNotToAskAndAFailureForWantOfAnAnswerSaysWhy)
{
    orvane::testing::TempHome home;
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    write(bin / "ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$SSH_RECORD/args\"\n"
                       "if (: </dev/tty) 2>/dev/null; then echo yes; else echo no; fi > \"$SSH_RECORD/tty\"\n"
                       "echo 'Host key verification failed.' >&2\nexit 255\n");
    fs::permissions(bin / "ssh", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    ::setenv("SSH_RECORD", home.root().c_str(), 1);
    const fs::path clones = home.root() / "clones";
    fs::create_directories(clones);
    const struct {
        const char* name;
        const char* ssh_command;  // GIT_SSH_COMMAND, or null
        const char* git_config;   // the user's ~/.gitconfig
        const char* option;       // what ssh is then given
    } cases[] = {
        {"the program's own", nullptr, "", "BatchMode=yes"},
        {"the environment's", "ssh -o FromEnvironment=yes", "", "FromEnvironment=yes"},
        {"the configuration's", nullptr, "[core]\n\tsshCommand = ssh -o FromConfiguration=yes\n", "FromConfiguration=yes"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.ssh_command)
            ::setenv("GIT_SSH_COMMAND", entry.ssh_command, 1);
        else
            ::unsetenv("GIT_SSH_COMMAND");
        write(home.home() / ".gitconfig", entry.git_config);
        fs::remove(home.root() / "args");
        const auto cloned = git_clone("ssh://git@127.0.0.1:9/repo.git", clones.string());
        EXPECT_FALSE(cloned["success"]);
        const auto message = cloned["message"].get<std::string>();
        EXPECT_NE(message.find("Host key verification failed."), std::string::npos) << message;
        EXPECT_NE(message.find("本程序不替 ssh 询问是否信任新主机"), std::string::npos) << message;
        std::ifstream args_file(home.root() / "args");
        const std::string args((std::istreambuf_iterator<char>(args_file)), std::istreambuf_iterator<char>());
        EXPECT_NE(args.find(entry.option), std::string::npos) << args;
        if (std::string_view(entry.option) != "BatchMode=yes") {
            EXPECT_EQ(args.find("BatchMode"), std::string::npos) << args;
        }
        std::ifstream tty_file(home.root() / "tty");
        std::string tty;
        tty_file >> tty;
        EXPECT_EQ(tty, "no") << "ssh could open the terminal";
    }
    ::unsetenv("GIT_SSH_COMMAND");
    ::unsetenv("SSH_RECORD");
    ::setenv("PATH", path.c_str(), 1);
}
