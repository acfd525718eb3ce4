// Names the JSON types without the big header. `json` sorts object keys (event payloads and other
// key-by-key objects); `ordered_json` keeps insertion order (records with fixed fields).
#pragma once
#include <nlohmann/json_fwd.hpp>

namespace orvane {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}
