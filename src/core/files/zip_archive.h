// Reading and writing ZIP archives (stored, deflate, bzip2, lzma, xz and zstd entries), bounded by
// entry count and sizes. Entry names come back as stored: cleaning them and deciding what to accept
// is each caller's policy.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum class ZipEntryKind { File, Directory, Symlink };

struct ZipEntry {
    std::string name;  // as stored in the archive (a directory may end in '/')
    ZipEntryKind kind = ZipEntryKind::File;
    unsigned mode = 0644;  // permission bits only (07777)
    std::string bytes;     // a file's content; a symlink's target; empty for a directory
};

struct ZipLimits {
    std::size_t max_entries = 10'000;
    std::uint64_t max_entry_bytes = 64ull << 20;   // one entry, unpacked
    std::uint64_t max_total_bytes = 256ull << 20;  // all entries together, unpacked
};

// The files whose content a reader wants; the others are listed with empty bytes, never unpacked
// nor counted against the sizes. Unset: every file.
using ZipEntryFilter = std::function<bool(std::string_view name)>;

// A name stored without the UTF-8 flag, or a file name on disk, as UTF-8: its bytes when they are
// UTF-8 (Info-ZIP, macOS, Linux), else decoded as CP936 (Explorer on Chinese Windows), else as
// CP437 (the ZIP default), which decodes any byte. Any thread.
std::string legacy_name_text(std::string_view bytes);

// An archive read entry by entry, so a reader can stop early or unpack one entry and pass over the
// rest, and a file's content can be streamed instead of held whole. Names without the UTF-8 flag
// that are not UTF-8 are decoded as CP936 (Chinese Windows), else as CP437 (the ZIP default).
// Sizes are counted against `limits` as content is read, so an entry lying about its size cannot
// exceed them; a skipped entry's content is neither unpacked nor counted. One owner thread.
class ZipReader {
public:
    // The archive in the regular file `fd` is open on, read from its start with pread (the
    // descriptor's own position is left alone, so several readers may share it); the caller keeps
    // it open while the reader lives. Fails as read_zip_file does.
    static Result<ZipReader> open_descriptor(int fd, const ZipLimits& limits = {});
    // The archive held in `bytes`, which must outlive the reader.
    static Result<ZipReader> open_bytes(std::string_view bytes, const ZipLimits& limits = {});

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // The next entry in stored order with empty `bytes` for a file (a symlink's target is there);
    // none past the last. What was left unread of the entry before is passed over. Fails with
    // "无法读取压缩包: {reason}" or "压缩包内文件过多".
    Result<std::optional<ZipEntry>> next();
    // Up to `buffer.size()` more bytes of the current file entry's content; 0 at its end. Fails with
    // "无法读取压缩包: {reason}" (damaged data, a bad checksum) or "压缩包过大".
    Result<std::size_t> read(std::span<char> buffer);
    // The rest of the current file entry's content, appended to `out`.
    Result<> read_rest(std::string& out);
    // The position of the entry next() answered last, counting from 0.
    std::size_t index() const;

private:
    struct Impl;
    explicit ZipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Every entry of the archive in stored order. Fails with "无法读取压缩包: {reason}" on a damaged or
// unsupported archive, the reason in Chinese ("不是 ZIP 文件", "文件不完整（被截断）", "校验和错误，
// 文件已损坏", …) and libarchive's own words in the detail, and with "压缩包过大" / "压缩包内文件过多"
// when a limit is passed (checked while unpacking, so an entry lying about its size cannot exceed
// it). Any thread.
Result<std::vector<ZipEntry>> read_zip_file(const std::filesystem::path& file, const ZipLimits& limits = {},
                                            const ZipEntryFilter& wanted = {});
// The same from an open descriptor (read from its position; the caller keeps and closes it).
Result<std::vector<ZipEntry>> read_zip_descriptor(int fd, const ZipLimits& limits = {},
                                                  const ZipEntryFilter& wanted = {});
Result<std::vector<ZipEntry>> read_zip_bytes(std::string_view bytes, const ZipLimits& limits = {});

// A deflate-compressed ZIP of `entries` in the given order (symlinks stored as symlinks). Fails with
// "创建压缩包失败: {reason}". Any thread.
Result<std::string> write_zip_bytes(std::span<const ZipEntry> entries);

// write_zip_bytes, then the bytes written to `file` through a temporary sibling and a rename.
Result<> write_zip_file(const std::filesystem::path& file, std::span<const ZipEntry> entries);

// What a caller's failures to create or to write an unpacked file start with; ": " and the
// system's reason follow.
struct UnpackTexts {
    std::string_view create;
    std::string_view write;
};

// Writes a file entry's bytes to `path`, truncating a file there but following no link. An entry
// with an execute bit becomes 0755, every other 0644, set on the open file so the umask cannot
// narrow it. Any thread.
Result<> write_zip_entry_file(const std::filesystem::path& path, const ZipEntry& entry, const UnpackTexts& texts);

// The same for the file entry `reader` is at (`entry` its header), its content streamed into the
// file. A failure to read comes back as the reader's own; a file cut short by it stays.
Result<> write_zip_entry_stream(const std::filesystem::path& path, const ZipEntry& entry, ZipReader& reader,
                                const UnpackTexts& texts);

}  // namespace orvane
