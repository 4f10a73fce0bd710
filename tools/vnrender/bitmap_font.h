// A small bitmap font for the labels of vnrender's picture: 5 x 7 pixel
// glyphs in a 6 x 8 cell, for digits, the punctuation of times and the few
// letters the labels use. A character without a glyph draws as a space.
#ifndef VARNEK_TOOLS_BITMAP_FONT_H
#define VARNEK_TOOLS_BITMAP_FONT_H

#include <cstdint>
#include <string>

#include "tools/vnrender/png_writer.h"

namespace vnrender {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kCellWidth = kGlyphWidth + 1;

// The width in pixels of `text` drawn in the font.
int TextWidth(const std::string& text);

// Draws `text` with its top left corner at (x, y) in colour `index`.
void DrawText(vnpng::IndexedImage& image, int x, int y, const std::string& text,
              std::uint8_t index);

// True when the font has a glyph for `c` (the space included).
bool HasGlyph(char c);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_BITMAP_FONT_H
