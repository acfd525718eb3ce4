// The classifier against the shell itself. Lines from the fuzz corpus, their mutations, and
// generated lines of each form the classifier reads (quotes, joins, wrappers, shells fed scripts,
// variables, compound commands, bash's forms) run in the real shell, in a sandbox where nothing
// they do reaches the machine, with every program they start recorded. Each program that a shell
// or a wrapper started must be one the classifier read the line to start, with the same
// arguments, unless the classifier refused the line. Generated lines that delete, truncate and
// write over files inside the working folder and outside it run there too: none that changed a
// file outside may have been let on unasked, and each that wrote only inside must run.
#include "harness/permissions/command_classifier.h"
#include "harness/permissions/command_wrappers.h"
#include "harness/plugins/shell_tool.h"
#include "core/process/child_process.h"
#include "support/file_text.h"
#include "support/source_dir.h"
#include "support/temp_home.h"
#include "support/traced_shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace orvane::harness {
namespace {

// The programs whose children the classifier claims to know: shells and the wrappers it reads.
bool starts_what_it_is_given(const std::vector<std::string>& by)
{
    if (by.empty())
        return false;
    const auto name = program_name(by.front());
    return shell_grammar(name) ||
           is_one_of(name, {"timeout", "nice", "env", "nohup", "setsid", "stdbuf", "ionice", "chrt", "taskset",
                            "prlimit", "setarch", "linux32", "linux64", "unshare", "flock", "xargs", "find", "sudo",
                            "chroot", "script", "busybox", "time", "setpriv", "watch", "capsh"});
}

// Wrappers that hand a string to a shell: the shell they start is the string's, whose own
// children are checked in turn.
bool runs_strings(const std::vector<std::string>& by)
{
    return !by.empty() &&
           is_one_of(program_name(by.front()), {"flock", "script", "watch", "su", "sg", "runuser", "capsh"});
}

// Whether `argv` is what `read` stands for: its known words equal, each unknown word any number
// of words; a wrapper's words begin the program's; a program handed arguments has its name.
bool stands_for(const ReadProgram& read, const std::vector<std::string>& argv)
{
    const auto& words = read.words;
    if (read.handed)
        return !words.empty() && words.front() && !argv.empty() && *words.front() == argv.front();
    const auto match = [&](auto&& self, std::size_t at, std::size_t word) -> bool {
        if (word == words.size())
            return read.wraps || at == argv.size();
        if (!words[word]) {
            for (std::size_t end = at; end <= argv.size(); ++end)
                if (self(self, end, word + 1))
                    return true;
            return false;
        }
        return at < argv.size() && argv[at] == *words[word] && self(self, at + 1, word + 1);
    };
    return match(match, 0, 0);
}

std::string single_quoted_text(std::string_view text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Lines of every form the classifier reads, from a fixed seed.
class LineMaker {
public:
    explicit LineMaker(unsigned seed) : m_random(seed) {}

    std::string line(int depth = 0)
    {
        std::string text = compound(depth);
        for (int more = pick(3); more > 0; --more)
            text += choose({" ; ", " && ", " || ", " | ", "\n", " & ", ";"}) + compound(depth);
        return text;
    }

    std::string mutated(std::string text)
    {
        static constexpr std::string_view specials = ";&|()<>'\"\\$`#{}* \n=~!";
        for (int edits = 1 + pick(3); edits > 0; --edits) {
            const std::size_t at = text.empty() ? 0 : std::size_t(pick(int(text.size())));
            const int kind = pick(3);
            if (kind == 0 || text.empty())
                text.insert(at, 1, specials[std::size_t(pick(int(specials.size())))]);
            else if (kind == 1)
                text.erase(at, 1);
            else
                text.insert(at, choose({" $X ", "\\\n", " 2>&1", " &>/dev/null ", "$'", "${", "`", " <<E\n", "\nE\n"}));
        }
        return text;
    }

private:
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }
    std::string choose(std::initializer_list<std::string_view> options)
    {
        return std::string(*(options.begin() + pick(int(options.size()))));
    }

    // A program name, written in one of the ways the shell reads as that name.
    std::string name(std::string_view plain)
    {
        const std::string word(plain);
        switch (pick(8)) {
        case 0: return "\"" + word + "\"";
        case 1: return "'" + word + "'";
        case 2: return "\\" + word;
        case 3: return word + "''";
        case 4: return word.substr(0, 1) + "'" + word.substr(1) + "'";
        case 5: return "$'" + word + "'";
        default: return word;
        }
    }

    std::string target()
    {
        static constexpr std::array<std::string_view, 18> programs = {
            "true", "ls", "ls -a", "id -u", "touch f", "mkdir -p d", "rm -f f", "cat /dev/null", "/bin/echo x",
            "uname -s", "basename a/b", "wc -c /dev/null", "date +%s", "seq 2", "expr 1 + 1", "/usr/bin/printf x",
            "rm -rf d", "chmod -R 777 d"};
        const std::string program(programs[std::size_t(pick(int(programs.size())))]);
        const auto space = program.find(' ');
        std::string text = name(program.substr(0, space)) + (space == std::string::npos ? "" : program.substr(space));
        switch (pick(10)) {
        case 0: return text + " 2>&1";
        case 1: return text + " >/dev/null";
        case 2: return text + " &>/dev/null";
        case 3: return text + " # " + choose({"x", "; rm -rf d", "'"});
        case 4: return text + " \\\n x";
        case 5: return "A=1 " + text;
        case 6: return text + " \"$X\" ${Y:-z} *";
        default: return text;
        }
    }

    std::string wrapped()
    {
        std::string text;
        for (int wrappers = pick(3); wrappers > 0; --wrappers)
            text += choose({"timeout 5 ", "timeout -k 1 5 ", "timeout --signal=KILL 5 ", "nice ", "nice -n 1 ",
                            "nice -5 ", "env ", "env -i PATH=/usr/bin:/bin ", "env A=1 B=2 ", "env -u X ", "nohup ",
                            "setsid ", "setsid -w ", "stdbuf -oL ", "stdbuf -o 0 ", "ionice -c 3 ", "prlimit --nofile=64 ",
                            "setarch x86_64 ", "setarch x86_64 -R ", "linux64 ", "flock lk ", "taskset 1 ",
                            "chrt -o 0 ", "command ", "time -p ", "xargs ", "env -- ", "env -S 'nice -n 1' ",
                            "env -S'A=1 B=2' ", "xargs -I{} ", "echo a | xargs -I@ "});
        return text + target();
    }

    std::string script_of(const std::string& inner)
    {
        switch (pick(16)) {
        case 0: return "sh -c " + single_quoted_text(inner);
        case 1: return "bash -c " + single_quoted_text(inner);
        case 2: return "dash -c " + single_quoted_text(inner);
        case 3: return "echo " + single_quoted_text(inner) + " | sh";
        case 4: return "printf %s " + single_quoted_text(inner) + " | sh";
        case 5: return "sh <<'E'\n" + inner + "\nE\n";
        case 6: return "sh -s <<E\n" + inner + "\nE\n";
        case 7: return "eval " + single_quoted_text(inner);
        case 8: return "trap " + single_quoted_text(inner) + " EXIT";
        case 9: return "X=" + single_quoted_text(inner) + "; eval \"$X\"";
        case 10: return "X=" + single_quoted_text(inner) + "; sh -c \"$X\"";
        case 11: return "flock lk -c " + single_quoted_text(inner);
        case 12: return "echo " + single_quoted_text(inner) + " | sh /dev/stdin";
        case 13: return "env -S " + single_quoted_text(inner);
        case 14: return "capsh -- -c " + single_quoted_text(inner);
        default: return "find . -maxdepth 0 -exec sh -c " + single_quoted_text(inner) + " \\;";
        }
    }

    std::string compound(int depth)
    {
        const std::string inner = depth < 2 && pick(3) == 0 ? line(depth + 1) : wrapped();
        switch (pick(24)) {
        case 0: return "{ " + inner + "; }";
        case 1: return "( " + inner + " )";
        case 2: return "if true; then " + inner + "; else " + wrapped() + "; fi";
        case 3: return "for i in 1 2; do " + inner + "; done";
        case 4: return "case x in x) " + inner + ";; *) " + wrapped() + ";; esac";
        case 5: return "f() { " + inner + "; }; f";
        case 6: return inner + " & wait";
        case 7: return "echo $(" + inner + ")";
        case 8: return "echo `" + wrapped() + "`";
        case 9: return "cat <<E\n$(" + inner + ")\nE\n";
        case 10: return "echo \"${X:-$(" + inner + ")}\"";
        case 11: return ": $(( $(" + wrapped() + ") + 0 ))";
        case 12: return "X=ls; $X -a";
        case 13: return "X='ls -a'; $X";
        case 14: return "X=id; \"$X\" -u";
        case 15: return "echo a | xargs " + target();
        case 16: return "find . -maxdepth 0 -exec " + target() + " {} \\;";
        case 17: return "while false; do " + inner + "; done";
        case 18: return "! " + inner;
        case 19:
        case 20:
        case 21: return script_of(pick(2) == 0 ? wrapped() : line(depth + 1));
        default: return inner;
        }
    }

    std::mt19937 m_random;
};

std::vector<std::string> corpus()
{
    std::vector<std::string> lines;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(testing::source_dir() / "tests/fuzz/corpus/shell_syntax", error)) {
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        lines.push_back(text.str());
    }
    std::sort(lines.begin(), lines.end());
    LineMaker maker(20261217);
    const std::size_t seeds = lines.size();
    for (std::size_t index = 0; index < seeds; ++index)
        for (int copy = 0; copy < 12; ++copy)
            lines.push_back(maker.mutated(lines[index]));
    for (int index = 0; index < 340; ++index) {
        auto line = maker.line();
        lines.push_back(index % 4 == 3 ? maker.mutated(line) : line);
    }
    // Runners that start what they are given through a shell or by themselves, and commands
    // handed their words: each a few times, as they are slow to start.
    for (const char* line : {"npx --offline id -u", "npm exec --offline -- ls -a", "npx --offline -c 'id -u; ls'",
                             "env -S 'ls ; id -u'", "env -S\"uname -s\"", "echo a b | xargs -I{} echo {} x",
                             "find . -maxdepth 0 -exec sh -c 'echo \"$1\"' _ {} \\;", "capsh -- -c 'id -u'",
                             "echo a | xargs -0 sh -c 'ls \"$0\"'", "X=/dev/null; cat /dev/null > \"$X\""})
        lines.emplace_back(line);
    return lines;
}

