/*
 * Works out from a program's name and arguments, without running anything, which paths it would
 * overwrite, append to, delete or unpack into. file_writes picks a branch by name, usually lets
 * split_arguments sort the words into options and operands, and records what it finds in a Writes
 * collector, whose list is handed over at the end. An entry pairs a path with the index of the
 * argument it came from, or with no index when no argument gives it, as with the current folder.
 * Indices count within `arguments`, so a branch that parses a slice or a rewritten copy of the
 * words has to map them back.
 */
#include "harness/permissions/command_writes.h"

#include <algorithm>

namespace orvane::harness {

namespace {

// The last name of a path as a copy into a folder takes it: "a/b/" gives "b".
std::string_view file_name(std::string_view path)
{
    // The size check keeps "/" itself, which would otherwise shrink to an empty path.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // These names give no new entry inside a target folder, so the result is empty and add_copies
    // skips it. The view returned points into `path` and is valid no longer than that text.
    return is_one_of(name, {"", ".", "..", "/"}) ? std::string_view() : name;
}

// Collects the writes of one command. A word index passed to add must be a position in the
// arguments given to the constructor, since add looks the path up there; add_path takes the path
// as text, for values that are a part of a word.
class Writes {
public:
    explicit Writes(Words arguments) : m_arguments(arguments) {}

    void add(std::size_t word, WriteKind kind) { m_writes.push_back({m_arguments[word], word, kind}); }
    // `from` counts operands, not words: sed passes 1 to step over its script.
    void add_operands(const Arguments& arguments, WriteKind kind, std::size_t from = 0)
    {
        for (std::size_t at = from; at < arguments.operand_words.size(); ++at)
            add(arguments.operand_words[at], kind);
    }
    // An option's value, unless it is "-" (the standard streams).
    void add_values(const Arguments& arguments, std::initializer_list<std::string_view> names, WriteKind kind)
    {
        // The path is the option's value while the index is that of its word, because the two
        // differ when the value is joined to the option, as in "--output=x".
        for (const auto& option : arguments.options)
            if (option.has_value && is_one_of(option.name, names) && option.value != "-")
                m_writes.push_back({option.value, option.word, kind});
    }
    // Stands for a write into the current folder, which no argument names, hence the missing
    // index.
    void add_here(WriteKind kind) { m_writes.push_back({".", std::nullopt, kind}); }
    // A path that is part of a word (`word`), or no word of the line.
    void add_path(std::string path, WriteKind kind, std::optional<std::size_t> word = std::nullopt)
    {
        m_writes.push_back({std::move(path), word, kind});
    }

    static bool is_device_target(std::string_view path)
    {
        return is_one_of(path, {"/dev/null", "/dev/zero", "/dev/full", "/dev/stdout", "/dev/stderr", "/dev/tty"});
    }

    // cp, mv, install, ln, scp and rsync: the target, and each copy's name in it when the target
    // is a folder (always, unless -T says it is not: the folder is not known here).
    void add_copies(const Arguments& arguments, bool file_target, bool removes_sources)
    {
        // These are indices into m_arguments, not the operands' text.
        const auto& words = arguments.operand_words;
        std::optional<std::size_t> target;
        std::size_t sources_end = words.size();
        for (const auto& option : arguments.options)
            if (option.has_value && (option.name == "-t" || option.name == "--target-directory"))
                target = option.word;
        // Without -t the last operand is the target, so it is taken off the sources; with -t all
        // operands are sources. Fewer than two operands and no -t record nothing.
        if (!target) {
            if (words.size() < 2)
                return;
            target = words.back();
            --sources_end;
        }
        const std::string& folder = m_arguments[*target];
        // Whether the target is a file or a folder is unknown, so both readings are recorded. "mv
        // a/b c" gives c overwritten, a/b deleted and c/b overwritten.
        add(*target, WriteKind::Overwrites);
        for (std::size_t at = 0; at < sources_end; ++at) {
            if (removes_sources)
                add(words[at], WriteKind::Deletes);
            // A source such as "." or ".." has no name to append, so the target's own entry has to
            // stand for that copy.
            const auto name = file_name(m_arguments[words[at]]);
            // A device such as /dev/null takes the copy itself: it is no folder.
            if (!file_target && !name.empty() && !is_device_target(folder))
                m_writes.push_back({folder + (folder.ends_with('/') ? "" : "/") + std::string(name), *target,
                                    WriteKind::Overwrites, true});
        }
    }

