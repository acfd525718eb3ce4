/*
 * Walks the skills folder and stores an embedding for each skill that has none yet, made from the
 * start of its SKILL.md. index_skill_embeddings visits the folders one after another on the
 * calling thread, and index_one returns quietly when a skill cannot be read or embedded, so the
 * rest still get their turn. Cancellation is checked between folders and also handed to the
 * embedding request.
 */
#include "skills/library/skill_index.h"

#include "core/task_runtime.h"
#include "core/text/utf8.h"
#include "db/agent/memory_embeddings.h"
#include "db/store/settings.h"
#include "memory/embeddings_client.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_text.h"

#include <filesystem>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <system_error>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view source_type = "skill";

void index_one(const db::Database& database, const fs::path& folder, const CancelToken* cancel)
{
    const auto slug = lossy_utf8(folder.filename().string());
    // Asked before the file is read, so a skill that already has a row costs no embedding request.
    if (db::count_memory_embeddings(database, source_type, slug))
        return;
    auto readme = read_utf8_file(folder / "SKILL.md");
    if (!readme)
        return;
    const auto text = skill_text(*readme);
    memory::EmbeddingOptions options;
    options.cancel = cancel;
    auto vector = memory::request_embedding(database, text, options);
    if (!vector) {
        spdlog::info("[skills] 索引 '{}' 跳过: {}", slug, vector.error().text);
        return;
    }
    auto config = db::load_embedding_config(database);
    // The model name is stored beside the vector; it stays empty when the configuration cannot be
    // loaded.
    const std::string model = config ? config->model : std::string();
    // A failed insert leaves no row, so the next run tries this skill again.
    (void)db::insert_memory_embedding(database, source_type, slug, fmt::format("技能 {}: {}", slug, text), *vector,
                                      model);
    spdlog::info("[skills] indexed skill '{}'", slug);
}

}  // namespace

std::string skill_text(std::string_view text)
{
    std::size_t at = 0;
    // Counts characters, not bytes, so the cut never splits a complete sequence: in "a技" `at` goes
    // from 0 to 1 to 4. A broken sequence advances one byte, which keeps the loop moving.
    for (std::size_t chars = 0; at < text.size() && chars < skill_text_chars; ++chars) {
        const auto sequence = utf8_sequence_at(text, at);
        at += sequence.complete() ? sequence.needed : 1;
    }
    return std::string(text.substr(0, at));
}

void index_skill_embeddings(const db::Database& database, const CancelToken* cancel)
{
    std::error_code error;
    fs::directory_iterator entries(skills_dir(), error);
    if (error)
        return;
    // Stepped by hand because a range-for would throw when reading the next entry fails;
    // increment(error) reports it instead.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error || (cancel && cancel->requested()))
            return;
        std::error_code ignored;
        if (entries->is_directory(ignored))
            index_one(database, entries->path(), cancel);
    }
}

}  // namespace orvane::skills
