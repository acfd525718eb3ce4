// The maker's current announcement: fetched from the web service and handed to the page as one
// record. The fetch never fails; whatever goes wrong is logged and gives no record (null to the page).
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::online {

struct Announcement {
    bool enabled = false;
    std::int64_t id = 0;
    std::string title;
    std::string content;
    std::string link;
    std::string external_link;
    std::string level = "info";  // what the page styles an announcement without one as
    std::string category;
    std::vector<std::string> categories;
    std::string start_date;
    std::string end_date;
    std::string audience;
    std::string updated_at;
};
// All thirteen members, in field order.
void to_json(ordered_json& out, const Announcement& announcement);

// The service's address under `base`.
std::string announcement_url(std::string_view base);

// Reads the service's JSON object strictly: every member optional (a missing `level` is "info"),
// unknown members ignored, but a member of the wrong type (null included) or a member named twice
// makes the whole answer unreadable. Pure; any thread.
Result<Announcement> read_announcement(std::string_view body);

// GETs the announcement with a 5-second limit and reads it; logs each step under
// "[announcement]". None when there is no announcement to be had (no answer, a status outside 2xx,
// a body that is not an announcement object). Blocking: holds the calling thread for at most about
// 5 seconds.
std::optional<Announcement> fetch_announcement(const std::string& base);

}  // namespace orvane::online
