// The recorded trees behind one mutex, and the control groups they live in. A tree's control group
// is "orvane-tree-{pid}-{n}" beside this process in a hierarchy it may write: cgroup v1's pids
// hierarchy, where a single thread can be moved, so the starting thread enters the tree's group for
// the moment of the start and the child is born inside it; else cgroup v2, where the child is
// moved in right after its start (what it starts in that first moment is still found by parent).
// A group id stays reserved by the kernel while any member lives, so signalling a recorded group
// never reaches an unrelated process while members remain; an emptied group is dropped the next
// time the set is looked at. A group that emptied unseen may have its id taken again by a group of
// another session (a shell's job, a service): exit signals only the groups of this program's own
// session and those its children lead (every child in a group of its own leads a session of its
// own, without a terminal), and a root's id only while the process is the one that was started
// (its start time).
#include "core/process/child_groups.h"

#include "core/process/process_list.h"
#include "core/process/process_start.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::child_groups {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view place_prefix = "orvane-tree-";

struct Tree {
    pid_t root = 0;
    std::uint64_t root_start = 0;  // the root's start time; 0 when not known (found by group only)
    fs::path place;                // its control group, empty without one
};

struct Registry {
    std::mutex mutex;
    std::vector<Tree> trees;
    bool closed = false;
};

Registry& registry()
{
    static Registry* instance = new Registry;  // never destroyed: children may be reaped during exit
    return *instance;
}

// --- /proc -------------------------------------------------------------------------------------

struct ProcessRow {
    pid_t pid = 0;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    std::uint64_t start = 0;
};

// "pid (comm) state ppid pgrp session tty tpgid flags ... starttime(22)": the command may hold
// blanks and parentheses.
std::optional<ProcessRow> read_row(pid_t pid)
{
    const auto line = read_process_file(pid, "stat");
    if (!line)
        return std::nullopt;
    const auto close = line->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line->substr(close + 1));
    ProcessRow row;
    row.pid = pid;
    if (!(rest >> row.state >> row.parent >> row.group >> row.session))
        return std::nullopt;
    std::string skipped;
    for (int field = 7; field < 22; ++field)
        rest >> skipped;
    rest >> row.start;
    return row;
}

bool ended(const ProcessRow& row) { return row.state == 'Z' || row.state == 'X'; }

std::vector<ProcessRow> process_table()
{
    std::vector<ProcessRow> rows;
    for (const pid_t pid : list_process_ids().value_or(std::vector<pid_t>()))
        if (auto row = read_row(pid))
            rows.push_back(*row);
    return rows;
}

std::uint64_t start_time(pid_t pid)
{
    const auto row = read_row(pid);
    return row ? row->start : 0;
}

std::vector<pid_t> read_pids(const fs::path& file)
{
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// --- control groups ----------------------------------------------------------------------------

struct Hierarchy {
    fs::path own_group;     // this process's group in it
    bool per_thread = false;  // cgroup v1: a thread can be moved alone
};

std::optional<Hierarchy> find_hierarchy()
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::optional<fs::path> v1_mount, v2_mount;
    for (std::string line; std::getline(mounts, line);) {
        // "... mount-point options - type source super-options"
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field;
        fields >> id >> parent >> device >> root >> point >> options;
        while (fields >> field && field != "-") {
        }
        std::string type, source, super_options;
        fields >> type >> source >> super_options;
        if (root != "/")
            continue;
        if (type == "cgroup" && ("," + super_options + ",").find(",pids,") != std::string::npos)
            v1_mount = point;
        else if (type == "cgroup2" && !v2_mount)
            v2_mount = point;
    }
    std::optional<Hierarchy> unified;
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // "id:controllers:path"
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const fs::path path = fs::path(line.substr(second + 1)).relative_path();
        if (v1_mount && ("," + controllers + ",").find(",pids,") != std::string::npos)
            return Hierarchy{*v1_mount / path, true};
        if (v2_mount && controllers.empty() && line.starts_with("0::"))
            unified = Hierarchy{*v2_mount / path, false};
    }
    return unified;
}

// Groups a program that could not clean up left behind (it was killed): one whose program no
// longer runs is removed, which succeeds only once it is empty.
void sweep_stale_places(const fs::path& parent)
{
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(place_prefix))
            continue;
        const std::string_view rest = std::string_view(name).substr(place_prefix.size());
        pid_t owner = 0;
        const auto [end_of_number, parse_error] = std::from_chars(rest.data(), rest.data() + rest.size(), owner);
        if (parse_error != std::errc{} || owner <= 0 || owner == ::getpid())
            continue;
        if (::kill(owner, 0) != 0 && errno == ESRCH)
            ::rmdir(entry->path().c_str());
    }
}

