// The skill tags "<skill:slug>" that a model writes into its answer to say it uses a skill.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvane::chat {

// The distinct slugs of every tag in `text`, in order of first appearance.
std::vector<std::string> find_skill_tags(std::string_view text);

// `text` with every tag removed.
std::string strip_skill_tags(std::string_view text);

}  // namespace orvane::chat
