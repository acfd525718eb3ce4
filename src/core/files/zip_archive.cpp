// ZIP through libarchive. Sizes are counted while unpacking, never taken from the headers, so a
// crafted archive cannot make a reader allocate more than its limits.
#include "core/files/zip_archive.h"

#include "core/files/atomic_write.h"
#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/text/charset_text.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <memory>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    // The free call also closes an archive that is still open, so an early return needs no close
    // of its own. The success path still closes by hand, because a deleter cannot report a
    // failure.
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadCloser>;
using WriteArchive = std::unique_ptr<archive, WriteCloser>;

std::string library_message(archive* a)
{
    // The text belongs to the archive and may be absent, so it is copied into a string here and a
    // fixed phrase stands in for null.
    const char* text = archive_error_string(a);
    return text ? text : "未知错误";
}

// What went wrong, in the user's words. libarchive names a file that ends between entries with no
// message at all, and one cut inside a compressed entry as zlib's "buffer error" (-5).
std::string_view failure_reason(archive* a)
{
    const char* text = archive_error_string(a);
    const std::string_view message = text ? text : "";
    // Matches on fragments of libarchive's wording. Several drop their first letter so that one
    // test covers both spellings: "runcated" finds "Truncated" as well as "truncated".
    const auto has = [&](std::string_view word) { return message.find(word) != std::string_view::npos; };
    if (has("Unrecognized archive format"))
        return "不是 ZIP 文件";
    // An empty message has to be caught here, since no later test could match it and it would end
    // as the general "文件已损坏".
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
    // The user sees the translated reason; libarchive's own words travel beside it as the detail.
    return fail(fmt::format("无法读取压缩包: {}", failure_reason(a)), library_message(a));
}

ReadArchive new_reader()
{
    // The ZIP format is the sole one enabled, so an archive of another kind is refused as
    // unrecognized instead of being read. The result is null when libarchive cannot allocate,
    // which the caller has to check.
    ReadArchive reader(archive_read_new());
    if (reader)
        archive_read_support_format_zip(reader.get());
    return reader;
}

// A name or link target as UTF-8. libarchive converts names the UTF-8 flag marks, and hands the
// bytes of the others over as stored, read by legacy_name_text.
std::string entry_text(const char* utf8, const char* stored)
{
    // The converted name is used only when it is there and is valid UTF-8. Otherwise the stored
    // bytes are decoded, then the converted ones if no stored name exists, and with neither the
    // result comes from an empty string.
    if (utf8 && is_utf8(utf8))
        return utf8;
    return legacy_name_text(stored ? stored : (utf8 ? utf8 : ""));
}

// libarchive converts names to the thread's locale; under the "C" locale a UTF-8 name would not
// convert and come back empty. A UTF-8 locale for this thread, for the length of one call, keeps
// the process locale untouched.
class Utf8Locale {
public:
    explicit Utf8Locale(locale_t locale) : m_locale(locale)
    {
        // A null locale, left by a failed newlocale, turns the guard into a no-op: nothing is
        // switched here and nothing is put back in the destructor.
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~Utf8Locale()
    {
        if (m_locale)
            ::uselocale(m_previous);
    }
    // A copy would restore the previous locale a second time, possibly after other code had set
    // another, so copying is ruled out.
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

struct LocaleFree {
    void operator()(locale_t locale) const
    {
        if (locale)
            ::freelocale(locale);
    }
};

// A regular file read through pread at a position of its own, so the format's seeks (the central
// directory first) never move the descriptor's shared offset.
struct DescriptorSource {
    // Borrowed: nothing here closes it, and it must stay open as long as the archive reads through
    // this source.
    int fd = -1;
    la_int64_t size = 0;
    la_int64_t position = 0;
    // libarchive is handed a pointer into this buffer, so the source must keep its address and
    // outlive the reading. Each read overwrites the block before it.
    char buffer[64 * 1024];
};

la_ssize_t read_descriptor(archive* a, void* data, const void** block)
{
    auto* source = static_cast<DescriptorSource*>(data);
    for (;;) {
        const ssize_t got = ::pread(source->fd, source->buffer, sizeof source->buffer, source->position);
        // An interrupted call has moved nothing, so the same range is simply asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            archive_set_error(a, errno, "read failed: %s", std::strerror(errno));
            return ARCHIVE_FATAL;
        }
        // pread leaves the descriptor's offset alone, so the position advances here by what was
        // really read. A result of 0 passes through unchanged and tells libarchive the input has
        // ended.
        source->position += got;
        *block = source->buffer;
        return got;
    }
}

la_int64_t seek_descriptor(archive*, void* data, la_int64_t offset, int whence)
{
    auto* source = static_cast<DescriptorSource*>(data);
    // SEEK_SET needs no branch, as the offset is then the target itself. With a size of 1000, an
    // offset of -22 from SEEK_END gives 978.
    la_int64_t target = offset;
    if (whence == SEEK_CUR)
        target += source->position;
    else if (whence == SEEK_END)
        target += source->size;
    // A target before the start fails and leaves the position as it was. One past the end is
    // accepted, and the next read there returns 0.
    if (target < 0)
        return ARCHIVE_FATAL;
    source->position = target;
    return target;
}

la_int64_t skip_descriptor(archive*, void* data, la_int64_t request)
{
    auto* source = static_cast<DescriptorSource*>(data);
    // A seek may have gone past the end, which would make the difference negative, so it is held
    // at 0. At position 900 of 1000, a request for 300 skips 100 and answers 100.
    const la_int64_t left = std::max<la_int64_t>(0, source->size - source->position);
    const la_int64_t skipped = std::min(request, left);
    source->position += skipped;
    return skipped;
}

}  // namespace

