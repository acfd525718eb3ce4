// The login and the usage report at the maker's web service. Both post JSON and hand the service's
// answer back unread, whatever its status. Neither stores or logs anything: the password and the
// report token travel only in the request body.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <string>
#include <string_view>

namespace orvane::online {

std::string login_url(std::string_view base);
std::string report_usage_url(std::string_view base);

// Posts {password, username} to the login endpoint (15 s). Fails with "登录请求失败: {}" when no
// answer comes, or when the answer is not UTF-8 or too large. Blocking.
Result<std::string> orvane_login(const std::string& base, const std::string& username, const std::string& password);

// The report body: the sums of the usage table, the total per tool (by tool id), the local time
// now and the token, keys in alphabetical order. Fails with the database's text.
Result<json> usage_report_body(const db::Database& database, const std::string& report_token);

// Posts the report body to the usage endpoint (15 s). Fails with the database's text (nothing is
// sent), "上报请求失败: {}" when no answer comes, or when the answer is not UTF-8 or too large.
// Blocking.
Result<std::string> orvane_report_usage(const std::string& base, const db::Database& database,
                                        const std::string& report_token);

}  // namespace orvane::online
