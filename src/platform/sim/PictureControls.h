#pragma once

#include <atomic>

namespace platform::sim {

// The synthetic camera's picture controls: its USB Video Class unit writes
// them, its frame generator reads them for every frame. Lock-free so either
// side may run on any thread.
struct PictureControls {
    std::atomic<int> brightness{0};      // -64..64, added to every channel
    std::atomic<int> contrast{32};       // 0..95, 32 = unchanged
    std::atomic<int> saturation{52};     // 0..100, 52 = unchanged
    std::atomic<int> whiteBalance{4600}; // Kelvin; 4600 = neutral
    std::atomic<int> zoom{0};            // 0..60, 0 = whole picture

    // Location id of the simulated camera's USB Video Class unit (eight hex digits).
    static constexpr unsigned kLocationId = 0x81100000u;
};

} // namespace platform::sim
