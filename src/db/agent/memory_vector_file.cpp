#include "db/agent/memory_vector_file.h"

#include "core/process/descriptor.h"
#include "core/text/fnv1a.h"
#include "core/text/system_error_text.h"
#include "db/agent/stored_floats.h"
#include "db/store/connection.h"

#include <algorithm>
#include <condition_variable>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <immintrin.h>
#include <optional>

namespace orvane::db {

namespace {

constexpr std::size_t header_bytes = 4096;
constexpr std::size_t block_rows = 32;
constexpr std::size_t block_head_bytes = 1024;
constexpr std::uint32_t format_version = 2;
constexpr std::uint32_t byte_order_mark = 0x01020304;
constexpr char file_magic[8] = {'O', 'R', 'V', 'V', 'E', 'C', 'S', '\0'};
// No embedding model comes near this; a store holding longer vectors is served by the table scan.
constexpr std::uint32_t largest_dimension = 1u << 16;
// A search is split among threads, one per this many bytes of vectors, at most 8: one core scores
// about 8 GB/s, and 100 000 vectors of 1024 floats are 400 MB.
constexpr std::size_t bytes_per_thread = 2u << 20;
constexpr unsigned most_threads = 8;
// Threads take the blocks in chunks of about this many bytes, so one that the scheduler holds back
// delays the search by one chunk at most.
constexpr std::size_t chunk_bytes = 1u << 20;
// How far ahead of the values being summed the next ones are asked for: the hardware prefetcher alone
// leaves a core waiting on memory about a third of the time.
constexpr std::size_t prefetch_bytes = 8192;
constexpr std::size_t rebuild_write_bytes = 1u << 20;
// The longest wait for another process's hold on the file, after which a search scans the table
// and an append leaves the file behind: longer than most rebuilds, and a stopped process holding the
// lock never stops this one.
constexpr std::chrono::milliseconds lock_wait{3000};

struct FileHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t block_rows;
    std::uint32_t byte_order;
    std::uint32_t reserved;
    std::int64_t stamp;
    std::uint64_t rows;
    std::uint64_t used_bytes;
    std::uint64_t check;  // FNV-1a of the fields before it
};

// Each row also has 8-bit codes, value ≈ step · code, read first to bound every row's score: only rows
// whose bound can reach the best k are scored from their floats.
struct BlockHead {
    std::uint32_t dimension;
    std::uint32_t count;  // 1 … 32; lanes past it hold zeros
    std::int64_t row_ids[block_rows];
    float norms_squared[block_rows];
    float code_steps[block_rows];       // NaN for a row with a value that is not finite
    float code_errors[block_rows];      // at least ‖value − step · code‖₂
    float code_magnitudes[block_rows];  // at least ‖step · code‖₂
};
static_assert(std::is_trivially_copyable_v<FileHeader> && std::is_trivially_copyable_v<BlockHead>);
static_assert(sizeof(FileHeader) <= header_bytes && sizeof(BlockHead) <= block_head_bytes);

// The codes follow the floats: for each pair of indexes, each lane's two codes side by side.
std::size_t codes_offset(std::size_t dimension)
{
    return block_head_bytes + dimension * block_rows * sizeof(float);
}

std::size_t code_bytes(std::size_t dimension)
{
    return (dimension + 1) / 2 * 2 * block_rows;
}

std::size_t block_bytes(std::uint32_t dimension)
{
    return codes_offset(dimension) + code_bytes(dimension);
}

std::uint64_t header_check(const FileHeader& header)
{
    return fnv1a_64({reinterpret_cast<const char*>(&header), offsetof(FileHeader, check)});
}

// Σ v[i]² in index order, as the row-by-row formula sums it.
float squared_norm(std::span<const float> vector)
{
    float sum = 0;
    for (const float value : vector)
        sum += value * value;
    return sum;
}

Result<> write_at(int fd, const void* data, std::size_t size, std::size_t offset)
{
    const auto* bytes = static_cast<const std::byte*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail("写入向量文件失败", system_error_text(errno));
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::size_t>(written);
    }
    return {};
}

// Where value `index` of lane `lane` lies, from the start of its block.
std::size_t value_offset(std::size_t index, std::size_t lane)
{
    return block_head_bytes + (index * block_rows + lane) * sizeof(float);
}

