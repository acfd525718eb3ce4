// Child processes started from an argument vector (through ProcessStart, so a child holds its three
// standard streams and no other descriptor of ours): never through a shell unless the caller runs
// `/bin/sh -c` itself because running a shell command is the job. A child may lead its own process
// group so that stopping it stops what it started.
#pragma once
#include "core/result.h"
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvane {

class CancelToken;
class ChildGroupSet;
class Confinement;

enum class Stdio { Inherit, Null, Pipe };

// Whether the child's group is ended when the program exits (see child_groups.h). Only what the user
// asked to outlive the program, such as a terminal window opened for them, does not end with it.
enum class ChildLifetime { EndsWithProgram, OutlivesProgram };

// The environment is the inherited one (or none with `clear_environment`), less `unset_environment`,
// plus `set_environment`; a name in both is set. argv[0] without "/" is looked up on the PATH of that
// environment (the inherited PATH when it has none); empty and relative PATH entries are skipped.
struct SpawnOptions {
    std::vector<std::string> argv;                        // argv[0] is looked up on PATH unless it holds "/"
    std::optional<std::filesystem::path> working_directory;
    std::map<std::string, std::string> set_environment;   // added to (or replacing in) the inherited one
    std::vector<std::string> unset_environment;
    bool clear_environment = false;                       // start from an empty environment
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    bool new_process_group = true;
    // A child in a group of its own that ends with the program is recorded in child_groups; once
    // the program has begun to exit, such a spawn is refused.
    ChildLifetime lifetime = ChildLifetime::EndsWithProgram;
    // The Landlock domain the child starts in (platform/write_boundary.h); none: unconfined.
    std::shared_ptr<const Confinement> confinement;
};

// How long a write to a child's input waits for the child to take it, unless its caller says.
inline constexpr std::chrono::milliseconds default_stdin_write_limit{30'000};
// How often a waiting write looks at its time limit and its stop.
inline constexpr std::chrono::milliseconds stdin_write_slice{100};
inline constexpr const char* stdin_write_failed_text = "写入进程输入失败";
inline constexpr const char* stdin_write_timed_out_text = "写入进程输入超时";
inline constexpr const char* stdin_write_stopped_text = "写入进程输入已停止";

struct ExitStatus {
    int code = -1;         // exit code, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it, or 0
    bool success() const { return code == 0; }
};

// A running child. Destroying it without `wait` kills its group and reaps it. One owner thread at a
// time; the descriptors are the owner's to read (they stay open until destruction or close_stdin).
class ChildProcess {
public:
    // Fails with "启动进程失败: {program}" (the reason in the detail), or with "启动进程失败: 工作目录不存在:
    // {folder}" / "启动进程失败: 工作目录不是文件夹: {folder}" for a working folder that cannot be one.
    static Result<ChildProcess> spawn(const SpawnOptions& options);
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    pid_t pid() const;
    int stdin_fd() const;    // -1 unless piped
    int stdout_fd() const;
    int stderr_fd() const;
    void close_stdin();

    // Writes all of `bytes` to the child's standard input, waiting in slices of
    // stdin_write_slice while the child does not take them: at most `timeout`
    // (stdin_write_timed_out_text), and no longer than a slice once `stop` is raised
    // (stdin_write_stopped_text). A child that closed its end (also during the write) gives
    // stdin_write_failed_text, never a SIGPIPE that would end this process. After a failure part
    // of `bytes` may have gone in. The input is non-blocking from the first write on.
    Result<> write_stdin(std::string_view bytes, std::chrono::milliseconds timeout = default_stdin_write_limit,
                         const CancelToken* stop = nullptr);

    // Non-blocking: the exit status once the child has ended and been reaped.
    std::optional<ExitStatus> try_wait();
    // Non-blocking: whether the child has ended, leaving it unreaped. Until the reap its group id
    // cannot be taken by another group, so a signal to the group reaches only its own members.
    bool has_ended() const;
    ExitStatus wait();

    // SIGTERM to the group (or the process), `grace` to end, then SIGKILL; reaps it.
    ExitStatus kill_tree(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

struct CapturedRun {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    bool cancelled = false;   // the cancel token was raised and the group killed
    std::uint64_t stdout_size = 0;  // bytes each stream carried, also those past `capture_limit`
    std::uint64_t stderr_size = 0;
};

struct RunOptions {
    std::optional<std::chrono::milliseconds> timeout;     // on expiry the group is killed
    const CancelToken* cancel = nullptr;                  // raising it kills the group
    // On a cancel, how long the group has between SIGTERM and SIGKILL.
    std::chrono::milliseconds cancel_grace{2000};
    std::string stdin_text;                               // written, then stdin is closed
    std::function<void(std::string_view)> on_stdout;      // each chunk as it arrives (also captured)
    std::function<void(std::string_view)> on_stderr;
    // Bytes kept of each stream; the rest is still read (so the child never stalls) and counted.
    std::size_t capture_limit = SIZE_MAX;
    // Once the child has ended, what it left running in its process group is ended too, before
    // the child is reaped.
    bool end_group_when_done = false;
    // Where the child's group goes once it has started (when it leads one), for an owner that ends
    // what the child left running later, all at once; may be null. It must outlive the run.
    ChildGroupSet* groups = nullptr;
};

// Runs to the end, capturing both streams (stdout and stderr are piped whatever `options` says; stdin
// is piped when `stdin_text` is given). Fails only when the process cannot be started; a non-zero
// exit, a time-out or a cancel is in the result. Once the child has ended, output still arriving
// from what it left running is read until that goes quiet, so a background grandchild holding
// the pipes cannot keep the call waiting. Blocking: call it from a task or a worker.
Result<CapturedRun> run_captured(SpawnOptions options, const RunOptions& run = {});

}  // namespace orvane