const std::optional<Hierarchy>& hierarchy()
{
    static const std::optional<Hierarchy> found = [] {
        auto found = find_hierarchy();
        if (found)
            sweep_stale_places(found->own_group);
        return found;
    }();
    return found;
}

// A new control group for one tree, or nothing where none can be made.
fs::path make_place()
{
    static std::atomic<unsigned> serial{0};
    const auto& where = hierarchy();
    if (!where)
        return {};
    fs::path place = where->own_group /
                     (std::string(place_prefix) + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    if (::mkdir(place.c_str(), 0755) != 0)
        return {};
    return place;
}

bool write_number(const fs::path& file, long number)
{
    std::ofstream out(file);
    out << number;
    out.flush();
    return static_cast<bool>(out);
}

// Runs `start` so that what it starts is born inside `place` (cgroup v1) or is moved there at once.
Result<pid_t> start_inside(const fs::path& place, const std::function<Result<pid_t>()>& start)
{
    if (place.empty())
        return start();
    const auto& where = *hierarchy();
    if (!where.per_thread) {
        auto started = start();
        if (started)
            (void)write_number(place / "cgroup.procs", *started);
        return started;
    }
    const long thread = ::syscall(SYS_gettid);
    const bool moved = write_number(place / "tasks", thread);
    auto started = start();
    if (moved)
        (void)write_number(where.own_group / "tasks", thread);
    return started;
}

bool place_has_members(const fs::path& place)
{
    return !place.empty() && !read_pids(place / "cgroup.procs").empty();
}

void remove_place(const fs::path& place)
{
    if (!place.empty())
        ::rmdir(place.c_str());
}

bool group_has_members(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

bool has_members(const Tree& tree) { return group_has_members(tree.root) || place_has_members(tree.place); }

// Drops the recorded trees that have emptied. The caller holds the mutex.
void prune(Registry& state)
{
    std::erase_if(state.trees, [](const Tree& tree) {
        if (has_members(tree))
            return false;
        remove_place(tree.place);
        return true;
    });
}

// --- members -----------------------------------------------------------------------------------

// The running members of `trees`, with `table` read just now: their control groups' members,
// their roots while they are the processes that were started, the groups they lead in this
// session or their own, and everything these started, found by parent. `signal_groups` gets the trees whose
// group still has a running member here.
std::set<pid_t> members(const std::vector<Tree>& trees, const std::vector<ProcessRow>& table,
                        std::vector<pid_t>* signal_groups = nullptr)
{
    const pid_t own_session = ::getsid(0);
    const pid_t self = ::getpid();
    std::map<pid_t, const ProcessRow*> by_pid;
    std::multimap<pid_t, pid_t> children;
    for (const auto& row : table) {
        by_pid.emplace(row.pid, &row);
        children.emplace(row.parent, row.pid);
    }
    std::set<pid_t> found;
    std::vector<pid_t> pending;
    const auto take = [&](pid_t pid) {
        const auto row = by_pid.find(pid);
        if (pid == self || row == by_pid.end() || ended(*row->second) || !found.insert(pid).second)
            return;
        pending.push_back(pid);
    };
    for (const auto& tree : trees) {
        if (tree.root_start != 0)
            if (const auto row = by_pid.find(tree.root); row != by_pid.end() && row->second->start == tree.root_start)
                take(tree.root);
        if (!tree.place.empty())
            for (const pid_t pid : read_pids(tree.place / "cgroup.procs"))
                take(pid);
        // A child in a group of its own leads a session of its own (its group's id): the group is the
        // tree's while its root is the process that was started, or is gone (the id then stays the
        // session's while members live); a tree known by its group alone keeps to this session.
        const auto root = by_pid.find(tree.root);
        const bool own_led = tree.root_start != 0 && (root == by_pid.end() || root->second->start == tree.root_start);
        bool group_runs = false;
        for (const auto& row : table)
            if (row.group == tree.root && (row.session == own_session || (row.session == tree.root && own_led)) &&
                !ended(row)) {
                group_runs = true;
                take(row.pid);
            }
        if (group_runs && signal_groups)
            signal_groups->push_back(tree.root);
    }
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child)
            take(child->second);
    }
    return found;
}

std::set<pid_t> members_now(const std::vector<Tree>& trees, std::vector<pid_t>* signal_groups = nullptr)
{
    return members(trees, process_table(), signal_groups);
}

// One signal to each group, and to each member outside them: a shell whose trap runs on SIGTERM
// would run it again for a second one.
void send(const std::set<pid_t>& pids, const std::vector<pid_t>& groups, int number)
{
    for (const pid_t group : groups)
        ::kill(-group, number);
    for (const pid_t pid : pids)
        if (std::find(groups.begin(), groups.end(), ::getpgid(pid)) == groups.end())
            ::kill(pid, number);
}