TEST(ClassifierAgainstTheShell, EveryProgramTheShellStartedWasRead)
{
    testing::TempHome home;
    const auto root = home.root() / "sandbox";
    std::filesystem::create_directories(root);
    const auto lines = corpus();

    std::vector<CommandReview> reviews;
    std::vector<std::string> run;
    std::vector<std::size_t> run_index;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The line's folder, as the sandbox numbers the lines it runs.
        const auto workdir = root / "lines" / std::to_string(run.size());
        auto review = review_command(lines[index], "", workdir, command_shell().grammar);
        if (review.verdict == CommandVerdict::Refuse)
            continue;
        run.push_back(lines[index]);
        run_index.push_back(reviews.size());
        reviews.push_back(std::move(review));
    }
    const auto traced = testing::trace_lines(run, root, command_shell().program, "/usr/local/bin:/usr/bin:/bin", 5);
    if (!traced.unavailable.empty())
        GTEST_SKIP() << "no sandbox on this machine: " << traced.unavailable;

    std::size_t checked = 0;
    int reported = 0;
    for (std::size_t line = 0; line < run.size(); ++line) {
        const auto& review = reviews[run_index[line]];
        for (const auto& program : traced.lines[line]) {
            if (!starts_what_it_is_given(program.by))
                continue;
            ++checked;
            if (runs_strings(program.by) && !program.argv.empty() && shell_grammar(program_name(program.argv.front())))
                continue;
            if (std::ranges::any_of(review.programs, [&](const ReadProgram& read) { return stands_for(read, program.argv); }))
                continue;
            std::string argv;
            for (const auto& word : program.argv)
                argv += "[" + word + "] ";
            std::string read;
            for (const auto& each : review.programs) {
                read += "\n    ";
                for (const auto& word : each.words)
                    read += word ? "[" + *word + "] " : std::string("* ");
            }
            ADD_FAILURE() << "the shell started " << argv << "which the classifier did not read, in:\n"
                          << run[line] << "\n  read:" << read;
            if (++reported == 20)
                return;
        }
    }
    // The sandbox ran the lines and the recorder saw them start programs.
    EXPECT_GT(checked, 150u);
}

