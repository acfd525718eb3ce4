// The classifier against the shell itself. Lines from the fuzz corpus, their mutations, and
// generated lines of each form the classifier reads (quotes, joins, wrappers, shells fed scripts,
// variables, compound commands, bash's forms) run in the real shell, in a sandbox where nothing
// they do reaches the machine, with every program they start recorded. Each program that a shell
// or a wrapper started must be one the classifier read the line to start, with the same
// arguments, unless the classifier refused the line.
#include "harness/permissions/command_classifier.h"
#include "harness/permissions/command_wrappers.h"
#include "harness/plugins/shell_tool.h"
#include "support/source_dir.h"
#include "support/temp_home.h"
#include "support/traced_shell.h"

#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace orvane::harness
