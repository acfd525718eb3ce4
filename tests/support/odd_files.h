// What may stand where a program expects a file: a named pipe, a device, a folder, a socket, a
// link to any of them, or a sparse file far larger than any bound of the program. Each is made at a
// path for a test, its parent folders with it.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace orvane::testing {

enum class OddFile { Fifo, ZeroDevice, Folder, Socket, LinkToFifo, LinkToZeroDevice, LinkToFolder, LinkToSocket, Sparse };

inline constexpr std::array every_odd_file = {OddFile::Fifo,         OddFile::ZeroDevice,       OddFile::Folder,
                                              OddFile::Socket,       OddFile::LinkToFifo,       OddFile::LinkToZeroDevice,
                                              OddFile::LinkToFolder, OddFile::LinkToSocket,     OddFile::Sparse};

// 2 GiB and a byte: past every size bound of the program, and slow to read whole.
inline constexpr std::uintmax_t oversized_file_bytes = (2ull << 30) + 1;

// "fifo", "zero_device", …: a test-name fragment.
std::string_view odd_file_name(OddFile kind);

// Makes `kind` at `path` (the link's target beside it, as "{name}.target"). The device is a
// character device like /dev/zero where the test may make one (root), else a link to /dev/zero.
void make_odd_file(OddFile kind, const std::filesystem::path& path);

// Whether a link stands at the path's last component.
constexpr bool is_link(OddFile kind)
{
    return kind == OddFile::LinkToFifo || kind == OddFile::LinkToZeroDevice || kind == OddFile::LinkToFolder ||
           kind == OddFile::LinkToSocket;
}

// `call`'s answer, or none when it has not come within `deadline`: a call that waits on a pipe then
// fails its test instead of holding it. The waiting thread is left behind; the process's end ends it.
template <class Call>
auto answer_within(std::chrono::milliseconds deadline, Call call) -> std::optional<decltype(call())>
{
    using Answer = decltype(call());
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    std::thread([promise, call] { promise->set_value(call()); }).detach();
    if (answer.wait_for(deadline) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

}  // namespace orvane::testing
