// Landlock through its three system calls. Debian's linux/landlock.h describes an older ABI than
// the kernels it runs on, so the structures and flags are defined here from the kernel's ABI and
// each is used only when the version the kernel reports has it.
#include "platform/write_boundary.h"

#include "core/process/confinement.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

// struct landlock_ruleset_attr grows with the ABI: handled_access_net from ABI 4, scoped from 6.
// The kernel is handed the size of the members its ABI knows.
struct RulesetAttributes {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

struct [[gnu::packed]] PathBeneath {
    std::uint64_t allowed_access = 0;
    std::int32_t parent_fd = -1;
};

constexpr unsigned create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

constexpr std::uint64_t fs_write_file = 1ULL << 1;
constexpr std::uint64_t fs_remove_dir = 1ULL << 4;
constexpr std::uint64_t fs_remove_file = 1ULL << 5;
constexpr std::uint64_t fs_make_char = 1ULL << 6;
constexpr std::uint64_t fs_make_dir = 1ULL << 7;
constexpr std::uint64_t fs_make_reg = 1ULL << 8;
constexpr std::uint64_t fs_make_sock = 1ULL << 9;
constexpr std::uint64_t fs_make_fifo = 1ULL << 10;
constexpr std::uint64_t fs_make_block = 1ULL << 11;
constexpr std::uint64_t fs_make_sym = 1ULL << 12;
constexpr std::uint64_t fs_refer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t fs_truncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;                // ABI 6

// A tree with more entries than this to split around a read-only path keeps the rest read-only.
constexpr std::size_t max_rules = 20000;

// What the boundary governs: every way of changing the file system. Reading and executing are not
// governed, so they stay allowed everywhere.
std::uint64_t governed_access(int abi)
{
    std::uint64_t access = fs_write_file | fs_remove_dir | fs_remove_file | fs_make_char | fs_make_dir | fs_make_reg |
                           fs_make_sock | fs_make_fifo | fs_make_block | fs_make_sym;
    if (abi >= 2)
        access |= fs_refer;
    if (abi >= 3)
        access |= fs_truncate;
    return access;
}

// The rights that apply to a file rather than to a folder's entries.
std::uint64_t file_access(int abi) { return governed_access(abi) & (fs_write_file | fs_truncate); }

int kernel_abi()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
    return version > 0 ? static_cast<int>(version) : 0;
}

bool inside(const fs::path& path, const fs::path& folder)
{
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

fs::path resolved(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? path.lexically_normal() : canonical;
}

class RuleSet {
public:
    RuleSet(int fd, int abi) : m_fd(fd), m_abi(abi) {}

    // Grants `access` beneath the file or folder at `path`, opened without following a last link.
    // A path that is not there grants nothing.
    int add(const fs::path& path, std::uint64_t access)
    {
        if (++m_count > max_rules)
            return 0;
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return 0;
        struct stat info{};
        int error = 0;
        if (::fstat(fd, &info) == 0 && !S_ISLNK(info.st_mode)) {
            PathBeneath rule;
            rule.allowed_access = S_ISDIR(info.st_mode) ? access : access & file_access(m_abi);
            rule.parent_fd = fd;
            if (rule.allowed_access &&
                ::syscall(SYS_landlock_add_rule, m_fd, rule_path_beneath, &rule, 0U) != 0)
                error = errno;
        }
        ::close(fd);
        return error;
    }

    // Makes the tree at `folder` writable except for the read-only paths within it. Landlock only
    // ever adds rights, and a right granted on a folder holds for everything beneath it, so a
    // folder that holds a read-only path gets no rule of its own: each of its entries gets one
    // instead (entries on the way to a read-only path split again, the read-only path itself and
    // links get none). Such a folder keeps its present entries writable, but no entry can be
    // added to it, removed from it or renamed in it: otherwise a new ~/.ssh/authorized_keys, or
    // the data folder renamed away and made afresh, would pass.
    int add_tree(const fs::path& folder, const std::vector<fs::path>& read_only)
    {
        bool holds = false;
        // Only what lies below the tree counts: a read-only folder that holds the whole tree is
        // the caller's to leave out.
        for (const auto& path : read_only) {
            if (inside(folder, path))
                return 0;  // read-only itself, or inside a read-only folder
            holds = holds || inside(path, folder);
        }
        if (!holds)
            return add(folder, governed_access(m_abi));
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            if (m_count > max_rules)
                break;
            const auto kind = entry->symlink_status(error).type();
            if (error || kind == fs::file_type::symlink)
                continue;
            const int failed = kind == fs::file_type::directory ? add_tree(entry->path(), read_only)
                                                                : add_file(entry->path(), read_only);
            if (failed)
                return failed;
        }
        return 0;
    }

private:
    int add_file(const fs::path& file, const std::vector<fs::path>& read_only)
    {
        for (const auto& path : read_only)
            if (inside(file, path))
                return 0;
        return add(file, file_access(m_abi));
    }

    int m_fd;
    int m_abi;
    std::size_t m_count = 0;
};

}  // namespace

int landlock_abi()
{
    static const int abi = kernel_abi();
    // A test takes the path of an older kernel, or of one without Landlock (0).
    if (const char* cap = std::getenv("ORVANE_TEST_LANDLOCK_ABI"); cap && *cap) {
        int value = 0;
        const std::string_view text(cap);
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() && value >= 0)
            return std::min(abi, value);
    }
    return abi;
}

bool boundary_scopes_signals() { return landlock_abi() >= 6; }

Result<std::shared_ptr<const Confinement>> build_write_boundary(const BoundaryPlan& plan)
{
    const int abi = landlock_abi();
    if (abi == 0)
        return std::shared_ptr<const Confinement>();
    RulesetAttributes attributes;
    attributes.handled_access_fs = governed_access(abi);
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4)
        size = 2 * sizeof(std::uint64_t);  // no network rule: the network stays as it is
    if (abi >= 6) {
        attributes.scoped = scope_abstract_unix_socket | scope_signal;
        size = sizeof(RulesetAttributes);
    }
    const long fd = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0U);
    if (fd < 0)
        return fail("无法建立命令的写入边界", fmt::format("landlock_create_ruleset: {}", std::strerror(errno)));
    auto confinement = std::make_shared<const Confinement>(static_cast<int>(fd));

    std::vector<fs::path> read_only;
    for (const auto& path : plan.read_only)
        read_only.push_back(resolved(path));
    RuleSet rules(static_cast<int>(fd), abi);
    for (const auto& writable : plan.writable) {
        const auto folder = resolved(writable);
        std::vector<fs::path> below;
        std::ranges::copy_if(read_only, std::back_inserter(below),
                             [&](const fs::path& path) { return inside(path, folder) && path != folder; });
        if (const int error = rules.add_tree(folder, below))
            return fail("无法建立命令的写入边界", fmt::format("landlock_add_rule {}: {}", folder.string(), std::strerror(error)));
    }
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty"})
        (void)rules.add(device, file_access(abi));
    (void)rules.add("/dev/pts", file_access(abi));
    return confinement;
}

}  // namespace orvane::platform