// A value's 8-bit code (−127 … 127) for `step`, with the square of what it misses added to `error`
// and its own square to `magnitude` (both exact in doubles).
std::int8_t code_of(float value, float step, double& error, double& magnitude)
{
    const long code = step > 0 ? std::clamp(std::lrint(value / step), -127l, 127l) : 0;
    const double missed = static_cast<double>(value) - static_cast<double>(step) * static_cast<double>(code);
    error += missed * missed;
    magnitude += static_cast<double>(code * code);
    return static_cast<std::int8_t>(code);
}

// √sum rounded up, so the float still bounds the root.
float root_at_least(double sum)
{
    const double root = std::sqrt(sum) * (1 + 1e-12);
    const auto rounded = static_cast<float>(root);
    return static_cast<double>(rounded) >= root ? rounded : std::nextafter(rounded, std::numeric_limits<float>::infinity());
}

// Writes `row` into the next lane of `block` (its bytes, whose head is `head`): values, codes, step.
void put_row(std::byte* block, BlockHead& head, std::span<const float> row, std::int64_t row_id)
{
    const std::uint32_t lane = head.count++;
    float largest = 0;
    bool finite = true;
    for (const float value : row) {
        finite = finite && std::isfinite(value);
        largest = std::max(largest, std::abs(value));
    }
    const float step = finite ? largest / 127 : std::numeric_limits<float>::quiet_NaN();
    double error = 0, magnitude = 0;
    std::byte* codes = block + codes_offset(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        std::memcpy(block + value_offset(i, lane), &row[i], sizeof(float));
        const std::int8_t code = finite ? code_of(row[i], step, error, magnitude) : 0;
        codes[i / 2 * 2 * block_rows + 2 * lane + i % 2] = static_cast<std::byte>(code);
    }
    head.row_ids[lane] = row_id;
    head.norms_squared[lane] = squared_norm(row);
    head.code_steps[lane] = step;
    head.code_errors[lane] = root_at_least(error);
    head.code_magnitudes[lane] = root_at_least(magnitude * static_cast<double>(step) * static_cast<double>(step));
}

// The 32 dot products of a block's rows with the query. Each lane is one row whose sum runs in index
// order in 32-bit floats, exactly as the row-by-row loop runs it (multiplies and adds stay apart: no
// fused multiply-add is enabled, here or in the build); several lane groups advance together so the
// adds do not wait on each other. `Lanes` is 4 floats (SSE, which every x86-64 has) or 8 (AVX2).
template <class Lanes>
[[gnu::always_inline]] inline void block_dots_in(const std::byte* values, std::span<const float> query, float* dots)
{
    constexpr std::size_t groups = block_rows * sizeof(float) / sizeof(Lanes);
    Lanes sums[groups] = {};
    for (std::size_t i = 0; i < query.size(); ++i) {
        const float q = query[i];
        const std::byte* row = values + i * block_rows * sizeof(float);
        __builtin_prefetch(row + prefetch_bytes);
        for (std::size_t group = 0; group < groups; ++group) {
            Lanes lanes;
            std::memcpy(&lanes, row + group * sizeof(Lanes), sizeof lanes);
            sums[group] += q * lanes;
        }
    }
    std::memcpy(dots, sums, sizeof sums);
}

using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));

void block_dots_sse(const std::byte* values, std::span<const float> query, float* dots)
{
    block_dots_in<Lanes4>(values, query, dots);
}

[[gnu::target("avx2")]] void block_dots_avx2(const std::byte* values, std::span<const float> query, float* dots)
{
    block_dots_in<Lanes8>(values, query, dots);
}

using BlockDots = void (*)(const std::byte*, std::span<const float>, float*);

// AVX2 halves the instructions per value; the sums are the same, lane by lane.
BlockDots block_dots_for_this_cpu()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? block_dots_avx2 : block_dots_sse;
}

// The 32 integer dot products of a block's codes with the query's, exact in 32 bits (at most
// 65 536 · 127 · 127). `query_pairs` holds the query's codes two by two, as 16-bit halves.
[[gnu::target("avx2")]] void block_code_dots(const std::byte* codes, std::span<const std::int32_t> query_pairs,
                                             std::int32_t* dots)
{
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t pair = 0; pair < query_pairs.size(); ++pair) {
        const __m256i query = _mm256_set1_epi32(query_pairs[pair]);
        const std::byte* row = codes + pair * 2 * block_rows;
        __builtin_prefetch(row + prefetch_bytes);
        for (int group = 0; group < 4; ++group) {
            const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * group));
            sums[group] = _mm256_add_epi32(sums[group], _mm256_madd_epi16(_mm256_cvtepi8_epi16(lanes), query));
        }
    }
    for (int group = 0; group < 4; ++group)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dots + 8 * group), sums[group]);
}

