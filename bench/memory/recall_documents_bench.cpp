// Recall and document text: the top 5 by cosine over 100 000 stored 1024-float vectors (aim: under
// 30 ms), and the DOCX, XLSX and PDF readers on the same 50 files against pdftotext and the Python
// reference readers (the ratio of their times is printed as a counter).
#include "core/child_process.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/memory_embeddings.h"
#include "memory/documents/document_text.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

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
    }
};

void recall_top5(benchmark::State& state)
{
    static StoredVectors stored;
    std::mt19937 random(11);
    const auto query = random_vector(random);
    for (auto _ : state) {
        auto matches = db::search_memory_embeddings(stored.database, query, 5, std::nullopt);
        if (matches.size() != 5)
            state.SkipWithError("recall found fewer than 5");
        benchmark::DoNotOptimize(matches.data());
    }
}
BENCHMARK(recall_top5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
