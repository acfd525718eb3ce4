// How a page's call is decided against the permission table.
#include "context/permissions.h"

#include "core/logging.h"

#include <fmt/format.h>

namespace orvane::context {

namespace {

// "*" any run of characters, "?" one character.
bool glob_matches(std::string_view pattern, std::string_view text)
{
    // star is the last "*" passed, and resume is where its run currently ends in the text. With
    // "a*c" and "abcc" the first "c" matches too early; the pattern goes back to just after the
    // "*", the run grows to "bc", and the last "c" completes the match.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else
            return false;
    }
    // The text is used up, so only "*" may remain: "main*" matches "main".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// An empty list matches nothing, so a grant without webview or window patterns never applies.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label)
{
    for (const auto& pattern : patterns)
        if (glob_matches(pattern, label))
            return true;
    return false;
}

bool grant_matches(const CommandGrant& grant, const IncomingCall& call)
{
    // The two kinds exclude each other: a local grant never serves a remote page, nor a remote
    // grant a local one, whatever its URL pattern.
    bool origin = grant.origin_kind == OriginKind::Local
                      ? call.local_origin
                      : !call.local_origin && glob_matches(grant.remote_url_pattern, call.origin_url);
    return origin && (any_matches(grant.webview_patterns, call.webview_label) || any_matches(grant.window_patterns, call.window_label));
}

CallDecision refused(std::string text) { return {CallDecision::Kind::Refused, std::move(text), {}, {}}; }

}  // namespace

CallDecision decide_call(const PermissionAuthority& authority, std::string_view expected_key, const IncomingCall& call)
{
    // The report goes to standard error: the received key is masked, and nothing of the expected
    // one is shown, since the key guards the bridge.
    if (call.key != expected_key)
        return {CallDecision::Kind::Drop,
                fmt::format("dropped a call of {}: its invoke key {} is not the expected one", call.command,
                            mask_secret(call.key)),
                {}, {}};

    const auto& table = authority.resolved();
    // App commands of local pages skip the table unless it is set to check them; from a remote
    // origin they need a grant.
    if (!call.command.starts_with("plugin:") && call.local_origin && !table.checks_app_commands)
        return {CallDecision::Kind::Dispatch, {}, {}, {}};
    // Answered before the allow and deny lists are consulted, so it carries no grants or scopes.
    if (call.command == channel_fetch_command)
        return {CallDecision::Kind::Facility, {}, {}, {}};

    auto not_allowed = [&] { return refused(fmt::format("Command {} not allowed by ACL", call.command)); };
    // Denial comes first, so no grant can bring a denied command back.
    if (table.denied.contains(call.command))
        return not_allowed();
    auto entry = table.allowed.find(call.command);
    if (entry == table.allowed.end())
        return not_allowed();
    CallDecision decision{CallDecision::Kind::Facility, {}, {}, {}};
    // Every matching grant is kept, since each may bring its own scope. The pointers lead into the
    // table, so the decision must not outlive it.
    for (const auto& grant : entry->second)
        if (grant_matches(grant, call))
            decision.grants.push_back(&grant);
    if (decision.grants.empty())
        return not_allowed();

    // One grant whose scope is missing refuses the whole call, rather than letting it run without
    // that limit.
    for (const auto* grant : decision.grants) {
        if (!grant->scope_ref)
            continue;
        auto scope = table.scopes_by_id.find(*grant->scope_ref);
        if (scope == table.scopes_by_id.end())
            return refused(fmt::format("missing command scope for key {}", *grant->scope_ref));
        decision.scopes.push_back(&scope->second);
    }
    // "plugin:fs|read_text_file" → "fs"
    auto facility = call.command.substr(7);
    facility = facility.substr(0, facility.find('|'));
    // The facility's shared scope is added after those of the grants.
    if (auto global = table.scopes_by_facility.find(facility); global != table.scopes_by_facility.end())
        decision.scopes.push_back(&global->second);
    return decision;
}

}  // namespace orvane::context