std::string legacy_name_text(std::string_view bytes)
{
    // UTF-8 has to be tried first, because many UTF-8 byte sequences also decode as CP936, into
    // the wrong characters. The bytes C4 E3 are not UTF-8, so they go on to CP936 and become 你.
    if (is_utf8(bytes))
        return std::string(bytes);
    if (auto chinese = decode_strictly("windows-936", bytes))
        return std::move(*chinese);
    if (auto dos = decode_strictly("ibm-437", bytes))
        return std::move(*dos);
    // Reached only when both strict decodings gave nothing, so that a name is still returned.
    return lossy_utf8(bytes);
}

// Lives on the heap behind ZipReader's pointer, so moving a reader leaves these addresses
// unchanged. The open archive depends on that, since it holds a raw pointer to `source`.
struct ZipReader::Impl {
    ReadArchive reader;
    std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree> locale;
    std::unique_ptr<DescriptorSource> source;  // for a descriptor; none for bytes
    ZipLimits limits;
    // Headers accepted so far. It is compared with the entry limit and also gives index() its
    // answer.
    std::size_t entries = 0;
    std::uint64_t total = 0;         // content read and names, all entries
    std::uint64_t entry_bytes = 0;   // content read of the current entry
    bool in_file = false;            // the current entry is a file whose content may be read
    // Kept for the detail of a size failure, as read() is not given the entry.
    std::string current_name;