// SIGTERM to every member of `trees`, `grace` for them to end, SIGKILL to the rest.
void end_running(const std::vector<Tree>& trees, std::chrono::milliseconds grace)
{
    if (trees.empty())
        return;
    std::vector<pid_t> groups;
    auto running = members_now(trees, &groups);
    send(running, groups, SIGTERM);
    // An unreaped root is a zombie and no longer counts; only members that still run keep a tree
    // here, so a tree whose owner has not reaped its root yet does not hold exit up.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    auto step = std::chrono::milliseconds(1);
    // Meanwhile only those signalled are looked at, which costs a stat each rather than a look at
    // every process; a last full look finds what they started meanwhile too.
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(50));
        reap_adopted();
        std::erase_if(running, [](pid_t pid) {
            const auto row = read_row(pid);
            return !row || ended(*row);
        });
    }
    groups.clear();
    running = members_now(trees, &groups);
    send(running, groups, SIGKILL);
    reap_adopted();
}

std::vector<Tree> recorded(Registry& state, const std::vector<pid_t>& roots)
{
    std::vector<Tree> trees;
    for (const auto& tree : state.trees)
        if (std::find(roots.begin(), roots.end(), tree.root) != roots.end())
            trees.push_back(tree);
    return trees;
}

}  // namespace

bool has_tree_places()
{
    static const bool usable = [] {
        const fs::path place = make_place();
        remove_place(place);
        return !place.empty();
    }();
    return usable;
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

Result<std::optional<pid_t>> start_tree(ProcessStart& start, const char* program, char* const argv[],
                                        char* const envp[], bool search_path)
{
    if (closing())
        return std::optional<pid_t>();
    const fs::path place = make_place();
    auto started = start_inside(place, [&] { return start.start(program, argv, envp, search_path); });
    if (!started) {
        remove_place(place);
        return std::unexpected(started.error());
    }
    const Tree tree{*started, start_time(*started), place};
    auto& state = registry();
    {
        std::lock_guard lock(state.mutex);
        if (!state.closed) {
            // Trees whose root was reaped but whose members lived on are looked at again here, so
            // the set stays as small as what is really running.
            if (state.trees.size() >= 64)
                prune(state);
            state.trees.push_back(tree);
            return std::optional<pid_t>(*started);
        }
    }
    // Exit began while the child started: it ends at once, with whatever it started meanwhile.
    send(members_now({tree}), {tree.root}, SIGKILL);
    while (::waitpid(tree.root, nullptr, 0) < 0 && errno == EINTR) {
    }
    reap_adopted();
    remove_place(place);
    return std::optional<pid_t>();
}

bool enter(pid_t group)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    if (state.closed)
        return false;
    if (state.trees.size() >= 64)
        prune(state);
    state.trees.push_back(Tree{group, 0, {}});
    return true;
}

void leave(pid_t group)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    const auto found = std::find_if(state.trees.begin(), state.trees.end(), [&](const Tree& tree) { return tree.root == group; });
    if (found == state.trees.end() || has_members(*found))
        return;
    remove_place(found->place);
    state.trees.erase(found);
}

bool closing()
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    return state.closed;
}

void close()
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    state.closed = true;
}

bool end_groups(std::vector<pid_t> roots, std::chrono::milliseconds grace)
{
    auto& state = registry();
    std::vector<Tree> trees;
    {
        std::lock_guard lock(state.mutex);
        trees = recorded(state, roots);
    }
    end_running(trees, grace);
    std::lock_guard lock(state.mutex);
    prune(state);
    return !trees.empty();
}

void signal_tree(pid_t root, int signal)
{
    auto& state = registry();
    std::vector<Tree> trees;
    {
        std::lock_guard lock(state.mutex);
        trees = recorded(state, {root});
    }
    if (!trees.empty())
        send(members_now(trees), {root}, signal);
}

void end_all(std::chrono::milliseconds grace)
{
    auto& state = registry();
    std::vector<Tree> trees;
    {
        std::lock_guard lock(state.mutex);
        state.closed = true;
        prune(state);
        trees = state.trees;
    }
    end_running(trees, grace);
    std::lock_guard lock(state.mutex);
    prune(state);
}

void reap_adopted()
{
    // The children of each of this process's threads; where the kernel lists none, every process
    // whose parent this process is.
    std::vector<pid_t> children;
    std::error_code error;
    bool listed = false;
    for (fs::directory_iterator task("/proc/self/task", error), end; !error && task != end; task.increment(error)) {
        std::ifstream file(task->path() / "children");
        if (!file)
            continue;
        listed = true;
        for (pid_t pid; file >> pid;)
            children.push_back(pid);
    }
    if (!listed)
        for (const auto& row : process_table())
            if (row.parent == ::getpid())
                children.push_back(row.pid);
    for (const pid_t child : children)
        if (const auto row = read_row(child); row && ended(*row))
            reap_if_adopted(child);
}

}  // namespace orvane::child_groups
