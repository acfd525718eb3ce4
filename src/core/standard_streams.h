// The program's own writes to its standard output and error (the log's console copy, the address
// line, a few warnings). Their reader is whoever started the program: a terminal the user may have
// paused, `| tee log` or `| head`, a launcher that has since exited. None of them may hold or end a
// thread of the program: a write waits at most `standard_stream_wait` for a reader that does not
// read (and none at all while the stream stays stalled after such a wait), the rest of that text is
// dropped, and once the reader is gone nothing more is written there.
#pragma once
#include <chrono>
#include <string_view>

namespace orvane {

enum class StandardStream { Output = 1, Error = 2 };

inline constexpr std::chrono::milliseconds standard_stream_wait{100};

// Writes `text` whole, or as much as the reader takes within the bound. A pipe or terminal is
// written through a description of its own, non-blocking, so the one the program shares with its
// parent (a shell's terminal) keeps its flags; a socket is written with MSG_DONTWAIT; anything else
// (a file) as it is. Any thread; each stream's writes are serialised.
void write_standard_stream(StandardStream stream, std::string_view text);

// Whether `stream` is a terminal, for a writer that colours what it writes there.
bool standard_stream_is_terminal(StandardStream stream);

}  // namespace orvane