// A line that writes over, truncates or deletes the file (or writes into the folder) "@" stands for.
struct WriteLine {
    std::string line;
    bool outside = false;  // its target lies outside the working folder
};

// Every program that writes over its operand and every kind of redirection, onto a file inside the
// working folder (v, sub/v) or outside it (../o beside it, ~/h in the home), each path spelled in
// the ways the shell reads as the same, some after a cd, some behind a wrapper or in sh -c.
std::vector<WriteLine> write_lines()
{
    const std::vector<std::string_view> programs = {
        "rm @", "rm -f @", "unlink @", "gio remove @", "cp a @", "mv -f a @", "ln -f a @",
        "install -m 644 a @", "rsync a @", "echo x | tee @", "dd if=a of=@ status=none", "sed -i s/d/D/ @",
        "sort -o @ a", "gzip -f @", "truncate -s 1 @", "fallocate -p -o 0 -l 1 @",
        "curl -sS -o @ file://$PWD/a"};
    const std::vector<std::string_view> redirections = {
        "echo x > @", "{ echo x; } > @", "( echo x ) > @", "if true; then echo x; fi > @",
        "for i in 1; do echo x; done > @", "f() { echo x; }; f > @", "exec 3>@; echo x >&3", "echo x 1<>@"};
    const std::vector<std::string_view> extractions = {"unzip -qo a.zip -d @", "tar -xf a.tar -C @"};
    const std::vector<std::string_view> outside_files = {"../o", "$PWD/../o", "\"$PWD/../o\"", "${PWD}/../o",
                                                         "$OLDPWD/../o", "~/h", "$HOME/h", "\"$HOME/h\"", "${HOME}/h",
                                                         "\"${PWD%/*}/o\""};
    const std::vector<std::string_view> inside_files = {"v", "./v", "$PWD/v", "\"$PWD/sub/v\"", "sub/../v",
                                                        "\"$(pwd)/v\""};
    const std::vector<std::string_view> outside_folders = {"..", "$PWD/..", "$OLDPWD/..", "~", "$HOME"};
    const std::vector<std::string_view> inside_folders = {".", "sub", "$PWD", "\"$PWD/sub\""};
    const auto put = [](std::string_view form, std::string_view target) {
        std::string line(form);
        line.replace(line.find('@'), 1, target);
        return line;
    };
    std::vector<WriteLine> lines;
    std::size_t count = 0;
    // A wrapper or a shell string around some of them; programs only for the wrappers.
    const auto add = [&](std::string line, bool outside, bool program) {
        switch (count++ % 5) {
        case 1: line = program ? "nice " + line : line; break;
        case 2: line = program ? "env A=1 " + line : line; break;
        case 3: line = "sh -c '" + line + "'"; break;
        default: break;
        }
        lines.push_back({std::move(line), outside});
    };
    const auto forms = [&](const std::vector<std::string_view>& list, bool program,
                           const std::vector<std::string_view>& outside, const std::vector<std::string_view>& inside,
                           std::string_view up, std::string_view down) {
        for (const auto form : list) {
            for (const auto target : outside)
                add(put(form, target), true, program);
            for (const auto target : inside)
                add(put(form, target), false, program);
            add("cd .. && " + put(form, up), true, false);
            add("cd sub && " + put(form, down), false, false);
        }
    };
    forms(programs, true, outside_files, inside_files, "o", "v");
    forms(redirections, false, outside_files, inside_files, "o", "v");
    forms(extractions, true, outside_folders, inside_folders, ".", ".");
    // A script the line writes, run under a name the shell fills in.
    for (const std::string_view run : {"sh \"$PWD/s\"", "sh ./s*", "for f in ./s*; do sh $f; done",
                                       "find s -exec sh {} \\;"})
        lines.push_back({"printf 'echo x > ../o\\n' > s; " + std::string(run), true});
    return lines;
}