// The query's codes, when it has any: a query with a value that is not finite, or only zeros, is
// scored from the floats alone.
struct QueryCodes {
    std::vector<std::int32_t> pairs;
    double step = 0, error = 0, magnitude = 0;
};

std::optional<QueryCodes> query_codes(std::span<const float> query)
{
    float largest = 0;
    for (const float value : query) {
        if (!std::isfinite(value))
            return std::nullopt;
        largest = std::max(largest, std::abs(value));
    }
    if (largest == 0)
        return std::nullopt;
    const float step = largest / 127;
    QueryCodes codes;
    codes.pairs.assign((query.size() + 1) / 2, 0);
    double magnitude = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const std::int8_t code = code_of(query[i], step, codes.error, magnitude);
        const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(code)));
        codes.pairs[i / 2] |= static_cast<std::int32_t>(i % 2 ? half << 16 : half);
    }
    codes.step = step;
    codes.error = root_at_least(codes.error);
    codes.magnitude = root_at_least(magnitude * static_cast<double>(step) * static_cast<double>(step));
    return codes;
}

bool better(const VectorHit& a, const VectorHit& b)
{
    return a.score > b.score || (a.score == b.score && a.row_id < b.row_id);
}

// The best `k` hits seen, without sorting them all: a heap whose front is the worst one kept.
class BestHits {
public:
    explicit BestHits(std::size_t k) : m_k(k) { m_heap.reserve(k); }
    bool wants(const VectorHit& hit) const { return m_heap.size() < m_k || better(hit, m_heap.front()); }
    void add(const VectorHit& hit)
    {
        if (m_heap.size() == m_k) {
            std::pop_heap(m_heap.begin(), m_heap.end(), better);
            m_heap.back() = hit;
        } else {
            m_heap.push_back(hit);
        }
        std::push_heap(m_heap.begin(), m_heap.end(), better);
    }
    std::vector<VectorHit> take() { return std::move(m_heap); }

private:
    std::size_t m_k;
    std::vector<VectorHit> m_heap;
};

Result<> write_header(int fd, std::int64_t stamp, std::uint64_t rows, std::uint64_t used_bytes)
{
    FileHeader header{};
    std::memcpy(header.magic, file_magic, sizeof file_magic);
    header.version = format_version;
    header.block_rows = block_rows;
    header.byte_order = byte_order_mark;
    header.stamp = stamp;
    header.rows = rows;
    header.used_bytes = used_bytes;
    header.check = header_check(header);
    return write_at(fd, &header, sizeof header, 0);
}

// Runs `work(chunk, state)` for chunks 0 … count − 1 on this thread and up to threads − 1 helpers,
// each thread with a state of its own from `make()`, and answers the states of the threads that took
// a chunk. It waits only for those: a helper that the scheduler starts after every chunk was taken
// leaves at once, without touching `make` or `work`, and so never holds the caller up.
template <class State, class Make, class Work>
std::vector<State> run_in_chunks(std::size_t count, unsigned threads, const Make& make, const Work& work)
{
    struct Queue {
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t next = 0;       // the first chunk not taken; guarded by mutex
        unsigned workers = 0;       // threads that took a chunk and have not handed in; guarded by mutex
        std::vector<State> states;  // what they handed in; guarded by mutex
    };
    const auto queue = std::make_shared<Queue>();
    const auto take_chunks = [queue, count, make = &make, work = &work] {
        std::unique_lock lock(queue->mutex);
        if (queue->next == count)
            return;  // started too late: `make` and `work` may be gone already
        ++queue->workers;
        lock.unlock();
        State state = (*make)();
        lock.lock();
        while (queue->next < count) {
            const std::size_t chunk = queue->next++;
            lock.unlock();
            (*work)(chunk, state);
            lock.lock();
        }
        queue->states.push_back(std::move(state));
        if (--queue->workers == 0)
            queue->finished.notify_all();
    };
    for (unsigned helper = 1; helper < threads; ++helper) {
        try {
            std::thread(take_chunks).detach();
        } catch (const std::system_error&) {
            break;  // the chunks are left to the others
        }
    }
    take_chunks();
    std::unique_lock lock(queue->mutex);
    queue->finished.wait(lock, [&] { return queue->next == count && queue->workers == 0; });
    return std::move(queue->states);
}

