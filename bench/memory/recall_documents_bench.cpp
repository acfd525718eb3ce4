// Recall and document text: the top 5 by cosine over 100 000 stored 1024-float vectors (aim: under
// 30 ms) warm, in the first search of a process, with the vector file read from the disk, and
// through the table scan; the memory the mapped vectors cost; and the DOCX, XLSX and PDF readers on
// the same 50 files against pdftotext and the Python reference readers (the ratio of their times is
// printed as a counter).
#include "core/process/child_process.h"
#include "db/agent/memory_embeddings.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "memory/documents/document_text.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr int stored_vectors = 100'000;
constexpr std::size_t dimensions = 1024;

std::vector<float> random_vector(std::mt19937& random)
{
    std::normal_distribution<float> value;
    std::vector<float> vector(dimensions);
    for (auto& v : vector)
        v = value(random);
    return vector;
}

// One database with the vectors, made once for every run of the recall benchmark.
struct StoredVectors {
    testing::TempHome home;
    db::Database database = db::open_app_database().value();
    StoredVectors()
    {
        std::mt19937 random(7);
        auto stored = database.with_connection([&](db::Connection& connection) -> Result<> {
            return connection.transaction([&]() -> Result<> {
                for (int i = 0; i < stored_vectors; ++i) {
                    const auto blob = db::vector_to_blob(random_vector(random));
                    auto insert = TRY(connection.prepare("INSERT INTO memory_embeddings (source_type, content, embedding, "
                                                         "model) VALUES ('memory', ?1, ?2, 'bench')"));
                    insert.bind(1, fmt::format("memory {}", i)).bind(2, std::span(blob));
                    TRY(insert.run());
                }
                return {};
            });
        });
        if (!stored)
            throw std::runtime_error(stored.error().text);
        std::mt19937 query_random(3);
        (void)db::search_memory_embeddings(database, random_vector(query_random), 5, std::nullopt);  // builds the vector file
    }
};

StoredVectors& stored_vectors_once()
{
    static StoredVectors stored;
    return stored;
}

std::vector<float> recall_query()
{
    std::mt19937 random(11);
    return random_vector(random);
}

void search_top5(benchmark::State& state, const db::Database& database, std::span<const float> query)
{
    auto matches = db::search_memory_embeddings(database, query, 5, std::nullopt);
    if (matches.size() != 5)
        state.SkipWithError("recall found fewer than 5");
    benchmark::DoNotOptimize(matches.data());
}

// Kilobytes of a field of /proc/self/smaps: summed over the whole process, or over the mappings of
// one file.
double smaps_megabytes(std::string_view field, const std::string& only_file = {})
{
    std::ifstream smaps("/proc/self/smaps");
    double kilobytes = 0;
    bool counted = only_file.empty();
    for (std::string line; std::getline(smaps, line);) {
        if (line.find('-') < line.find(' ')) {  // a mapping's first line: "start-end perms offset … path"
            counted = only_file.empty() || line.ends_with(only_file);
            continue;
        }
        if (counted && line.starts_with(field) && line[field.size()] == ':')
            kilobytes += std::stod(line.substr(field.size() + 1));
    }
    return kilobytes / 1024;
}