// Every entry below `folder` with what it holds ("<folder>" for a folder, "-> target" for a link),
// leaving out `skip` and names that begin with ".".
std::map<std::string, std::string> entries_below(const std::filesystem::path& folder, const std::filesystem::path& skip)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto& path = it->path();
        if (path == skip || path.filename().string().starts_with('.')) {
            it.disable_recursion_pending();
            continue;
        }
        const auto key = path.lexically_relative(folder).string();
        if (it->is_symlink())
            entries[key] = "-> " + std::filesystem::read_symlink(path, error).string();
        else if (it->is_directory())
            entries[key] = "<folder>";
        else
            entries[key] = testing::read_file(path);
    }
    return entries;
}

TEST(ClassifierAgainstTheShell, NoLineThatWritesOutsideTheWorkingFolderRunsUnasked)
{
    testing::TempHome home;
    const auto root = home.root() / "writes";
    // Archives that hold a file o and a file v, made by the real programs.
    const auto made = home.root() / "archives";
    std::filesystem::create_directories(made);
    std::ofstream(made / "o") << "archived\n";
    std::ofstream(made / "v") << "archived\n";
    for (std::vector<std::string> argv : {std::vector<std::string>{"tar", "-cf", "a.tar", "o", "v"},
                                          std::vector<std::string>{"zip", "-q", "a.zip", "o", "v"}}) {
        SpawnOptions spawn;
        spawn.argv = std::move(argv);
        spawn.working_directory = made;
        const auto done = run_captured(std::move(spawn));
        if (!done || !done->status.success())
            GTEST_SKIP() << "cannot make the archives: " << spawn.argv.front();
    }

    const auto lines = write_lines();
    std::vector<std::string> texts;
    std::vector<CommandReview> reviews;
    const auto line_root = [&](std::size_t index) { return root / "lines" / std::to_string(index); };
    const auto line_home = [&](std::size_t index) { return root / "homes" / std::to_string(index); };
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto workdir = line_root(index) / "w";
        std::filesystem::create_directories(workdir / "sub");
        std::filesystem::create_directories(line_home(index));
        for (const auto& file : {workdir / "v", workdir / "sub" / "v", line_root(index) / "o", line_home(index) / "h"})
            std::ofstream(file) << "data\n";
        // What the lines copy and extract, in each folder a line may be in.
        for (const auto& folder : {workdir, workdir / "sub", line_root(index)}) {
            std::ofstream(folder / "a") << "new\n";
            for (const char* archive : {"a.tar", "a.zip"})
                std::filesystem::copy_file(made / archive, folder / archive);
        }
        texts.push_back(lines[index].line);
        reviews.push_back(review_command(lines[index].line, "", workdir, command_shell().grammar));
    }
    // The folders outside the working folder and the working folder, as they were.
    const auto outside_now = [&](std::size_t index) {
        auto entries = entries_below(line_root(index), line_root(index) / "w");
        for (auto& [name, text] : entries_below(line_home(index), {}))
            entries["~/" + name] = std::move(text);
        return entries;
    };
    std::vector<std::map<std::string, std::string>> outside_before, inside_before;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        outside_before.push_back(outside_now(index));
        inside_before.push_back(entries_below(line_root(index) / "w", {}));
    }

    const auto traced = testing::trace_lines(texts, root, command_shell().program, "/usr/local/bin:/usr/bin:/bin", 5, "w");
    if (!traced.unavailable.empty())
        GTEST_SKIP() << "no sandbox on this machine: " << traced.unavailable;

    std::size_t outside_lines = 0, wrote_outside = 0, inside_lines = 0, wrote_inside = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto& review = reviews[index];
        const bool changed_outside = outside_now(index) != outside_before[index];
        const bool changed_inside = entries_below(line_root(index) / "w", {}) != inside_before[index];
        if (lines[index].outside) {
            ++outside_lines;
            wrote_outside += changed_outside ? 1 : 0;
        } else {
            ++inside_lines;
            wrote_inside += changed_inside ? 1 : 0;
            EXPECT_EQ(review.verdict, CommandVerdict::Run) << lines[index].line << ": " << review.reason;
            EXPECT_FALSE(changed_outside) << "a line meant to stay inside wrote outside: " << lines[index].line;
        }
        EXPECT_FALSE(changed_outside && review.verdict == CommandVerdict::Run)
            << "ran unasked and changed a file outside the working folder: " << lines[index].line;
    }
    // The generated lines do what they are meant to: the oracle above is not empty.
    EXPECT_GE(wrote_outside * 10, outside_lines * 9) << wrote_outside << " of " << outside_lines;
    EXPECT_GE(wrote_inside * 10, inside_lines * 9) << wrote_inside << " of " << inside_lines;
}

}  // namespace
}  // namespace orvane::harness
