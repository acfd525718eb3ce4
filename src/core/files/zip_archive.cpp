// ZIP through libarchive. Sizes are counted while unpacking, never taken from the headers, so a
// crafted archive cannot make a reader allocate more than its limits.
#include "core/files/zip_archive.h"

#include "core/files/atomic_write.h"
#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/text/system_error_text.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <cerrno>
#include <clocale>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadCloser>;
using WriteArchive = std::unique_ptr<archive, WriteCloser>;

std::string library_message(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "未知错误";
}

// What went wrong, in the user's words. libarchive names a file that ends between entries with no
// message at all, and one cut inside a compressed entry as zlib's "buffer error" (-5).
std::string_view failure_reason(archive* a)
{
    const char* text = archive_error_string(a);
    const std::string_view message = text ? text : "";
    const auto has = [&](std::string_view word) { return message.find(word) != std::string_view::npos; };
    if (has("Unrecognized archive format"))
        return "不是 ZIP 文件";
    if (message.empty() || has("runcated") || has("decompression failed (-5)"))
        return "文件不完整（被截断）";
    if (has("CRC"))
        return "校验和错误，文件已损坏";
    if (has("ncrypt") || has("assphrase"))
        return "文件已加密";
    if (has("nsupported"))
        return "使用了不支持的压缩方式";
    return "文件已损坏";
}

std::unexpected<Error> read_failure(archive* a)
{
    return fail(fmt::format("无法读取压缩包: {}", failure_reason(a)), library_message(a));
}

ReadArchive new_reader()
{
    ReadArchive reader(archive_read_new());
    if (reader)
        archive_read_support_format_zip(reader.get());
    return reader;
}

// Prefers the UTF-8 form of a text libarchive holds; falls back to the bytes as stored.
std::string entry_text(const char* utf8, const char* stored)
{
    if (utf8)
        return utf8;
    return stored ? stored : "";
}

