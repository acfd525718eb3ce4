// Replaces a file's content through its open descriptor, so the file keeps what a rename would
// lose (its inode, hard links, owner and extended attributes), without losing the old content to
// a full disk: the room for the new content is reserved before the first byte is overwritten.
#pragma once
#include <string_view>

namespace orvane {

// Writes all of `bytes` at the descriptor's position, retrying short writes and interrupted calls.
// Returns 0 or the errno of the failed write (EIO for a write that took nothing). For blocking
// descriptors: EAGAIN is a failure here; a pipe whose reader has gone answers EPIPE in the
// program, which ignores SIGPIPE. Any thread.
int write_all(int fd, std::string_view bytes);

// Writes `bytes` over the content of the open file `fd` (opened for writing, not for appending)
// and cuts it to their length. Returns 0 or the errno of the failed step. Where the file system
// cannot reserve room, or `fd` is not a regular file, the bytes are written as they come; where it
// can and there is no room (ENOSPC, EDQUOT), the file is left as it was. Any thread.
int replace_file_content(int fd, std::string_view bytes);

}  // namespace orvane