    // Moves the list out, so it must be the last call on the collector.
    std::vector<FileWrite> take() { return std::move(m_writes); }

private:
    Words m_arguments;
    std::vector<FileWrite> m_writes;
};

// A path with a host in front ("host:path", "user@host:path", "rsync://…") is another machine's.
bool is_remote(std::string_view path)
{
    // A slash before the first colon makes the path local: "./a:b" is a file here, while
    // "host:a/b" is on another machine.
    const auto colon = path.find(':');
    return path.starts_with("rsync://") ||
           (colon != std::string_view::npos && path.substr(0, colon).find('/') == std::string_view::npos);
}

bool has_any(const Arguments& arguments, std::initializer_list<std::string_view> names)
{
    return std::ranges::any_of(arguments.options, [&](const Option& option) { return is_one_of(option.name, names); });
}

// sed's -i: alone, with a suffix (-i.bak), or among letters before one that takes the rest of
// the word (-ni, -Ei.bak).
bool sed_in_place(Words arguments)
{
    return std::ranges::any_of(arguments, [](std::string_view arg) {
        // Long options are settled here, before the letter search below, which would otherwise
        // find the "i" in a word such as "--silent".
        if (arg.starts_with("--"))
            return arg.starts_with("--in-place");
        // The search stops at the first of e, f or l, since what follows is that option's value.
        // "-ni" is searched whole and matches; "-es/i/x/" is cut to "e", so the i inside the
        // script does not count. When none of the three occurs, the whole rest of the word is
        // searched.
        return arg.size() > 1 && arg[0] == '-' && arg.substr(1, arg.find_first_of("efl", 1)).contains('i');
    });
}

// tar's old form "tar xzf a.tar -C dir": the letters of the first word are options, and those
// that take a value take the next words in turn. Each word with the index of the argument it
// comes from, none for a letter made into an option.
struct TarWords {
    // The two vectors run in parallel: from[n] tells where words[n] came from, so each push to one
    // needs a push to the other.
    std::vector<std::string> words;
    std::vector<std::optional<std::size_t>> from;
};
// For "xzf a.tar -C dir" the words become -x, -z, -f, a.tar, -C, dir, and their origins none,
// none, none, 1, 2, 3. A first word that already starts with "-" leaves the words and their
// indices unchanged.
TarWords tar_words(Words arguments, std::string_view with_value)
{
    TarWords out;
    std::size_t next = 0;
    if (!arguments.empty() && !arguments.front().starts_with("-")) {
        next = 1;
        for (const char letter : arguments.front()) {
            out.words.push_back({'-', letter});
            out.from.push_back(std::nullopt);
            // Values are taken in the order of the letters: "cfb a.tar 20" gives a.tar to f and 20
            // to b. When the words run out, the letter stays without a value.
            if (with_value.contains(letter) && next < arguments.size()) {
                out.words.push_back(arguments[next]);
                out.from.push_back(next++);
            }
        }
    }
    for (; next < arguments.size(); ++next) {
        out.words.push_back(arguments[next]);
        out.from.push_back(next);
    }
    return out;
}

void tar_writes(Writes& writes, Words arguments)
{
    // The same letters serve tar_words and split_arguments, so that both agree on which words are
    // values.
    static constexpr std::string_view with_value = "bCfFgHIKLNTVX";
    const auto tar = tar_words(arguments, with_value);
    const auto parsed = split_arguments(tar.words, with_value,
                                        {"--directory", "--file", "--blocking-factor", "--info-script",
                                         "--new-volume-script", "--listed-incremental", "--format",
                                         "--use-compress-program", "--label", "--tape-length", "--newer",
                                         "--files-from", "--exclude-from", "--to-command", "--owner", "--group",
                                         "--mode", "--mtime", "--exclude", "--transform", "--xform"});
    // A value may be a part of its word ("-Cdir", "--file=x").
    const auto add_value = [&](const Option& option, WriteKind kind) {
        // option.word is a position in the rewritten words, not in the arguments. In "xzf a.tar -C
        // dir", dir sits at 5 but came from argument 3, so the index has to go through tar.from.
        writes.add_path(option.value, kind, tar.from[option.word]);
    };
    // Members sent to the standard output or to a command, or merely listed, are not unpacked into
    // a folder.
    if (has_any(parsed, {"-x", "--extract", "--get"}) &&
        !has_any(parsed, {"-O", "--to-stdout", "--to-command", "-t", "--list"})) {
        bool named = false;
        // Each -C is recorded, not just the last, because tar can change folder several times in
        // one command.
        for (const auto& option : parsed.options)
            if (option.has_value && (option.name == "-C" || option.name == "--directory")) {
                add_value(option, WriteKind::Into);
                named = true;
            }
        if (!named)
            writes.add_here(WriteKind::Into);
        // Members named by absolute paths, or with "..", land where they say.
        if (has_any(parsed, {"-P", "--absolute-names"}))
            writes.add_path("/", WriteKind::Into);
    }
    // Here the archive itself is what changes, whereas extraction just reads it. The value "-" is
    // the standard output and names no file.
    if (has_any(parsed, {"-c", "--create", "-r", "--append", "-u", "--update", "-A", "--catenate", "--concatenate",
                         "--delete"}))
        for (const auto& option : parsed.options)
            if (option.has_value && (option.name == "-f" || option.name == "--file") && option.value != "-")
                add_value(option, WriteKind::Overwrites);
}

// Scans the letters itself, because one listing or testing letter ends the reading at once. "-d
// out" records argument out, "-dout" records the rest of the word, and both count as naming the
// folder.
void unzip_writes(Writes& writes, Words arguments)
{
    bool named = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view word = arguments[at];
        // The archive and member names are passed over here, and so are words starting with two
        // dashes.
        if (word.size() < 2 || word[0] != '-' || word.starts_with("--"))
            continue;
        if (word[1] == 'Z')
            return;  // zipinfo
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            // Listing, testing, printing to the standard output and comments write no file.
            if (std::string_view("lptvcz").contains(word[letter]))
                return;
            if (word[letter] != 'd')
                continue;
            if (letter + 1 < word.size()) {
                writes.add_path(std::string(word.substr(letter + 1)), WriteKind::Into, at);
                named = true;
            } else if (at + 1 < arguments.size()) {
                // Stepping `at` forward consumes the folder, so that it is not scanned as an
                // option word next.
                writes.add(++at, WriteKind::Into);
                named = true;
            }
            // What follows d in the word is the folder's name. Without this stop, "-dclient" would
            // be read on as the letters c and l and taken for a listing.
            break;
        }
    }
    // A closing "-d" with no word after it names nothing, so the current folder is recorded then
    // too.
    if (!named)
        writes.add_here(WriteKind::Into);
}

}  // namespace

