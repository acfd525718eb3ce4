/*
 * Checks how a policy string, a list of hashes and a page become one Content-Security-Policy
 * header. The builder both returns the header and rewrites the page, replacing nonce placeholders
 * in place, so each case compares both results. build() supplies a predictable nonce source; the
 * last test leaves it out to exercise the default one.
 */
#include "context/csp_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::context {
namespace {

// Nonces count up from 1, so the expected headers can be written out.
std::string build(std::string_view policy, const std::vector<CspSourceHash>& hashes, std::string& page)
{
    // The counter is local, so each call starts afresh and no case depends on the ones run before
    // it.
    std::uint64_t next = 0;
    return build_content_security_policy(policy, hashes, page, [&] { return ++next; });
}

const CspSourceHash script_a{HashKind::Script, "'sha256-AAAA'"};
const CspSourceHash script_b{HashKind::Script, "'sha256-BBBB'"};
const CspSourceHash style_c{HashKind::Style, "'sha256-CCCC'"};

struct PolicyCase {
    const char* name;
    std::string_view policy;
    std::vector<CspSourceHash> hashes;
    std::string page;
    std::string header;
    std::string page_after;
};
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }
class PolicyHeader : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyHeader, AddsHashesAndNoncesToTheirDirectives)
{
    // The parameter is const, while the builder edits the page, so the test works on a copy.
    auto page = GetParam().page;
    EXPECT_EQ(build(GetParam().policy, GetParam().hashes, page), GetParam().header);
    EXPECT_EQ(page, GetParam().page_after);
}

// In nonces_then_hashes the directive's own sources come first, then the nonces, then the hashes;
// the two script placeholders take 1 and 2, and the style one takes 3. A policy without script-src
// does not gain one, and the script placeholder then stays in the page.
INSTANTIATE_TEST_SUITE_P(Policies, PolicyHeader, ::testing::Values(
    PolicyCase{"nothing_to_add_keeps_directives", "default-src 'self'; script-src 'unsafe-inline'", {}, "<p>",
               "default-src 'self'; script-src 'unsafe-inline'; ", "<p>"},
    PolicyCase{"hashes_after_own_sources_self_added", "script-src 'unsafe-inline' 'unsafe-eval'", {script_a, script_b}, "",
               "script-src 'unsafe-inline' 'unsafe-eval' 'self' 'sha256-AAAA' 'sha256-BBBB'; ", ""},
    PolicyCase{"self_not_doubled", "script-src 'self'", {script_a}, "", "script-src 'self' 'sha256-AAAA'; ", ""},
    PolicyCase{"style_hashes_to_style_src", "script-src 'self'; style-src 'self'", {style_c}, "",
               "script-src 'self'; style-src 'self' 'sha256-CCCC'; ", ""},
    PolicyCase{"nonces_then_hashes", "script-src 'self'; style-src 'self'", {script_a},
               "<script nonce=\"__ORVANE_SCRIPT_NONCE__\"></script><script nonce=\"__ORVANE_SCRIPT_NONCE__\"></script>"
               "<style nonce=\"__ORVANE_STYLE_NONCE__\"></style>",
               "script-src 'self' 'nonce-1' 'nonce-2' 'sha256-AAAA'; style-src 'self' 'nonce-3'; ",
               "<script nonce=\"1\"></script><script nonce=\"2\"></script><style nonce=\"3\"></style>"},
    PolicyCase{"no_script_src_no_additions", "default-src 'self'", {script_a}, "__ORVANE_SCRIPT_NONCE__",
               "default-src 'self'; ", "__ORVANE_SCRIPT_NONCE__"},
    PolicyCase{"extra_blanks_and_empty_directives", "  default-src   'self' ;; img-src data:  ", {}, "",
               "default-src 'self'; img-src data:; ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PolicyHeader, DefaultNoncesDifferPerPlaceholder)
{
    std::string page = "__ORVANE_SCRIPT_NONCE__ __ORVANE_SCRIPT_NONCE__";
    build_content_security_policy("script-src 'self'", {}, page);
    // The placeholders contain no blank, so the first blank separates the two nonces. The digits
    // check below also shows that neither placeholder survived.
    auto blank = page.find(' ');
    EXPECT_NE(page.substr(0, blank), page.substr(blank + 1));
    EXPECT_EQ(page.find_first_not_of("0123456789 "), std::string::npos);
}

}  // namespace
}  // namespace orvane::context
