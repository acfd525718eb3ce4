// npm registries that fail as networks do, on loopback, for the tests of what a failed
// installation leaves and says:
//   RefusingRegistry  an address where nothing listens (its port bound, never listening, so no
//                     other program takes it meanwhile): npm's connections are refused
//   BrokenRegistry    tests/peers/broken_registry.mjs: serves one package whose tarball breaks off
//                     after its package.json, cut (npm fails at once) or stalled (npm waits), or
//                     comes whole with an install script that fails as a blocked download does
#pragma once
#include <memory>
#include <string>

namespace orvane::testing {

class RefusingRegistry {
public:
    RefusingRegistry();
    ~RefusingRegistry();
    RefusingRegistry(const RefusingRegistry&) = delete;
    RefusingRegistry& operator=(const RefusingRegistry&) = delete;

    // "http://127.0.0.1:PORT/"
    const std::string& url() const { return m_url; }

private:
    int m_socket = -1;
    std::string m_url;
};

class BrokenRegistry {
public:
    enum class Tarball { Cut, Stalled, ScriptFails };
    // Listening when it returns; throws std::runtime_error when node does not report an address
    // within 30 s.
    BrokenRegistry(Tarball tarball, const std::string& package);
    ~BrokenRegistry();  // ends the peer
    BrokenRegistry(const BrokenRegistry&) = delete;
    BrokenRegistry& operator=(const BrokenRegistry&) = delete;

    // "http://127.0.0.1:PORT/"
    const std::string& url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::testing
