#ifndef FONT8X16_H
#define FONT8X16_H

// The LCD's text font: one 8x16 glyph per byte value (ISO-8859-1).
//
// The glyph of code ch is font[ch * FONT_GLYPH_BYTES] onwards: 16 bytes, one
// per pixel row, top row first; bit 7 of a row is the cell's leftmost pixel
// (column 0), bit 0 its rightmost (column 7); a set bit is ink.
//
// Glyphs exist for 0x21..0x7e and for 0xd1/0xf1 (both an n with a tilde);
// every other code, the space included, is all zeros and draws an empty
// cell. Rows 0, 14 and 15 and column 7 ('%' apart) are empty in every glyph,
// so that neighbouring cells never touch. No two visible characters share a
// glyph: the text on the screen can be read back with this table.

#include "common_types.h"

constexpr uint32 FONT_GLYPH_WIDTH = 8;    // pixels
constexpr uint32 FONT_GLYPH_HEIGHT = 16;  // pixel rows
constexpr uint32 FONT_GLYPH_BYTES = 16;   // one byte per row
constexpr uint32 FONT_GLYPHS = 256;       // one per byte value

extern const uint8 font[FONT_GLYPHS * FONT_GLYPH_BYTES];

#endif
