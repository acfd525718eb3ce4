// Installing a market skill named by an install link. The caller neither waits for it nor relies on
// its outcome: the page hears of it through the "tarnwell-toast" event.
#pragma once
#include <string>

namespace orvane::skills {

// Runs on the calling thread (start it as a task): installs the skill `slug`, taken as it stands,
// and emits "tarnwell-toast" {success, message}. Any thread.
void install_skill_from_link(const std::string& slug);

}  // namespace orvane::skills
