#pragma once

#include <QFont>

// The font of hex bytes wherever they are shown: both panes and the byte columns of the message
// lists. Every character has the same advance, so the pairs of two lines stand in the same
// columns and a wrapped dump line breaks into rows of equal length. It is the desktop's own
// fixed-pitch font at the design's character height; a desktop whose fixed font is not fixed
// pitch after all (or that names none) gets DejaVu Sans Mono, which the package depends on.
[[nodiscard]] QFont PaneFont();
