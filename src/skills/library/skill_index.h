// The embedding index of the installed skills: one row of source type "skill" per skill folder in
// the memory store, so the similarity search that recalls memories also finds skills.
#pragma once
#include "db/forward.h"
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}

namespace orvane::skills {

inline constexpr std::size_t skill_text_chars = 2000;

// `text` up to its first `skill_text_chars` code points (well-formed UTF-8 in, never cut inside one).
std::string skill_text(std::string_view text);

// Embeds, one after the other, the beginning of the SKILL.md of every skill folder that has no row
// yet, and stores "技能 {slug}: {text}" with its vector and the model. A skill without SKILL.md, or
// whose request fails, gets no row and is tried again at the next run; nothing here deletes rows.
// Failures are logged, never returned. Stops between skills and during a request once `cancel` is
// raised. Blocking: the chat runs it once per process as a background task.
void index_skill_embeddings(const db::Database& database, const CancelToken* cancel = nullptr);

}  // namespace orvane::skills
