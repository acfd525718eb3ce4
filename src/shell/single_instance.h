// One running instance per user: the first start listens on a Unix socket in the user's private
// runtime folder; a later start hands its arguments and working folder to it and ends. A socket
// that nobody listens on any more (the first instance crashed) is removed and taken over.
#pragma once
#include "core/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::shell {

struct SecondStart {
    std::vector<std::string> args;   // the program path first
    std::string working_directory;
};

class SingleInstanceGuard {
public:
    // The socket this user's instances meet at: private_temp_dir()/com.orvane.app.sock.
    static Result<std::filesystem::path> default_socket_path();
    // Where they meet when the private runtime folder cannot be used (another user took its name,
    // its mode is wrong): app_data_dir()/instance/com.orvane.app.sock, the folder made 0700 and
    // checked like the first.
    static Result<std::filesystem::path> fallback_socket_path();

    // Claims `socket_path`. A guard when this is the first instance; nothing when a running instance
    // took `self` (the caller then ends with 0); an error when neither works (the folder is missing
    // or others may enter it: it must be this user's, mode 0700; the path is too long), in which case
    // the caller may run unguarded.
    static Result<std::optional<SingleInstanceGuard>> claim(const std::filesystem::path& socket_path,
                                                            const SecondStart& self);

    SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&&) noexcept;
    ~SingleInstanceGuard();   // stops listening and removes the socket

    // Starts the listening thread. `on_second_start` runs on that thread, once per later start, in
    // the order they connect; starts that connected before this call wait in the backlog. Only
    // processes of the same user are heard.
    void listen(std::function<void(SecondStart)> on_second_start);

private:
    struct Impl;
    explicit SingleInstanceGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::shell
