#pragma once

#include <QFont>

// The font every window of the program is designed for: "MS Sans Serif" at a character
// height of 11 pixels. Machines without it get the system's sans serif at the same pixel
// size, so the fixed component sizes still hold their text.
[[nodiscard]] QFont DesignFont();