// libarchive converts names to the thread's locale; under the "C" locale a UTF-8 name would not
// convert and come back empty. A UTF-8 locale for this thread, for the length of one call, keeps
// the process locale untouched.
class Utf8Locale {
public:
    Utf8Locale()
    {
        m_locale = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~Utf8Locale()
    {
        if (!m_locale)
            return;
        ::uselocale(m_previous);
        ::freelocale(m_locale);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t m_locale = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

Result<std::vector<ZipEntry>> read_all(archive* a, const ZipLimits& limits, const ZipEntryFilter& wanted = {})
{
    std::vector<ZipEntry> entries;
    std::uint64_t total = 0;
    archive_entry* header = nullptr;
    for (;;) {
        const int status = archive_read_next_header(a, &header);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return read_failure(a);
        if (entries.size() >= limits.max_entries)
            return fail("压缩包内文件过多", fmt::format("more than {} entries", limits.max_entries));

        ZipEntry entry;
        entry.name = entry_text(archive_entry_pathname_utf8(header), archive_entry_pathname(header));
        entry.mode = static_cast<unsigned>(archive_entry_perm(header)) & 07777;
        switch (archive_entry_filetype(header)) {
        case AE_IFDIR:
            entry.kind = ZipEntryKind::Directory;
            break;
        case AE_IFLNK:
            entry.kind = ZipEntryKind::Symlink;
            entry.bytes = entry_text(archive_entry_symlink_utf8(header), archive_entry_symlink(header));
            break;
        case AE_IFREG:
        case 0:  // archives made without Unix modes store plain files with no type
            entry.kind = ZipEntryKind::File;
            break;
        default:
            return fail("无法读取压缩包: 含有不支持的条目类型", entry.name);
        }

        if (entry.kind == ZipEntryKind::File && wanted && !wanted(entry.name)) {
            if (archive_read_data_skip(a) < ARCHIVE_WARN)
                return read_failure(a);
        } else if (entry.kind == ZipEntryKind::File) {
            char buffer[64 * 1024];
            for (;;) {
                const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
                if (got == 0)
                    break;
                if (got < 0)
                    return read_failure(a);
                const auto count = static_cast<std::uint64_t>(got);
                if (entry.bytes.size() + count > limits.max_entry_bytes || total + count > limits.max_total_bytes)
                    return fail("压缩包过大", fmt::format("entry {} passes the size limit", entry.name));
                entry.bytes.append(buffer, static_cast<std::size_t>(got));
                total += count;
            }
        }
        total += entry.name.size();
        if (total > limits.max_total_bytes)
            return fail("压缩包过大", "names pass the size limit");
        entries.push_back(std::move(entry));
    }
    return entries;
}

la_ssize_t append_to_string(archive*, void* target, const void* buffer, size_t length)
{
    static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

std::unexpected<Error> write_failure(archive* a)
{
    return fail(fmt::format("创建压缩包失败: {}", library_message(a)), library_message(a));
}

}  // namespace

Result<std::vector<ZipEntry>> read_zip_file(const std::filesystem::path& file, const ZipLimits& limits,
                                            const ZipEntryFilter& wanted)
{
    const Utf8Locale utf8;
    auto reader = new_reader();
    if (!reader)
        return fail("无法读取压缩包: 内存不足");
    if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return read_failure(reader.get());
    return read_all(reader.get(), limits, wanted);
}

Result<std::vector<ZipEntry>> read_zip_descriptor(int fd, const ZipLimits& limits, const ZipEntryFilter& wanted)
{
    const Utf8Locale utf8;
    auto reader = new_reader();
    if (!reader)
        return fail("无法读取压缩包: 内存不足");
    if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK)
        return read_failure(reader.get());
    return read_all(reader.get(), limits, wanted);
}

Result<std::vector<ZipEntry>> read_zip_bytes(std::string_view bytes, const ZipLimits& limits)
{
    const Utf8Locale utf8;
    auto reader = new_reader();
    if (!reader)
        return fail("无法读取压缩包: 内存不足");
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return read_failure(reader.get());
    return read_all(reader.get(), limits);
}

Result<std::string> write_zip_bytes(std::span<const ZipEntry> entries)
{
    const Utf8Locale utf8;
    WriteArchive writer(archive_write_new());
    if (!writer)
        return fail("创建压缩包失败: 内存不足");
    archive* a = writer.get();
    std::string out;
    if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_set_options(a, "zip:compression=deflate,zip:hdrcharset=UTF-8") < ARCHIVE_WARN ||
        archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK ||
        archive_write_open(a, &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK)
        return write_failure(a);

    for (const auto& entry : entries) {
        std::unique_ptr<archive_entry, EntryFree> header(archive_entry_new());
        if (!header)
            return fail("创建压缩包失败: 内存不足");
        archive_entry* e = header.get();
        archive_entry_set_pathname_utf8(e, entry.name.c_str());
        archive_entry_set_perm(e, static_cast<mode_t>(entry.mode & 07777));
        archive_entry_set_mtime(e, std::time(nullptr), 0);
        switch (entry.kind) {
        case ZipEntryKind::Directory:
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_size(e, 0);
            break;
        case ZipEntryKind::Symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink_utf8(e, entry.bytes.c_str());
            archive_entry_set_size(e, 0);
            break;
        case ZipEntryKind::File:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, static_cast<la_int64_t>(entry.bytes.size()));
            break;
        }
        if (archive_write_header(a, e) < ARCHIVE_WARN)
            return write_failure(a);
        if (entry.kind == ZipEntryKind::File && !entry.bytes.empty() &&
            archive_write_data(a, entry.bytes.data(), entry.bytes.size()) < 0)
            return write_failure(a);
    }
    if (archive_write_close(a) != ARCHIVE_OK)
        return write_failure(a);
    return out;
}

Result<> write_zip_file(const std::filesystem::path& file, std::span<const ZipEntry> entries)
{
    const auto bytes = TRY(write_zip_bytes(entries));
    return write_file_atomically(file, bytes);
}

Result<> write_zip_entry_file(const std::filesystem::path& path, const ZipEntry& entry, const UnpackTexts& texts)
{
    const mode_t mode = (entry.mode & 0111) ? 0755 : 0644;
    auto file = open_regular_file_for_writing(path, WriteOpen::Replace, mode, Links::Refuse);
    if (!file)
        return fail(fmt::format("{}: {}", texts.create, file_error_text(file.error())));
    int error = replace_file_content(file->get(), entry.bytes);
    (void)::fchmod(file->get(), mode);  // a file its umask narrowed still works for its owner
    if (::close(file->release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return fail(fmt::format("{}: {}", texts.write, system_error_text(error)));
    return {};
}

}  // namespace orvane