// The row-by-row formula's last steps: √vv·√qq, at least 1e-8 (a zero vector on either side scores
// 0), and the score.
float score_denominator(const BlockHead& head, std::uint32_t lane, float query_norm)
{
    constexpr float smallest_denominator = 1e-8f;
    const float denominator = std::sqrt(head.norms_squared[lane]) * query_norm;
    return denominator < smallest_denominator ? smallest_denominator : denominator;
}

float exact_score(const BlockHead& head, std::uint32_t lane, float dot, float query_norm)
{
    return dot / score_denominator(head, lane, query_norm);
}

// A row that the codes could not rule out, and the most it can score.
struct Candidate {
    double highest = 0;
    std::uint32_t block = 0;
    std::uint32_t lane = 0;
};

// What one thread learns from the codes: the k best lower bounds (a min-heap) and the candidates.
struct Bounds {
    std::vector<double> lowest_kept;
    std::vector<Candidate> candidates;
};

// A block being filled while the file is rebuilt.
struct PendingBlock {
    BlockHead head{};
    std::vector<std::byte> bytes;  // the block as written, its head copied in last
};

}  // namespace

// A hold on the lock file, shared or exclusive; released when it goes.
class MemoryVectorFile::Lock {
public:
    explicit Lock(int fd) : m_fd(fd) {}
    Lock(Lock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Lock& operator=(Lock&& other) noexcept
    {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    ~Lock() { release(); }
    void release()
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
        m_fd = -1;
    }

private:
    int m_fd;
};

MemoryVectorFile::~MemoryVectorFile()
{
    close();
}

Result<MemoryVectorFile::Lock> MemoryVectorFile::lock(int operation)
{
    const std::string path = m_path.string() + ".lock";
    for (;;) {
        if (!m_lock_file) {
            m_lock_file = Descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!m_lock_file)
                return fail("向量文件无法锁定", system_error_text(errno));
        }
        // flock has no time limit of its own: try, and wait a little longer each time.
        const auto deadline = std::chrono::steady_clock::now() + lock_wait;
        for (std::chrono::milliseconds pause{1}; ::flock(m_lock_file.get(), operation | LOCK_NB) != 0;
             pause = std::min(pause * 2, std::chrono::milliseconds{32})) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return fail("向量文件无法锁定", system_error_text(errno));
            if (std::chrono::steady_clock::now() >= deadline)
                return fail("向量文件正被另一进程占用", "lock wait timed out");
            std::this_thread::sleep_for(pause);
        }
        // A lock file removed or replaced meanwhile would let another process lock a different one.
        struct stat named {}, held {};
        if (::stat(path.c_str(), &named) == 0 && ::fstat(m_lock_file.get(), &held) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            return Lock(m_lock_file.get());
        ::flock(m_lock_file.get(), LOCK_UN);
        m_lock_file.reset();
    }
}

// Whether the mapping holds the table as of `stamp` and the file still has every byte a search
// reads, with the header it had when mapped. Only under the lock, so that it stays true while held.
bool MemoryVectorFile::holds(std::int64_t stamp) const
{
    if (!m_map || m_stamp != stamp)
        return false;
    struct stat status {};
    if (::fstat(m_file.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) < m_used_bytes)
        return false;
    FileHeader header;
    std::memcpy(&header, m_map, sizeof header);
    return header.check == header_check(header) && header.stamp == m_stamp && header.rows == m_rows &&
           header.used_bytes == m_used_bytes;
}

void MemoryVectorFile::close()
{
    m_guard.unwatch();
    if (m_map)
        ::munmap(const_cast<std::byte*>(m_map), m_mapped_bytes);
    m_file.reset();
    m_map = nullptr;
    m_mapped_bytes = 0;
    m_blocks.clear();
    m_rows = 0;
    m_used_bytes = 0;
}

