// One running program per profile: the rule is a lock in the data folder itself (ProfileLock),
// which the kernel lets go however the program ends; the first start also listens on a Unix socket
// in the user's private runtime folder, the way a later start hands its arguments and working
// folder to it and ends. A socket that nobody listens on any more (the first instance crashed) is
// removed and taken over; one that takes the call but does not answer belongs to an instance that
// is alive but stuck, and a later start then must not run beside it.
#pragma once
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::shell {

struct SecondStart {
    std::vector<std::string> args;   // the program path first
    std::string working_directory;
    // Asks for the address that opens the running instance's pages in a browser (it carries the
    // token, so it is handed only to a process of the same user, and only when asked for).
    bool wants_address = false;
};

// What a running instance tells a later start about itself.
struct InstanceAnswer {
    // Unknown: an instance that answers without saying how it shows its pages (to a start that did
    // not ask, or of an earlier release).
    enum class Mode { Unknown, Window, Browser };
    Mode mode = Mode::Unknown;
    std::string address;   // Browser, when asked: "http://127.0.0.1:PORT/?token=…"
};

struct Claim;

// The flock on "instance.lock" in the data folder, taken before the database opens and held until
// the process ends (its descriptor is close-on-exec, so a restart takes it anew and no child holds
// it). The file names the holder's process id, followed by " exiting" once its exit has begun.
class ProfileLock {
public:
    enum class State {
        Held,         // this process holds it
        Busy,         // another process does
        Unavailable,  // the file cannot be opened or locked there (`problem` says why)
    };
    // Never waits.
    static ProfileLock take(const std::filesystem::path& data_folder);
    ProfileLock(ProfileLock&&) noexcept;
    ProfileLock& operator=(ProfileLock&&) noexcept;
    ~ProfileLock();  // lets go

    State state() const { return m_state; }
    // Busy: takes it when its holder has let go since; true once held.
    bool try_again();
    // Busy: the holder's process id as the file names it, else 0.
    pid_t holder() const;
    // Held: says in the file that this program has begun to exit, so a start that finds its
    // socket gone waits for it to let go rather than take it for another session's.
    void mark_exiting();
    // Busy: whether the holder has said so.
    bool holder_exiting() const;
    const std::string& problem() const { return m_problem; }

private:
    ProfileLock() = default;
    int m_fd = -1;
    State m_state = State::Unavailable;
    std::string m_problem;
};

class SingleInstanceGuard {
public:
    // The socket this user's instances meet at: private_temp_dir()/com.orvane.app.sock.
    static Result<std::filesystem::path> default_socket_path();
    // Where they meet when the private runtime folder cannot be used (another user took its name,
    // its mode is wrong): app_data_dir()/instance/com.orvane.app.sock, the folder made 0700 and
    // checked like the first.
    static Result<std::filesystem::path> fallback_socket_path();

    // Claims `socket_path`, waiting at most `answer_within` for a running instance to take `self`.
    // An error when this can be decided neither way (the folder is missing or others may enter it:
    // it must be this user's, mode 0700; the path is too long), in which case the caller may run
    // unguarded; never an error for an instance that does not answer (NotAnswering).
    static Result<Claim> claim(const std::filesystem::path& socket_path, const SecondStart& self,
                               std::chrono::milliseconds answer_within = std::chrono::seconds(5));
    // Hands `self` to an instance listening at `socket_path` and takes nothing over: HandedOver,
    // NotAnswering, or NobodyListens (no socket there, none listening, or one that closed the call
    // without an answer: an instance that has begun to exit).
    static Result<Claim> offer(const std::filesystem::path& socket_path, const SecondStart& self,
                               std::chrono::milliseconds answer_within = std::chrono::seconds(5));

    SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&&) noexcept;
    ~SingleInstanceGuard();   // stops listening and removes the socket

    // Starts the listening thread, which answers each later start (with `self` to one that asks for
    // the address) and then runs `on_second_start` on that thread, once per start, in the order
    // their messages arrive. Callers are served side by side, each within a short bound of its own,
    // so one that sends slowly or never holds up no other. Starts that connected before this call
    // wait in the backlog. Only processes of the same user are heard.
    void listen(InstanceAnswer self, std::function<void(SecondStart)> on_second_start);

private:
    struct Impl;
    explicit SingleInstanceGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The outcome of a claim.
//   First: this start is the instance (`guard` is set).
//   HandedOver: a running instance took the start (`answer` is what it said).
//   NotAnswering: an instance holds the socket but did not answer in time (stopped, stuck); `pid` is
//   its process when the system names it, else 0.
//   NobodyListens: (offer only) no instance took the call.
struct Claim {
    enum class Kind { First, HandedOver, NotAnswering, NobodyListens };
    Kind kind = Kind::First;
    std::optional<SingleInstanceGuard> guard;
    InstanceAnswer answer;
    pid_t pid = 0;
};

}  // namespace orvane::shell