// Lists the options that take a value so that the value is not counted as an operand: in "rsync -e
// ssh a b" the operands are a and b. It stands outside the unnamed namespace, so code elsewhere
// can read rsync's arguments in the same way.
Arguments rsync_arguments(Words arguments)
{
    return split_arguments(
        arguments, "efTBM",
        {"--exclude", "--include", "--filter", "--rsh", "--rsync-path", "--temp-dir", "--compare-dest", "--copy-dest",
         "--link-dest", "--files-from", "--exclude-from", "--include-from", "--log-file", "--partial-dir",
         "--backup-dir", "--suffix", "--chmod", "--chown", "--timeout", "--port", "--password-file", "--bwlimit",
         "--max-size", "--min-size", "--max-delete", "--out-format", "--info", "--debug"});
}

// `arguments` excludes the program word, and `name` is compared exactly, so it must come without
// folders and in lower case. An empty result means either that no branch handles the name or that
// its branch recorded nothing.
std::vector<FileWrite> file_writes(std::string_view name, Words arguments)
{
    Writes writes(arguments);
    if (is_one_of(name, {"rm", "unlink"})) {
        writes.add_operands(split_arguments(arguments), WriteKind::Deletes);
    } else if (name == "gio") {
        const auto parsed = split_arguments(arguments);
        // Guards the front() calls below, which need at least one operand.
        if (parsed.operands.empty())
            return {};
        const auto sub = parsed.operands.front();
        const auto rest = split_arguments(arguments.subspan(parsed.operand_words.front() + 1));
        // `rest` was parsed from the slice after the subcommand, so its indices start again at 0.
        // In "gio move a b" the offset is 1, and positions 0 and 1 become arguments 1 and 2: a is
        // deleted, b overwritten.
        const std::size_t offset = parsed.operand_words.front() + 1;
        if (is_one_of(sub, {"remove", "rm"}) || sub == "save") {
            for (const auto word : rest.operand_words)
                writes.add(offset + word, sub == "save" ? WriteKind::Overwrites : WriteKind::Deletes);
        } else if (is_one_of(sub, {"copy", "move", "cp", "mv"}) && rest.operand_words.size() >= 2) {
            const bool moves = sub == "move" || sub == "mv";
            for (std::size_t at = 0; at + 1 < rest.operand_words.size(); ++at)
                if (moves)
                    writes.add(offset + rest.operand_words[at], WriteKind::Deletes);
            writes.add(offset + rest.operand_words.back(), WriteKind::Overwrites);
        }
    } else if (is_one_of(name, {"cp", "mv", "ln", "install"})) {
        // install has more letters that take a value: in "install -m 755 a b" the 755 must not be
        // counted as a source.
        const auto parsed = split_arguments(arguments, name == "install" ? "gmoSt" : "St",
                                            {"--target-directory", "--suffix", "--mode", "--owner", "--group",
                                             "--strip-program"});
        // install -d makes folders; ln writes over a file only when forced.
        if ((name == "install" && has_any(parsed, {"-d", "--directory"})) ||
            (name == "ln" && !has_any(parsed, {"-f", "--force"})))
            return {};
        writes.add_copies(parsed, has_any(parsed, {"-T", "--no-target-directory"}), name == "mv");
    } else if (name == "scp") {
        auto parsed = split_arguments(arguments, "cDFiJloPSX");
        // An upload writes on the other machine, so no local path is recorded. A download goes on:
        // "scp host:dir/a out" gives out and out/a.
        if (!parsed.operands.empty() && is_remote(parsed.operands.back()))
            return {};
        writes.add_copies(parsed, false, false);
    } else if (name == "rsync") {
        const auto parsed = rsync_arguments(arguments);
        if (parsed.operands.size() < 2 || is_remote(parsed.operands.back()))
            return {};
        writes.add_copies(parsed, false, has_any(parsed, {"--remove-source-files", "--remove-sent-files"}));
    } else if (is_one_of(name, {"tee", "sponge"})) {
        const auto parsed = split_arguments(arguments);
        // With -a the old content stays and text is added after it, which is a different kind of
        // write from replacing the file.
        writes.add_operands(parsed, has_any(parsed, {"-a", "--append"}) ? WriteKind::Appends : WriteKind::Overwrites);
    } else if (name == "dd") {
        // dd's arguments are key=value words, so split_arguments is not used. "of=out.img" loses
        // its first three characters and keeps the index of the whole word.
        for (std::size_t at = 0; at < arguments.size(); ++at)
            if (arguments[at].starts_with("of="))
                writes.add_path(arguments[at].substr(3), WriteKind::Overwrites, at);
    } else if (name == "sed") {
        if (!sed_in_place(arguments))
            return {};
        // Every operand after the script is rewritten.
        const auto parsed = split_arguments(arguments, "efl", {"--expression", "--file", "--line-length"});
        // Without -e or -f the first operand is the script: "sed -i s/a/b/ x y" records x and y.
        // With "-e s/a/b/" the script is an option's value, so counting starts at operand 0.
        const bool script_given = parsed.value("-e", "--expression") || parsed.value("-f", "--file");
        writes.add_operands(parsed, WriteKind::Overwrites, script_given ? 0 : 1);
    } else if (name == "sort") {
        const auto parsed = split_arguments(arguments, "kotST",
                                            {"--key", "--output", "--field-separator", "--buffer-size",
                                             "--temporary-directory", "--files0-from", "--compress-program",
                                             "--random-source", "--batch-size", "--parallel"});
        // The operands are files sort reads, so the output option alone gives a write.
        writes.add_values(parsed, {"-o", "--output"}, WriteKind::Overwrites);
    } else if (is_one_of(name, {"gzip", "gunzip", "pigz", "unpigz", "bzip2", "bunzip2", "pbzip2", "xz", "unxz", "lzma",
                                "unlzma", "lzip", "plzip", "compress", "uncompress", "zstd", "unzstd", "zstdmt", "lz4",
                                "unlz4"})) {
        // They replace each file by its (de)compressed form, unless the output goes to the
        // standard output or nothing is written; zstd and lz4 keep the file unless told not to.
        const auto parsed = split_arguments(arguments, name.starts_with("x") || name.contains("lzma") ? "FCTM" : "SoTDb",
                                            {"--suffix", "--format", "--check", "--threads", "--memlimit"});
        if (has_any(parsed, {"-c", "--stdout", "--to-stdout", "-t", "--test", "-l", "--list"}))
            return {};
        // Matching a part of the name covers the variants as well: unzstd, zstdmt and unlz4 keep
        // their input just as zstd and lz4 do.
        const bool keeps = name.contains("zstd") || name.contains("lz4");
        const bool removes = keeps ? has_any(parsed, {"--rm"}) : !has_any(parsed, {"-k", "--keep"});
        const bool forced = has_any(parsed, {"-f", "--force"});
        // "gzip a" records a as deleted. "gzip -k a" and "zstd a" record nothing, but adding -f to
        // either records a as overwritten, since an existing output may then be replaced.
        if (removes || forced)
            writes.add_operands(parsed, removes ? WriteKind::Deletes : WriteKind::Overwrites);
        // This stands apart from the check above, so a named output is recorded even when the
        // input is kept.
        writes.add_values(parsed, {"-o"}, WriteKind::Overwrites);
    } else if (name == "truncate") {
        // The value letters keep the size apart from the files: "truncate -s 0 log" has log as its
        // one operand.
        writes.add_operands(split_arguments(arguments, "sr", {"--size", "--reference"}), WriteKind::Overwrites);
    } else if (name == "fallocate") {
        // Punching, collapsing, zeroing or inserting a range changes what the file holds.
        const auto parsed = split_arguments(arguments, "ol", {"--offset", "--length"});
        // Plain allocation, as in "fallocate -l 1G f", leaves the existing bytes alone and records
        // nothing.
        if (has_any(parsed, {"-p", "--punch-hole", "-c", "--collapse-range", "-z", "--zero-range", "-i",
                             "--insert-range"}))
            writes.add_operands(parsed, WriteKind::Overwrites);
    } else if (name == "curl") {
        // Options that write nothing are listed too if they take a value; otherwise the value
        // could be read as an option or operand of its own.
        const auto parsed = split_arguments(
            arguments, "AbcCdDeEFHKmoPQrtTuUwxXyYz",
            {"--output", "--output-dir", "--dump-header", "--cookie-jar", "--trace", "--trace-ascii", "--stderr",
             "--etag-save", "--libcurl", "--data", "--data-raw", "--data-binary", "--data-urlencode", "--json",
             "--header", "--request", "--user", "--user-agent", "--referer", "--cookie", "--form", "--max-time",
             "--connect-timeout", "--proxy", "--url", "--write-out", "--config", "--range", "--upload-file", "--cert",
             "--cacert", "--key", "--retry", "--limit-rate", "--resolve", "--connect-to"});
        writes.add_values(parsed, {"-o", "--output", "-D", "--dump-header", "-c", "--cookie-jar", "--trace",
                                   "--trace-ascii", "--stderr", "--etag-save", "--libcurl"},
                          WriteKind::Overwrites);
        writes.add_values(parsed, {"--output-dir"}, WriteKind::Into);
        // The file's name comes from the URL or the server, not from an argument, so the folder is
        // recorded instead.
        if (has_any(parsed, {"-O", "--remote-name", "--remote-name-all", "-J", "--remote-header-name"}))
            writes.add_here(WriteKind::Into);
    } else if (name == "wget") {
        const auto parsed = split_arguments(arguments, "aABDeiIlOoPQRtTUwXY",
                                            {"--output-document", "--output-file", "--append-output",
                                             "--directory-prefix", "--execute", "--input-file", "--user-agent",
                                             "--tries", "--timeout", "--wait", "--header", "--post-data"});
        // Case matters here: -O names the downloaded document and -o the log, and both start the
        // file anew, while -a adds to an existing log.
        writes.add_values(parsed, {"-O", "--output-document", "-o", "--output-file"}, WriteKind::Overwrites);
        writes.add_values(parsed, {"-a", "--append-output"}, WriteKind::Appends);
    } else if (name == "unzip") {
        unzip_writes(writes, arguments);
    } else if (is_one_of(name, {"tar", "gtar", "bsdtar"})) {
        tar_writes(writes, arguments);
    } else if (name == "find") {
        // The bound guarantees that a word follows the test, and stepping onto it keeps the file
        // name from being examined as a test itself. For -fprintf the first word after it is the
        // file; the format that follows is not recorded.
        for (std::size_t at = 0; at + 1 < arguments.size(); ++at)
            if (is_one_of(arguments[at], {"-fprint", "-fprint0", "-fls", "-fprintf"}))
                writes.add(++at, WriteKind::Overwrites);
    }
    return writes.take();
}

}  // namespace orvane::harness