Result<> MemoryVectorFile::map_existing()
{
    close();
    Descriptor fd(::open(m_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return fail("向量文件无法打开", system_error_text(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < static_cast<off_t>(header_bytes))
        return fail("向量文件已损坏", "too short");
    const auto size = static_cast<std::size_t>(status.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED)
        return fail("向量文件无法映射", system_error_text(errno));
    // The mapping and descriptor are the object's from here; close() undoes both on any failure.
    m_map = static_cast<const std::byte*>(map);
    m_mapped_bytes = size;
    m_file = std::move(fd);
    (void)m_guard.watch(map, size);  // unguarded when too many files are mapped: as before
    (void)::madvise(map, size, MADV_WILLNEED);  // read ahead of the first search

    const auto damaged = [&](const char* why) -> Result<> {
        close();
        return fail("向量文件已损坏", why);
    };
    FileHeader header;
    std::memcpy(&header, m_map, sizeof header);
    if (std::memcmp(header.magic, file_magic, sizeof file_magic) != 0 || header.version != format_version ||
        header.block_rows != block_rows || header.byte_order != byte_order_mark || header.check != header_check(header))
        return damaged("header");
    if (header.used_bytes < header_bytes || header.used_bytes > size)
        return damaged("length");

    // Each dimension's rows must come in rising row id order, as the table gives them.
    std::unordered_map<std::uint32_t, std::int64_t> last_row_id;
    std::uint64_t rows = 0;
    std::vector<Block> blocks;
    for (std::size_t offset = header_bytes; offset < header.used_bytes;) {
        if (header.used_bytes - offset < block_head_bytes)
            return damaged("block head");
        BlockHead head;
        std::memcpy(&head, m_map + offset, sizeof head);
        if (head.dimension == 0 || head.dimension > largest_dimension || head.count == 0 || head.count > block_rows ||
            block_bytes(head.dimension) > header.used_bytes - offset)
            return damaged("block");
        auto& last = last_row_id.try_emplace(head.dimension, std::numeric_limits<std::int64_t>::min()).first->second;
        for (std::uint32_t lane = 0; lane < head.count; ++lane) {
            if (head.row_ids[lane] <= last)
                return damaged("row order");
            last = head.row_ids[lane];
        }
        blocks.push_back({offset, head.dimension, head.count});
        rows += head.count;
        offset += block_bytes(head.dimension);
    }
    if (rows != header.rows)
        return damaged("row count");
    if (m_guard.faulted())
        return damaged("cut short while checked");
    m_stamp = header.stamp;
    m_rows = rows;
    m_used_bytes = header.used_bytes;
    m_blocks = std::move(blocks);
    return {};
}


Result<> MemoryVectorFile::rebuild(Connection& connection, std::int64_t stamp)
{
    const auto started = std::chrono::steady_clock::now();
    close();
    const std::string temp = m_path.string() + ".tmp";
    ::unlink(temp.c_str());  // left by a rebuild that did not finish
    Descriptor fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return fail("向量文件无法创建", system_error_text(errno));
    struct RemoveUnlessKept {
        const std::string& path;
        bool kept = false;
        ~RemoveUnlessKept()
        {
            if (!kept)
                ::unlink(path.c_str());
        }
    } temp_file{temp};

    std::vector<std::byte> pending_bytes;
    pending_bytes.reserve(rebuild_write_bytes);
    std::size_t written_to = header_bytes;  // where pending_bytes starts in the file
    const auto flush = [&]() -> Result<> {
        TRY(write_at(fd.get(), pending_bytes.data(), pending_bytes.size(), written_to));
        written_to += pending_bytes.size();
        pending_bytes.clear();
        return {};
    };
    std::uint64_t rows = 0;
    const auto emit = [&](PendingBlock& block) -> Result<> {
        std::memcpy(block.bytes.data(), &block.head, sizeof block.head);
        pending_bytes.insert(pending_bytes.end(), block.bytes.begin(), block.bytes.end());
        rows += block.head.count;
        block.head = BlockHead{};
        std::ranges::fill(block.bytes, std::byte{0});
        if (pending_bytes.size() >= rebuild_write_bytes)
            TRY(flush());
        return {};
    };

    // The rows a table scan would score: text content and a BLOB of at least one value.
    std::map<std::uint32_t, PendingBlock> filling;
    std::vector<float> row;
    auto statement = TRY(connection.prepare(
        "SELECT id, embedding FROM memory_embeddings WHERE typeof(content) = 'text' ORDER BY id"));
    while (TRY(statement.step())) {
        const auto id = statement.integer(0);
        const auto blob = statement.blob(1);
        if (!id || !blob || blob->size() < 4)
            continue;
        if (blob->size() / 4 > largest_dimension)
            return fail("向量过长", std::to_string(blob->size() / 4));
        const auto dimension = static_cast<std::uint32_t>(blob->size() / 4);
        PendingBlock& block = filling[dimension];
        if (block.bytes.empty())
            block.bytes.assign(block_bytes(dimension), std::byte{0});
        block.head.dimension = dimension;
        row.resize(dimension);
        for (std::size_t i = 0; i < dimension; ++i)
            row[i] = read_float_le(blob->data() + 4 * i);
        put_row(block.bytes.data(), block.head, row, *id);
        if (block.head.count == block_rows)
            TRY(emit(block));
    }
    for (auto& [dimension, block] : filling) {
        if (block.head.count > 0)
            TRY(emit(block));
    }
    TRY(flush());

    TRY(write_header(fd.get(), stamp, rows, written_to));
    // Every value is on the disk before the file can be found under its name.
    if (::fdatasync(fd.get()) != 0)
        return fail("写入向量文件失败", system_error_text(errno));
    if (::rename(temp.c_str(), m_path.c_str()) != 0)
        return fail("向量文件无法创建", system_error_text(errno));
    temp_file.kept = true;
    TRY(map_existing());
    if (m_stamp != stamp) {
        close();
        return fail("向量文件已损坏", "changed while rebuilt");
    }
    spdlog::info("[memory] vector file rebuilt: {} rows, {} bytes, {} ms", rows, written_to,
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return {};
}

Result<std::vector<VectorHit>> MemoryVectorFile::search(Connection& connection, std::int64_t stamp,
                                                        std::span<const float> query, std::size_t top_k,
                                                        const std::vector<std::int64_t>* allowed)
{
    auto held = TRY(lock(LOCK_SH));
    if (!holds(stamp) && !(map_existing() && holds(stamp))) {
        held.release();  // a rebuild holds the lock alone
        TRY(bring_in_step(connection, stamp));
        held = TRY(lock(LOCK_SH));
        if (!holds(stamp))
            return fail("向量文件不可用", "changed by another process");  // this once, the table is scanned
    }
    auto hits = best(query, top_k, allowed);
    if (m_guard.faulted()) {
        close();
        return fail("向量文件已损坏", "cut short while read");
    }
    return hits;
}

Result<> MemoryVectorFile::bring_in_step(Connection& connection, std::int64_t stamp)
{
    const auto held = TRY(lock(LOCK_EX));
    // Another process may have brought the file in step while this one waited.
    if (map_existing() && m_stamp == stamp)
        return {};
    if (m_rebuild_failed && m_failed_stamp == stamp)
        return fail("向量文件不可用");
    auto rebuilt = rebuild(connection, stamp);
    if (!rebuilt) {
        spdlog::warn("[memory] vector file {} not rebuilt, searches scan the table: {} ({})", m_path.string(),
                     rebuilt.error().text, rebuilt.error().detail);
        m_rebuild_failed = true;
        m_failed_stamp = stamp;
        close();
    }
    return rebuilt;
}

std::vector<VectorHit> MemoryVectorFile::best(std::span<const float> query, std::size_t top_k,
                                              const std::vector<std::int64_t>* allowed) const
{
    std::vector<const Block*> blocks;
    std::size_t rows = 0;
    for (const auto& block : m_blocks) {
        if (block.dimension == query.size()) {
            blocks.push_back(&block);
            rows += block.count;
        }
    }
    top_k = std::min(top_k, rows);
    if (top_k == 0 || !m_map)
        return {};
    static const BlockDots block_dots = block_dots_for_this_cpu();
    static const bool codes_usable = __builtin_cpu_supports("avx2");
    const auto dimension = static_cast<std::uint32_t>(query.size());
    const float query_norm = std::sqrt(squared_norm(query));
    const auto is_allowed = [&](std::int64_t row_id) { return !allowed || std::ranges::binary_search(*allowed, row_id); };
    const auto threads_for = [&](std::size_t bytes) {
        return static_cast<unsigned>(std::clamp<std::size_t>(
            bytes / bytes_per_thread, 1, std::max(1u, std::min(most_threads, std::thread::hardware_concurrency()))));
    };
    // Scores blocks first … end − 1 from their floats: every allowed lane, or only `lanes` (sorted).
    const auto score_blocks = [&](std::size_t first, std::size_t end, const std::vector<std::uint32_t>* lanes,
                                  BestHits& best) {
        float dots[block_rows];
        for (std::size_t b = first; b < end; ++b) {
            const std::byte* start = m_map + blocks[b]->offset;
            BlockHead head;
            std::memcpy(&head, start, sizeof head);
            block_dots(start + block_head_bytes, query, dots);
            // The count checked when the file was mapped, never the one read now.
            for (std::uint32_t lane = 0; lane < blocks[b]->count; ++lane) {
                if (lanes && !std::ranges::binary_search(*lanes, lane))
                    continue;
                const VectorHit hit{head.row_ids[lane], exact_score(head, lane, dots[lane], query_norm)};
                if (std::isnan(hit.score) || !best.wants(hit))
                    continue;  // NaN: a stored NaN or infinity, which no order can place
                if (!lanes && !is_allowed(hit.row_id))
                    continue;
                best.add(hit);
            }
        }
    };
    std::vector<BestHits> kept;
    const auto codes = codes_usable ? query_codes(query) : std::nullopt;
    if (!codes) {
        // Every row from its floats.
        const std::size_t per_chunk = std::max<std::size_t>(1, chunk_bytes / block_bytes(dimension));
        kept = run_in_chunks<BestHits>(
            (blocks.size() + per_chunk - 1) / per_chunk, threads_for(blocks.size() * block_bytes(dimension)),
            [&] { return BestHits(top_k); },
            [&](std::size_t chunk, BestHits& best) {
                score_blocks(chunk * per_chunk, std::min(blocks.size(), (chunk + 1) * per_chunk), nullptr, best);
            });
    } else {
        // First every row's score bounded from the codes (a quarter of the bytes), then only the rows
        // whose bound reaches the k best lower bounds scored from their floats. With
        // value = step·code + e on both sides, the true dot product lies within
        // ‖e_v‖·‖step_q·code_q‖ + ‖e_q‖·‖step_v·code_v‖ + ‖e_q‖·‖e_v‖ (Cauchy–Schwarz) of
        // step_v·step_q·Σ code·code; the float sums differ from it by at most (n + 2)·2⁻²³·|q|·|v|,
        // and the division by less.
        const std::size_t per_chunk = std::max<std::size_t>(1, chunk_bytes / code_bytes(dimension));
        const double n = dimension;
        const double rounding = (n + 2) * std::ldexp(1.0, -23) * 1.01;
        const auto bounds = run_in_chunks<Bounds>(
            (blocks.size() + per_chunk - 1) / per_chunk, threads_for(blocks.size() * code_bytes(dimension)),
            [&] { return Bounds{}; },
            [&](std::size_t chunk, Bounds& found) {
                std::int32_t dots[block_rows];
                const auto keep_low = [&](double low) {
                    if (found.lowest_kept.size() < top_k) {
                        found.lowest_kept.push_back(low);
                        std::ranges::push_heap(found.lowest_kept, std::greater{});
                    } else if (low > found.lowest_kept.front()) {
                        std::ranges::pop_heap(found.lowest_kept, std::greater{});
                        found.lowest_kept.back() = low;
                        std::ranges::push_heap(found.lowest_kept, std::greater{});
                    }
                };
                const std::size_t end = std::min(blocks.size(), (chunk + 1) * per_chunk);
                for (std::size_t b = chunk * per_chunk; b < end; ++b) {
                    const std::byte* start = m_map + blocks[b]->offset;
                    BlockHead head;
                    std::memcpy(&head, start, sizeof head);
                    block_code_dots(start + codes_offset(dimension), codes->pairs, dots);
                    for (std::uint32_t lane = 0; lane < blocks[b]->count; ++lane) {
                        if (!is_allowed(head.row_ids[lane]))
                            continue;
                        const double norms = std::sqrt(static_cast<double>(head.norms_squared[lane])) * query_norm;
                        const double denominator = score_denominator(head, lane, query_norm);
                        const double step = head.code_steps[lane], error = head.code_errors[lane];
                        if (!std::isfinite(step) || !std::isfinite(norms) || !std::isfinite(denominator) ||
                            !std::isfinite(static_cast<double>(head.code_magnitudes[lane]))) {
                            found.candidates.push_back({std::numeric_limits<double>::infinity(), static_cast<std::uint32_t>(b), lane});
                            continue;
                        }
                        const double estimate = step * codes->step * dots[lane];
                        const double spread = error * codes->magnitude + codes->error * head.code_magnitudes[lane] +
                                              codes->error * error + rounding * norms +
                                              n * std::ldexp(1.0, -148);  // products that fall below the normal range
                        const double slack = std::ldexp(std::abs(estimate) + spread, -20) / denominator + 1e-30;
                        const double low = (estimate - spread) / denominator - slack;
                        const double high = (estimate + spread) / denominator + slack;
                        if (found.lowest_kept.size() < top_k || high >= found.lowest_kept.front())
                            found.candidates.push_back({high, static_cast<std::uint32_t>(b), lane});
                        keep_low(low);
                    }
                }
            });
        // The k-th best lower bound over all threads: no row above whose bound stays below it.
        std::vector<double> lows;
        for (const auto& found : bounds)
            lows.insert(lows.end(), found.lowest_kept.begin(), found.lowest_kept.end());
        double floor = -std::numeric_limits<double>::infinity();
        if (lows.size() >= top_k) {
            std::ranges::nth_element(lows, lows.begin() + static_cast<std::ptrdiff_t>(top_k - 1), std::greater{});
            floor = lows[top_k - 1];
        }
        std::map<std::uint32_t, std::vector<std::uint32_t>> lanes_by_block;
        for (const auto& found : bounds) {
            for (const auto& candidate : found.candidates) {
                if (candidate.highest >= floor)
                    lanes_by_block[candidate.block].push_back(candidate.lane);
            }
        }
        std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> to_score(lanes_by_block.begin(), lanes_by_block.end());
        for (auto& [block, lanes] : to_score)
            std::ranges::sort(lanes);
        const std::size_t per_chunk_exact = std::max<std::size_t>(1, chunk_bytes / block_bytes(dimension));
        kept = run_in_chunks<BestHits>(
            (to_score.size() + per_chunk_exact - 1) / per_chunk_exact, threads_for(to_score.size() * block_bytes(dimension)),
            [&] { return BestHits(top_k); },
            [&](std::size_t chunk, BestHits& best) {
                const std::size_t end = std::min(to_score.size(), (chunk + 1) * per_chunk_exact);
                for (std::size_t i = chunk * per_chunk_exact; i < end; ++i)
                    score_blocks(to_score[i].first, to_score[i].first + 1, &to_score[i].second, best);
            });
    }

    std::vector<VectorHit> hits;
    for (auto& share : kept) {
        const auto taken = share.take();
        hits.insert(hits.end(), taken.begin(), taken.end());
    }
    std::ranges::sort(hits, better);
    if (hits.size() > top_k)
        hits.resize(top_k);
    return hits;
}

void MemoryVectorFile::append(std::int64_t before, std::int64_t after, std::int64_t row_id,
                              std::span<const float> vector)
{
    const auto held = lock(LOCK_EX);
    if (!held)
        return;
    if (!holds(before) && !(map_existing() && holds(before)))
        return;  // behind already: the next search rebuilds it
    const std::size_t dimension = vector.size();
    if (dimension > largest_dimension)
        return;
    if (dimension == 0) {  // a row no search matches: only the stamp moves
        if (write_header(m_file.get(), after, m_rows, m_used_bytes))
            m_stamp = after;
        return;
    }
    const auto d = static_cast<std::uint32_t>(dimension);
    const bool into_tail = !m_blocks.empty() && m_blocks.back().dimension == d && m_blocks.back().count < block_rows &&
                           m_blocks.back().offset + block_bytes(d) == m_used_bytes;
    const std::size_t offset = into_tail ? m_blocks.back().offset : m_used_bytes;
    std::vector<std::byte> block(block_bytes(d));
    BlockHead head{};
    if (into_tail) {
        std::memcpy(block.data(), m_map + offset, block.size());
        if (m_guard.faulted()) {
            close();
            return;
        }
        std::memcpy(&head, block.data(), sizeof head);
        if (head.count != m_blocks.back().count || head.row_ids[head.count - 1] >= row_id)
            return;
    } else {
        head.dimension = d;
    }
    put_row(block.data(), head, vector, row_id);
    std::memcpy(block.data(), &head, sizeof head);

    // The block is on the disk before the header counts it; a failure on the way leaves the header
    // naming the old stamp, and the file is rebuilt.
    if (!write_at(m_file.get(), block.data(), block.size(), offset) || ::fdatasync(m_file.get()) != 0)
        return;
    const std::size_t used_bytes = std::max(m_used_bytes, offset + block.size());
    if (!write_header(m_file.get(), after, m_rows + 1, used_bytes))
        return;
    if (used_bytes > m_mapped_bytes) {
        // Growing the mapping in place keeps the pages already mapped.
        void* grown = ::mremap(const_cast<std::byte*>(m_map), m_mapped_bytes, used_bytes, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) {
            close();
            return;
        }
        m_map = static_cast<const std::byte*>(grown);
        m_mapped_bytes = used_bytes;
        (void)m_guard.watch(grown, used_bytes);
    }
    if (into_tail)
        ++m_blocks.back().count;
    else
        m_blocks.push_back({offset, d, 1});
    m_rows += 1;
    m_used_bytes = used_bytes;
    m_stamp = after;
}

}  // namespace orvane::db
