// How much memory a step of a test made this process hold at its peak, from the kernel's own
// count of resident pages: the peak is reset to the present size first (/proc/self/clear_refs), so
// earlier steps do not count.
//
//   orvane::testing::PeakMemory peak;        // resets the peak
//   run_the_step();
//   EXPECT_LT(peak.growth(), 16u << 20);
#pragma once
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::testing {

class PeakMemory {
public:
    PeakMemory()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = status_bytes("VmRSS:");
    }
    // The peak resident size since construction above the size then.
    std::size_t growth() const
    {
        const auto peak = status_bytes("VmHWM:");
        return peak > m_start ? peak - m_start : 0;
    }

private:
    static std::size_t status_bytes(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field)) {
                std::istringstream value(line.substr(field.size()));
                std::size_t kib = 0;
                value >> kib;
                return kib << 10;
            }
        return 0;
    }

    std::size_t m_start = 0;
};

}  // namespace orvane::testing