    static Result<std::unique_ptr<Impl>> create(const ZipLimits& limits)
    {
        auto impl = std::make_unique<Impl>();
        impl->reader = new_reader();
        if (!impl->reader)
            return fail("无法读取压缩包: 内存不足");
        // A null result is not treated as an error: Utf8Locale then does nothing, and names
        // libarchive fails to convert are decoded from their stored bytes by entry_text.
        impl->locale.reset(::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
        impl->limits = limits;
        return impl;
    }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Impl.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open_descriptor(int fd, const ZipLimits& limits)
{
    auto impl = TRY(Impl::create(limits));
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(fmt::format("无法读取压缩包: {}", system_error_text(errno)));
    impl->source = std::make_unique<DescriptorSource>();
    impl->source->fd = fd;
    // The size is taken once, at opening. Seeks from the end and skips are measured against it,
    // while reads go by what pread returns.
    impl->source->size = info.st_size;
    archive* a = impl->reader.get();
    const Utf8Locale utf8(impl->locale.get());
    // The source and the callbacks must be in place before archive_read_open1, which starts
    // reading through them. No close callback is set, so the descriptor remains the caller's.
    archive_read_set_callback_data(a, impl->source.get());
    archive_read_set_read_callback(a, read_descriptor);
    archive_read_set_seek_callback(a, seek_descriptor);
    archive_read_set_skip_callback(a, skip_descriptor);
    // Opening accepts nothing but ARCHIVE_OK, whereas next() lets a warning on a single header
    // pass.
    if (archive_read_open1(a) != ARCHIVE_OK)
        return read_failure(a);
    return ZipReader(std::move(impl));
}

Result<ZipReader> ZipReader::open_bytes(std::string_view bytes, const ZipLimits& limits)
{
    auto impl = TRY(Impl::create(limits));
    archive* a = impl->reader.get();
    const Utf8Locale utf8(impl->locale.get());
    // libarchive reads straight from the caller's memory without copying it, and `source` stays
    // null.
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return read_failure(a);
    return ZipReader(std::move(impl));
}

Result<std::optional<ZipEntry>> ZipReader::next()
{
    Impl& impl = *m_impl;
    archive* a = impl.reader.get();
    const Utf8Locale utf8(impl.locale.get());
    // Cleared before anything can fail, so that after the last entry or an error read() answers 0
    // instead of reading on.
    impl.in_file = false;
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(a, &header);
    if (status == ARCHIVE_EOF)
        return std::optional<ZipEntry>();
    // libarchive's codes grow more negative with severity. A header with ARCHIVE_WARN is still
    // usable, for instance when its name did not convert, so only worse results stop the reading.
    if (status < ARCHIVE_WARN)
        return read_failure(a);
    // Tested before counting, so exactly max_entries are allowed: with 10,000, the last passes
    // while the count is 9,999 and one more header fails.
    if (impl.entries >= impl.limits.max_entries)
        return fail("压缩包内文件过多", fmt::format("more than {} entries", impl.limits.max_entries));
    ++impl.entries;

    ZipEntry entry;
    entry.name = entry_text(archive_entry_pathname_utf8(header), archive_entry_pathname(header));
    // Keeps the permission, setuid, setgid and sticky bits; the file type is carried by `kind`
    // instead.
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
        // Set for files alone, which is what makes read() answer 0 on a directory or a symlink.
        impl.in_file = true;
        break;
    default:
        // One entry of another type, such as a device or a FIFO, fails the call rather than being
        // passed over.
        return fail("无法读取压缩包: 含有不支持的条目类型", entry.name);
    }
    // Names count towards the total, so a great many long names cannot take up memory outside the
    // limit even if no content is read.
    impl.total += entry.name.size();
    if (impl.total > impl.limits.max_total_bytes)
        return fail("压缩包过大", "names pass the size limit");
    impl.entry_bytes = 0;
    impl.current_name = entry.name;
    return std::optional<ZipEntry>(std::move(entry));
}

Result<std::size_t> ZipReader::read(std::span<char> buffer)
{
    Impl& impl = *m_impl;
    // Covers a call before the first next(), an entry that is not a file and a file already read
    // to its end. An empty buffer also gives 0, which the caller must not mistake for the end of
    // the content.
    if (!impl.in_file || buffer.empty())
        return std::size_t{0};
    const la_ssize_t got = archive_read_data(impl.reader.get(), buffer.data(), buffer.size());
    if (got < 0)
        return read_failure(impl.reader.get());
    const auto count = static_cast<std::uint64_t>(got);
    // The new bytes are counted before being accepted, so content of exactly the limit passes and
    // one byte more fails. On failure they are already in `buffer`, but the counters keep their
    // old values and the caller gets no count.
    if (impl.entry_bytes + count > impl.limits.max_entry_bytes || impl.total + count > impl.limits.max_total_bytes)
        return fail("压缩包过大", fmt::format("entry {} passes the size limit", impl.current_name));
    impl.entry_bytes += count;
    impl.total += count;
    // The end is remembered, so further calls return 0 without going back to libarchive.
    if (got == 0)
        impl.in_file = false;
    return static_cast<std::size_t>(got);
}

Result<> ZipReader::read_rest(std::string& out)
{
    char buffer[64 * 1024];
    for (;;) {
        // Goes on until a read gives 0, since a short read does not mean the end. If a later read
        // fails, the pieces already appended stay in `out`.
        const auto got = TRY(read(buffer));
        if (got == 0)
            return {};
        out.append(buffer, got);
    }
}

std::size_t ZipReader::index() const
{
    // Before the first next() the answer is also 0, the same as for the first entry. After the end
    // it remains that of the last entry.
    return m_impl->entries == 0 ? 0 : m_impl->entries - 1;
}

namespace {

// Takes the reader by value and so owns it: the archive is released when this returns, whether by
// success or failure.
Result<std::vector<ZipEntry>> read_all(ZipReader reader, const ZipEntryFilter& wanted = {})
{
    std::vector<ZipEntry> entries;
    for (;;) {
        auto entry = TRY(reader.next());
        if (!entry)
            return entries;
        // The filter is asked about files alone. Content left unread is passed over by the
        // following next(), so a file that is not wanted appears in the list with empty bytes.
        if (entry->kind == ZipEntryKind::File && (!wanted || wanted(entry->name)))
            TRY(reader.read_rest(entry->bytes));
        entries.push_back(std::move(*entry));
    }
}

la_ssize_t append_to_string(archive*, void* target, const void* buffer, size_t length)
{
    static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
    // Reports the whole block as taken, since a smaller count would tell libarchive that the write
    // was partial.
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
    // The archive's size is no bound of its own: what it unpacks to is, through `limits`.
    const auto opened = open_regular_file(file, std::numeric_limits<std::uintmax_t>::max());
    // `opened` owns the descriptor and lives to the end of this function, which covers the whole
    // of the reading.
    if (!opened)
        return fail(fmt::format("无法读取压缩包: {}", file_error_text(opened.error())), file.string());
    return read_zip_descriptor(opened->descriptor.get(), limits, wanted);
}

Result<std::vector<ZipEntry>> read_zip_descriptor(int fd, const ZipLimits& limits, const ZipEntryFilter& wanted)
{
    return read_all(TRY(ZipReader::open_descriptor(fd, limits)), wanted);
}

Result<std::vector<ZipEntry>> read_zip_bytes(std::string_view bytes, const ZipLimits& limits)
{
    return read_all(TRY(ZipReader::open_bytes(bytes, limits)));
}

Result<std::string> write_zip_bytes(std::span<const ZipEntry> entries)
{
    // Declared before the guard so that it is destroyed after it: the thread has its earlier
    // locale back before this one is freed.
    const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree> locale(
        ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
    const Utf8Locale utf8(locale.get());
    WriteArchive writer(archive_write_new());
    if (!writer)
        return fail("创建压缩包失败: 内存不足");
    archive* a = writer.get();
    std::string out;
    // Setting the options may end in a warning, while the other steps must succeed outright. A
    // block size of 0 turns off libarchive's blocking, so output is handed to append_to_string
    // without padding to a block.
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
        // Each entry is stamped with the current time, so packing the same entries twice can give
        // different bytes.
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
            // The size must be known before the header is written, and libarchive takes no more
            // content than was declared here.
            archive_entry_set_size(e, static_cast<la_int64_t>(entry.bytes.size()));
            break;
        }
        if (archive_write_header(a, e) < ARCHIVE_WARN)
            return write_failure(a);
        if (entry.kind == ZipEntryKind::File && !entry.bytes.empty() &&
            archive_write_data(a, entry.bytes.data(), entry.bytes.size()) < 0)
            return write_failure(a);
    }
    // Closing writes the central directory into `out`, so the string is a complete archive only
    // after this succeeds.
    if (archive_write_close(a) != ARCHIVE_OK)
        return write_failure(a);
    return out;
}

Result<> write_zip_file(const std::filesystem::path& file, std::span<const ZipEntry> entries)
{
    // The archive is built in memory first, so a failure to pack returns before `file` is touched.
    const auto bytes = TRY(write_zip_bytes(entries));
    return write_file_atomically(file, bytes);
}

namespace {

// Creates `path` for an unpacked entry, then fills it through `write` (which answers an errno, or
// -1 after a failure of its own, kept in `own`).
Result<> write_entry(const std::filesystem::path& path, const ZipEntry& entry, const UnpackTexts& texts,
                     const std::function<int(int fd, std::optional<Error>& own)>& write)
{
    // Any one execute bit is enough, and the rest of the stored mode is dropped: 04711 becomes
    // 0755 without its setuid bit, and 0600 becomes 0644.
    const mode_t mode = (entry.mode & 0111) ? 0755 : 0644;
    auto file = open_regular_file_for_writing(path, WriteOpen::Replace, mode, Links::Refuse);
    if (!file)
        return fail(fmt::format("{}: {}", texts.create, file_error_text(file.error())));
    std::optional<Error> own;
    // The open keeps what a file there held: the entry replaces all of it.
    int error = ::ftruncate(file->get(), 0) == 0 ? write(file->get(), own) : errno;
    (void)::fchmod(file->get(), mode);  // a file its umask narrowed still works for its owner
    // release() gives up ownership first, so that the handle does not close the descriptor again.
    // Closing can report a late write error, which counts only if nothing failed before it.
    if (::close(file->release()) != 0 && error == 0)
        error = errno;
    // Looked at before `error`, because the -1 that comes with it is not an errno and has no
    // system text.
    if (own)
        return std::unexpected(std::move(*own));
    if (error != 0)
        return fail(fmt::format("{}: {}", texts.write, system_error_text(error)));
    return {};
}

}  // namespace

Result<> write_zip_entry_file(const std::filesystem::path& path, const ZipEntry& entry, const UnpackTexts& texts)
{
    return write_entry(path, entry, texts, [&](int fd, std::optional<Error>&) { return write_all(fd, entry.bytes); });
}

Result<> write_zip_entry_stream(const std::filesystem::path& path, const ZipEntry& entry, ZipReader& reader,
                                const UnpackTexts& texts)
{
    // `entry` supplies only the mode here; the content comes from wherever `reader` stands. It
    // must therefore still be at this entry with nothing read, or the file lacks what was
    // consumed.
    return write_entry(path, entry, texts, [&](int fd, std::optional<Error>& own) {
        char buffer[64 * 1024];
        for (;;) {
            auto got = reader.read(buffer);
            if (!got) {
                // The reader's error is moved out whole, so a damaged archive is reported as such
                // and not as a failure to write.
                own = std::move(got).error();
                return -1;
            }
            if (*got == 0)
                return 0;
            if (const int error = write_all(fd, std::string_view(buffer, *got)); error != 0)
                return error;
        }
    });
}

}  // namespace orvane
