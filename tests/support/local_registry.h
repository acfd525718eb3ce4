// A local npm registry for tests: verdaccio (tests/peers/local_registry.mjs) started on a free
// loopback port with its storage in a folder of its own, from construction to destruction. Tests
// publish tiny packages to it and point npm at it, so installs and upgrades are real npm runs that
// never leave the machine.
//
//   TempHome home;
//   LocalRegistry registry;                                   // listening when it returns
//   auto dir = write_fixture_package(home.root() / "pkg", "orvane-fixture-tool", "1.0.0");
//   registry.publish(dir);                                    // npm publish, throws on failure
//   setenv("npm_config_registry", registry.url().c_str(), 1); // or the product's own setting
//
// Start-up takes a few seconds (Node and verdaccio load): share one registry per test where a test
// needs several packages.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::testing {

class LocalRegistry {
public:
    // Starts verdaccio with storage in a fresh folder under the system temporary folder; throws
    // std::runtime_error when it does not report a listening address within 60 s.
    LocalRegistry();
    ~LocalRegistry();  // stops verdaccio and removes its folder
    LocalRegistry(const LocalRegistry&) = delete;
    LocalRegistry& operator=(const LocalRegistry&) = delete;

    // "http://127.0.0.1:PORT/" (with the final "/", as npm writes registry addresses).
    const std::string& url() const;
    // An npm user configuration for this registry: a token that lets anyone publish, no update
    // check, audit or funding message. Pass it as `--userconfig` or `npm_config_userconfig`.
    const std::filesystem::path& npmrc() const;

    // `npm publish` of the package folder `package_dir` to this registry, under the dist-tag `tag`
    // when one is given (else "latest"). Throws
    // std::runtime_error with npm's output when npm fails.
    void publish(const std::filesystem::path& package_dir, std::string_view tag = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Writes a tiny npm package into `dir` (created as needed): package.json with `name`, `version`
// and one command named like the package's last name segment, a Node script that prints
// `version` for "--version" and "ran {name} {version}" otherwise. Answers `dir`.
std::filesystem::path write_fixture_package(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view version);

}  // namespace orvane::testing
