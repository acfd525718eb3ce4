// Control groups from /proc/self/mountinfo and /proc/self/cgroup: the pids controller's hierarchy
// (cgroup v1, or v2 where this process's group may enable it for a child), a child group named
// "orvane-run-{pid}-{n}" with pids.max set. The child joins it from a shell line that writes "0"
// (itself) to cgroup.procs and then runs the program, so nothing it starts is outside the group.
#include "platform/process_limit.h"

#include "core/process/process_list.h"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view group_prefix = "orvane-run-";

bool write_text(const fs::path& file, std::string_view text)
{
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Hierarchy {
    fs::path own_group;  // this process's group in the pids hierarchy
    bool unified = false;
};

// Where this process sits in a hierarchy with the pids controller, if any.
std::optional<Hierarchy> pids_hierarchy()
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
            return Hierarchy{*v1_mount / path, false};
        if (v2_mount && controllers.empty() && line.starts_with("0::")) {
            const fs::path own = *v2_mount / path;
            if (read_text(own / "cgroup.controllers").find("pids") == std::string::npos)
                continue;
            if (read_text(own / "cgroup.subtree_control").find("pids") == std::string::npos &&
                !write_text(own / "cgroup.subtree_control", "+pids"))
                continue;  // a group holding processes cannot hand controllers to children
            return Hierarchy{own, true};
        }
    }
    return std::nullopt;
}

// Groups left behind by a program that could not clean up (it was killed): a group whose program no
// longer runs is removed, which only succeeds once it is empty. A live program's groups are its own:
// one may be empty for a moment, before its child joins.
void sweep_stale_groups(const fs::path& parent)
{
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(group_prefix))
            continue;
        const std::string_view rest = std::string_view(name).substr(group_prefix.size());
        pid_t owner = 0;
        const auto [end_of_number, parse_error] = std::from_chars(rest.data(), rest.data() + rest.size(), owner);
        if (parse_error != std::errc{} || owner <= 0 || end_of_number == rest.data() + rest.size() || *end_of_number != '-')
            continue;
        if (::kill(owner, 0) != 0 && errno == ESRCH)
            ::rmdir(entry->path().c_str());
    }
}

// The tasks (threads) of every process whose real user is this process's, read from /proc: what
// the kernel counts against RLIMIT_NPROC, which is per thread, not per process.
unsigned count_own_tasks()
{
    const uid_t me = ::getuid();
    unsigned count = 0;
    for (const pid_t process : list_process_ids().value_or(std::vector<pid_t>())) {
        std::ifstream status("/proc/" + std::to_string(process) + "/status");
        bool own = false;
        unsigned threads = 1;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:")) {
                std::istringstream ids(line.substr(4));
                uid_t real = 0;
                own = ids >> real && real == me;
                if (!own)
                    break;
            } else if (line.starts_with("Threads:")) {
                std::istringstream(line.substr(8)) >> threads;
                break;
            }
        }
        if (own)
            count += threads;
    }
    return count;
}

}  // namespace

struct ProcessLimit::Impl {
    LimitMeans means = LimitMeans::None;
    fs::path group;       // with ControlGroup
    unsigned nproc = 0;   // with UserProcessLimit
};

ProcessLimit::ProcessLimit(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ProcessLimit::ProcessLimit(ProcessLimit&&) noexcept = default;
ProcessLimit& ProcessLimit::operator=(ProcessLimit&&) noexcept = default;

ProcessLimit ProcessLimit::create(unsigned max_processes)
{
    auto impl = std::make_unique<Impl>();
    if (const auto hierarchy = pids_hierarchy()) {
        static std::atomic<unsigned> serial{0};
        sweep_stale_groups(hierarchy->own_group);
        const fs::path group = hierarchy->own_group /
                               (std::string(group_prefix) + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::error_code error;
        if (fs::create_directory(group, error) && write_text(group / "pids.max", std::to_string(max_processes))) {
            impl->means = LimitMeans::ControlGroup;
            impl->group = group;
            return ProcessLimit(std::move(impl));
        }
        ::rmdir(group.c_str());
    }
    // The user's limit counts every thread of the user's processes, so it is set to what runs now
    // plus the bound. A superuser is exempt from it: there nothing is limited.
    if (::geteuid() != 0) {
        impl->means = LimitMeans::UserProcessLimit;
        impl->nproc = count_own_tasks() + max_processes;
        rlimit current{};
        if (::getrlimit(RLIMIT_NPROC, &current) == 0 && current.rlim_cur != RLIM_INFINITY)
            impl->nproc = std::min<rlim_t>(impl->nproc, current.rlim_cur);
    }
    return ProcessLimit(std::move(impl));
}

ProcessLimit::~ProcessLimit()
{
    if (!m_impl || m_impl->means != LimitMeans::ControlGroup)
        return;
    // Killed members leave the group a moment after the signal; the group can go only once empty.
    for (int attempt = 0; attempt < 50; ++attempt) {
        end_members();
        if (::rmdir(m_impl->group.c_str()) == 0 || errno == ENOENT)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

LimitMeans ProcessLimit::means() const { return m_impl->means; }

std::vector<std::string> ProcessLimit::wrap(std::vector<std::string> argv) const
{
    std::vector<std::string> line;
    switch (m_impl->means) {
    case LimitMeans::ControlGroup:
        line = {"/bin/sh", "-c", "echo 0 >\"$0\" && exec \"$@\"", (m_impl->group / "cgroup.procs").string()};
        break;
    case LimitMeans::UserProcessLimit:
        line = {"prlimit", "--nproc=" + std::to_string(m_impl->nproc), "--"};
        break;
    case LimitMeans::None:
        return argv;
    }
    line.insert(line.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
    return line;
}

void ProcessLimit::end_members() const
{
    if (m_impl->means != LimitMeans::ControlGroup)
        return;
    std::istringstream members(read_text(m_impl->group / "cgroup.procs"));
    for (pid_t pid; members >> pid;)
        ::kill(pid, SIGKILL);
}

}  // namespace orvane::platform
