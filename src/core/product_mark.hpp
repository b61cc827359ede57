#pragma once
// The product mark, drawn at start: a gold four-pointed star with a glowing
// centre and a thin gold orbit ring on a dark rounded square.
#include <cstdint>
#include <vector>

namespace norv::core {

inline constexpr int tray_icon_size = 44;

// size × size RGBA pixels, rows from the top (size * size * 4 bytes).
std::vector<uint8_t> product_mark_rgba(int size);

}  // namespace norv::core