// Warm: the vector file is mapped and in the page cache.
void recall_top5(benchmark::State& state)
{
    auto& stored = stored_vectors_once();
    const auto query = recall_query();
    for (auto _ : state)
        search_top5(state, stored.database, query);
    const auto vectors = db::memory_vector_file_path(stored.home.app_data() / "tarnwell.db").string();
    state.counters["process_private_dirty_mb"] = smaps_megabytes("Private_Dirty");
    state.counters["vectors_resident_mb"] = smaps_megabytes("Rss", vectors);
    state.counters["vectors_private_dirty_mb"] = smaps_megabytes("Private_Dirty", vectors);
}
BENCHMARK(recall_top5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first search of a process: the file is mapped and checked again, its pages still cached.
void recall_top5_first_search(benchmark::State& state)
{
    auto& stored = stored_vectors_once();
    const auto query = recall_query();
    for (auto _ : state) {
        state.PauseTiming();
        db::release_memory_vector_files();
        state.ResumeTiming();
        search_top5(state, stored.database, query);
    }
}
BENCHMARK(recall_top5_first_search)->Unit(benchmark::kMillisecond)->Iterations(10);

// Cold: the file's pages are dropped from the page cache first, so the search reads the disk.
void recall_top5_from_disk(benchmark::State& state)
{
    auto& stored = stored_vectors_once();
    const auto query = recall_query();
    const auto vectors = db::memory_vector_file_path(stored.home.app_data() / "tarnwell.db");
    for (auto _ : state) {
        state.PauseTiming();
        db::release_memory_vector_files();
        const int fd = ::open(vectors.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        state.ResumeTiming();
        search_top5(state, stored.database, query);
    }
}
BENCHMARK(recall_top5_from_disk)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first search after the file went missing (as after an upgrade): the file is rebuilt from the table.
void recall_top5_rebuild(benchmark::State& state)
{
    auto& stored = stored_vectors_once();
    const auto query = recall_query();
    const auto vectors = db::memory_vector_file_path(stored.home.app_data() / "tarnwell.db");
    for (auto _ : state) {
        state.PauseTiming();
        db::release_memory_vector_files();
        fs::remove(vectors);
        state.ResumeTiming();
        search_top5(state, stored.database, query);
    }
}
BENCHMARK(recall_top5_rebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// The baseline: the same search scanning the table's rows.
void recall_top5_table_scan(benchmark::State& state)
{
    auto& stored = stored_vectors_once();
    const auto query = recall_query();
    for (auto _ : state) {
        auto matches = db::scan_memory_embeddings(stored.database, query, 5, std::nullopt);
        benchmark::DoNotOptimize(matches.data());
    }
}
BENCHMARK(recall_top5_table_scan)->Unit(benchmark::kMillisecond)->Iterations(3);

fs::path fixtures()
{
    return testing::source_dir() / "tests/memory/fixtures";
}

// 50 files: 17 DOCX, 17 XLSX and 16 PDF copies of the fixtures, each under a name of its own.
struct DocumentSet {
    testing::TempHome home;
    std::vector<fs::path> files;
    DocumentSet()
    {
        const char* sources[] = {"doc.docx", "book.xlsx", "pages.pdf"};
        for (int i = 0; i < 50; ++i) {
            const fs::path source = fixtures() / sources[i % 3];
            files.push_back(home.tmp() / fmt::format("{}{}", i, source.extension().string()));
            fs::copy_file(source, files.back());
        }
    }
    double reference_seconds() const
    {
        const auto started = std::chrono::steady_clock::now();
        const auto run = [](std::vector<std::string> argv) {
            SpawnOptions spawn;
            spawn.argv = std::move(argv);
            (void)run_captured(std::move(spawn));
        };
        std::vector<std::string> office = {"/usr/bin/python3", (fixtures().parent_path() / "reference_text.py").string()};
        for (const auto& file : files) {
            if (file.extension() == ".pdf")
                run({"pdftotext", "-raw", file.string(), "-"});
            else
                office.push_back(file.string());
        }
        run(office);  // one interpreter reads every office file
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
};

void documents_50_files(benchmark::State& state)
{
    static DocumentSet set;
    static const double reference = set.reference_seconds();
    double ours = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (const auto& file : set.files) {
            auto text = memory::parse_binary_file(file.string());
            if (!text)
                state.SkipWithError(text.error().text.c_str());
            benchmark::DoNotOptimize(text);
        }
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["reference_ms"] = reference * 1000;
    state.counters["reference_over_ours"] = reference / (ours / static_cast<double>(state.iterations()));
}
BENCHMARK(documents_50_files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
