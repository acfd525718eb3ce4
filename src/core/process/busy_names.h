// Names that one operation at a time may hold (a tool being installed, a skill being replaced),
// across the command thread and the tasks. Any thread; never waits.
#pragma once
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane {

class BusyNames {
public:
    // Releases its name on destruction.
    class Hold {
    public:
        Hold(Hold&& other) noexcept : m_names(other.m_names), m_name(std::move(other.m_name)) { other.m_names = nullptr; }
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        friend class BusyNames;
        Hold(BusyNames& names, std::string name) : m_names(&names), m_name(std::move(name)) {}
        BusyNames* m_names;  // null once moved from
        std::string m_name;
    };

    // Holds `name`; nothing while another holder has it.
    std::optional<Hold> take(std::string_view name);

private:
    std::mutex m_mutex;
    std::set<std::string, std::less<>> m_held;  // guarded by m_mutex
};

}  // namespace orvane
