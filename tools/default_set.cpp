// The player's default media set: seven pictures drawn and seven clips
// composed by this file, in the formats of media_files.h.
//
// Everything is computed in integer arithmetic, so the output is the same to
// the byte on every host and every build: there is no floating point, no
// clock and no unseeded randomness anywhere in this file.

#include "default_set.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorl::media {

namespace {

// ---------------------------------------------------------------------------
// Fixed-point helpers
// ---------------------------------------------------------------------------

constexpr int64_t Q30 = int64_t{1} << 30;

// Division that rounds towards minus infinity, for pixel coordinates that may
// be negative.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t isqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = 0;
    int64_t bit = int64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// One full turn is 4096 angle units; the table holds sin in Q15 (±32767),
// with one extra entry so that interpolation never wraps.
constexpr int SINE_BITS = 12;
constexpr int SINE_SIZE = 1 << SINE_BITS;

std::array<int32_t, SINE_SIZE + 1> make_sine_table() {
    // Quarter wave from the Taylor series in Q30: x <= pi/2, so the terms
    // fall fast and the seventh one is far below the Q15 resolution.
    constexpr int64_t HALF_PI_Q30 = 1686629713;  // pi/2 * 2^30
    constexpr int QUARTER = SINE_SIZE / 4;
    std::array<int32_t, QUARTER + 1> quarter{};
    for (int k = 0; k <= QUARTER; ++k) {
        const int64_t x = HALF_PI_Q30 * k / QUARTER;
        const int64_t x2 = x * x / Q30;
        int64_t term = x;
        int64_t sum = x;
        for (int n = 1; n <= 7; ++n) {
            term = -(term * x2 / Q30) / ((2 * n) * (2 * n + 1));
            sum += term;
        }
        int64_t v = (sum * 32767 + Q30 / 2) / Q30;
        quarter[k] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 32767));
    }
    std::array<int32_t, SINE_SIZE + 1> t{};
    for (int i = 0; i < SINE_SIZE; ++i) {
        const int q = i / QUARTER;
        const int r = i % QUARTER;
        switch (q) {
            case 0: t[i] = quarter[r]; break;
            case 1: t[i] = quarter[QUARTER - r]; break;
            case 2: t[i] = -quarter[r]; break;
            default: t[i] = -quarter[QUARTER - r]; break;
        }
    }
    t[SINE_SIZE] = t[0];
    return t;
}

const std::array<int32_t, SINE_SIZE + 1>& sine_table() {
    static const auto table = make_sine_table();
    return table;
}

// sin and cos of an angle in 1/4096 turns, Q15.
int32_t isin(int a) { return sine_table()[static_cast<unsigned>(a) & (SINE_SIZE - 1)]; }
int32_t icos(int a) { return isin(a + SINE_SIZE / 4); }

// sin of a 32-bit phase (a full turn is 2^32), Q15, interpolated.
int32_t phase_sin(uint32_t phase) {
    const auto& t = sine_table();
    const uint32_t i = phase >> (32 - SINE_BITS);
    const int32_t frac = static_cast<int32_t>((phase >> (32 - SINE_BITS - 15)) & 0x7fff);
    const int32_t a = t[i];
    const int32_t b = t[i + 1];
    return a + static_cast<int32_t>(int64_t{b - a} * frac / 32768);
}

// Deterministic pseudo-random numbers (a plain 32-bit LCG) for star fields,
// window lights and drum noise; every user seeds it with a fixed constant.
struct Lcg {
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed) {}
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s;
    }
    int range(int lo, int hi) {  // lo..hi inclusive
        return lo + static_cast<int>((next() >> 8) % static_cast<uint32_t>(hi - lo + 1));
    }
};

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

// The canvas holds brightness 0 (black) .. 15 (white). That is also the BMP's
// palette index, with an ascending grey palette: the firmware stores index i
// into the frame buffer as level 15 - i, where level 0 is white, so index 0
// shows black and 15 white on the LCD, exactly as a viewer shows the file.
constexpr int W = PIC_W;
constexpr int H = PIC_H;

constexpr std::array<std::array<int, 4>, 4> BAYER = {{
    {{0, 8, 2, 10}}, {{12, 4, 14, 6}}, {{3, 11, 1, 9}}, {{15, 7, 13, 5}}}};

// Points are in 1/16 pixel so that rotated and scaled shapes keep their edges.
struct Pt {
    int64_t x, y;
};
constexpr int64_t SUB = 16;
Pt px(int64_t x, int64_t y) { return {x * SUB, y * SUB}; }

struct Canvas {
    std::vector<uint8_t> p = std::vector<uint8_t>(W * H, 0);

    void set(int64_t x, int64_t y, int v) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        p[static_cast<size_t>(y * W + x)] = static_cast<uint8_t>(std::clamp(v, 0, 15));
    }
    int get(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= W || y >= H) return 0;
        return p[static_cast<size_t>(y * W + x)];
    }
    // A level given in 1/16 steps, ordered-dithered to the 16 greys.
    void set16(int64_t x, int64_t y, int64_t v16) {
        const int b = BAYER[static_cast<size_t>(y & 3)][static_cast<size_t>(x & 3)];
        set(x, y, static_cast<int>(std::clamp<int64_t>((v16 + b) / 16, 0, 15)));
    }

    void fill(int v) { std::fill(p.begin(), p.end(), static_cast<uint8_t>(v)); }

    void rect(int x0, int y0, int x1, int y1, int v) {  // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, v);
    }

    // Vertical gradient from level a at row y0 to level b at row y1.
    void vgradient(int y0, int y1, int a, int b, int x0 = 0, int x1 = W - 1) {
        const int64_t span = std::max(1, y1 - y0);
        for (int y = y0; y <= y1; ++y) {
            const int64_t v16 = a * 16 + (int64_t{b - a} * 16 * (y - y0)) / span;
            for (int x = x0; x <= x1; ++x) set16(x, y, v16);
        }
    }

    void ellipse(int64_t cx, int64_t cy, int64_t rx, int64_t ry, int v) {
        const int64_t rr = rx * rx * ry * ry;
        for (int64_t y = cy - ry; y <= cy + ry; ++y)
            for (int64_t x = cx - rx; x <= cx + rx; ++x) {
                const int64_t dx = x - cx, dy = y - cy;
                if (dx * dx * ry * ry + dy * dy * rx * rx <= rr) set(x, y, v);
            }
    }
    void disc(int64_t cx, int64_t cy, int64_t r, int v) { ellipse(cx, cy, r, r, v); }

    // Disc shaded from level `centre` in the middle to `edge` at the rim.
    void shaded_disc(int64_t cx, int64_t cy, int64_t r, int centre, int edge) {
        for (int64_t y = cy - r; y <= cy + r; ++y)
            for (int64_t x = cx - r; x <= cx + r; ++x) {
                const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > r * r) continue;
                const int64_t d16 = isqrt(d2 * 256);  // distance in 1/16 px
                set16(x, y, centre * 16 + int64_t{edge - centre} * d16 / r);
            }
    }

    // A soft light: raises each pixel towards `peak` near the centre, fading
    // to nothing at radius r, so it blends into whatever lies beneath.
    void glow(int64_t cx, int64_t cy, int64_t r, int peak) {
        for (int64_t y = cy - r; y <= cy + r; ++y)
            for (int64_t x = cx - r; x <= cx + r; ++x) {
                const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > r * r || x < 0 || y < 0 || x >= W || y >= H) continue;
                const int64_t d16 = isqrt(d2 * 256);
                const int64_t g16 = int64_t{peak} * 16 * (r * 16 - d16) / (r * 16);
                const int64_t cur16 = int64_t{get(x, y)} * 16;
                if (g16 > cur16) set16(x, y, cur16 + (g16 - cur16) * (r * 16 - d16) / (r * 16));
            }
    }

    // Even-odd scanline fill sampled at pixel centres.
    void polygon(const std::vector<Pt>& pts, int v) {
        if (pts.size() < 3) return;
        int64_t ymin = pts[0].y, ymax = pts[0].y;
        for (const auto& q : pts) {
            ymin = std::min(ymin, q.y);
            ymax = std::max(ymax, q.y);
        }
        const int64_t row0 = std::max<int64_t>(0, floor_div(ymin, SUB) - 1);
        const int64_t row1 = std::min<int64_t>(H - 1, floor_div(ymax, SUB) + 1);
        std::vector<int64_t> xs;
        for (int64_t row = row0; row <= row1; ++row) {
            const int64_t yc = row * SUB + SUB / 2;
            xs.clear();
            for (size_t i = 0; i < pts.size(); ++i) {
                const Pt a = pts[i];
                const Pt b = pts[(i + 1) % pts.size()];
                if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y))
                    xs.push_back(a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y));
            }
            std::sort(xs.begin(), xs.end());
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                const int64_t xa = floor_div(xs[i] - SUB / 2 + SUB - 1, SUB);
                const int64_t xb = floor_div(xs[i + 1] - SUB / 2 + SUB - 1, SUB);
                for (int64_t x = std::max<int64_t>(xa, 0); x < std::min<int64_t>(xb, W); ++x)
                    set(x, row, v);
            }
        }
    }

    // A line of the given width with round ends.
    void line(Pt a, Pt b, int64_t width, int v) {
        const int64_t dx = b.x - a.x, dy = b.y - a.y;
        const int64_t len = isqrt(dx * dx + dy * dy);
        const int64_t hw = width * SUB / 2;
        if (len > 0) {
            const int64_t nx = -dy * hw / len, ny = dx * hw / len;
            polygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny},
                     {a.x - nx, a.y - ny}},
                    v);
        }
        if (width >= 3) {
            disc(a.x / SUB, a.y / SUB, width / 2, v);
            disc(b.x / SUB, b.y / SUB, width / 2, v);
        }
    }
    void line(int x0, int y0, int x1, int y1, int width, int v) {
        line(px(x0, y0), px(x1, y1), width, v);
    }
};

// Rotation by an angle in 1/4096 turns, scaling in 1/256 and translation, for
// shapes drawn in their own coordinates (pixels, y down).
struct Xform {
    int angle;
    int64_t scale256;
    int64_t tx, ty;  // pixels
    Pt operator()(int64_t x, int64_t y) const { return at16(x * SUB, y * SUB); }
    Pt at16(int64_t x16, int64_t y16) const {  // local coordinates in 1/16 pixel
        const int64_t c = icos(angle), s = isin(angle);
        const int64_t xs = x16 * scale256, ys = y16 * scale256;
        const int64_t rx = (xs * c - ys * s) / (int64_t{32768} * 256);
        const int64_t ry = (xs * s + ys * c) / (int64_t{32768} * 256);
        return {tx * SUB + rx, ty * SUB + ry};
    }
    std::vector<Pt> poly(std::initializer_list<std::array<int, 2>> pts) const {
        std::vector<Pt> out;
        for (const auto& q : pts) out.push_back((*this)(q[0], q[1]));
        return out;
    }
};

// --- the title font: 5x7 capitals and digits, drawn at any integer scale ----

struct Glyph {
    unsigned char code;
    std::array<const char*, 7> rows;
};

// 'Ñ' (0xD1) and '¡' (0xA1) are ISO-8859-1 like every text of the player.
const std::array<Glyph, 49> FONT = {{
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {0xD1, {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {0xA1, {"..#..", ".....", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
}};

// The tilde of 'Ñ' sits in the two rows above the capitals.
const std::array<const char*, 2> TILDE = {".##.#", "#..#."};

const Glyph* find_glyph(unsigned char c) {
    for (const auto& g : FONT)
        if (g.code == c) return &g;
    return nullptr;
}

int text_width(std::string_view s, int scale) {
    return s.empty() ? 0 : static_cast<int>(s.size()) * 6 * scale - scale;
}

void glyph_pixels(Canvas& cv, const Glyph& g, int x, int y, int scale, int v) {
    auto block = [&](int gx, int gy) { cv.rect(x + gx * scale, y + gy * scale, x + gx * scale + scale - 1, y + gy * scale + scale - 1, v); };
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (g.rows[static_cast<size_t>(r)][c] == '#') block(c, r);
    if (g.code == 0xD1)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 5; ++c)
                if (TILDE[static_cast<size_t>(r)][c] == '#') block(c, r - 2);
}

// Text with an optional outline (`outline` < 0: none) so it reads on any
// background; (x, y) is the top left of the capitals.
void text(Canvas& cv, int x, int y, std::string_view s, int scale, int v, int outline = -1) {
    const int o = std::max(1, scale / 2);
    if (outline >= 0) {
        for (int dy = -o; dy <= o; ++dy)
            for (int dx = -o; dx <= o; ++dx) {
                if (dx == 0 && dy == 0) continue;
                int cx = x;
                for (unsigned char c : s) {
                    if (const Glyph* g = find_glyph(c)) glyph_pixels(cv, *g, cx + dx, y + dy, scale, outline);
                    cx += 6 * scale;
                }
            }
    }
    int cx = x;
    for (unsigned char c : s) {
        if (const Glyph* g = find_glyph(c)) glyph_pixels(cv, *g, cx, y, scale, v);
        cx += 6 * scale;
    }
}

void text_centred(Canvas& cv, int y, std::string_view s, int scale, int v, int outline = -1) {
    text(cv, (W - text_width(s, scale)) / 2, y, s, scale, v, outline);
}

// --- shared scenery -----------------------------------------------------------

void stars(Canvas& cv, uint32_t seed, int count, int y0, int y1, int lo, int hi) {
    Lcg r(seed);
    for (int i = 0; i < count; ++i) {
        const int x = r.range(0, W - 1);
        const int y = r.range(y0, y1);
        const int v = r.range(lo, hi);
        cv.set(x, y, v);
        if (r.range(0, 5) == 0) {  // a few bright ones with a cross
            cv.set(x - 1, y, v - 3);
            cv.set(x + 1, y, v - 3);
            cv.set(x, y - 1, v - 3);
            cv.set(x, y + 1, v - 3);
        }
    }
}

// Radiating rays as thin triangles between radii r0 and r1.
void rays(Canvas& cv, int cx, int cy, int r0, int r1, int count, int half_width, int phase, int v) {
    for (int i = 0; i < count; ++i) {
        const int a = phase + i * SINE_SIZE / count;
        auto at = [&](int ang, int r) {
            return Pt{cx * SUB + int64_t{icos(ang)} * r * SUB / 32768, cy * SUB + int64_t{isin(ang)} * r * SUB / 32768};
        };
        cv.polygon({at(a - half_width, r0), at(a, r1), at(a + half_width, r0)}, v);
    }
}

// A bird seen from afar: two arcs meeting at the body.
void bird(Canvas& cv, int x, int y, int span, int v) {
    cv.line(x - span, y - span / 3, x - span / 2, y - span / 2, 2, v);
    cv.line(x - span / 2, y - span / 2, x, y, 2, v);
    cv.line(x, y, x + span / 2, y - span / 2, 2, v);
    cv.line(x + span / 2, y - span / 2, x + span, y - span / 3, 2, v);
}

// Horizontal bands of waves: rows whose level follows a sine of x and y.
void sea(Canvas& cv, int y0, int y1, int base, int amp, uint32_t seed) {
    Lcg r(seed);
    for (int y = y0; y <= y1; ++y) {
        const int depth = y - y0;
        const int period = 24 + depth / 2;
        for (int x = 0; x < W; ++x) {
            const int a = (x * SINE_SIZE) / period + depth * 97;
            const int64_t v16 = base * 16 + int64_t{isin(a)} * amp * 16 / 32768 + depth * 2;
            cv.set16(x, y, v16);
        }
        if (depth % 6 == 2) {  // foam crests
            for (int k = 0; k < 5; ++k) {
                const int x = r.range(0, W - 1);
                cv.line(x, y, x + r.range(6, 16), y, 1, std::min(15, base + amp + 3));
            }
        }
    }
}

// --- the seven pictures ---------------------------------------------------------

// Welcome: the sun rises over green hills, with birds and the greeting.
Canvas picture_welcome() {
    Canvas cv;
    cv.vgradient(0, 170, 15, 9);
    rays(cv, 160, 178, 70, 330, 18, 70, 40, 13);
    cv.shaded_disc(160, 178, 66, 15, 12);
    cv.disc(160, 178, 54, 15);
    // Hills: three overlapping ellipses, far ones lighter.
    cv.ellipse(60, 250, 170, 80, 7);
    cv.ellipse(300, 260, 160, 95, 6);
    cv.ellipse(170, 300, 240, 95, 3);
    // A small house with a lit window on the left hill.
    cv.rect(48, 178, 82, 200, 10);
    cv.polygon({px(44, 179), px(65, 160), px(86, 179)}, 1);
    cv.rect(54, 185, 62, 193, 15);
    cv.rect(70, 186, 77, 200, 2);
    // A tree on the right hill.
    cv.rect(262, 170, 266, 196, 1);
    cv.disc(264, 160, 16, 2);
    cv.disc(254, 168, 10, 2);
    cv.disc(275, 167, 11, 2);
    bird(cv, 70, 70, 10, 2);
    bird(cv, 96, 54, 8, 2);
    bird(cv, 250, 80, 9, 2);
    text_centred(cv, 14, "\xA1HOLA!", 7, 0, 15);
    text_centred(cv, 216, "BIENVENIDO", 3, 15, 0);
    return cv;
}

// Farewell: dusk over the sea, the sun half gone, birds flying away.
Canvas picture_farewell() {
    Canvas cv;
    cv.vgradient(0, 150, 2, 11);
    stars(cv, 0xB7E5u, 60, 0, 60, 9, 13);
    // A crescent moon: a disc with a darker disc over it.
    cv.disc(44, 96, 16, 14);
    {
        // Erase with the sky's own gradient so the shadow blends in.
        for (int y = 70; y <= 120; ++y)
            for (int x = 20; x <= 80; ++x) {
                const int dx = x - 52, dy = y - 91;
                if (dx * dx + dy * dy <= 15 * 15) cv.set16(x, y, 2 * 16 + (int64_t{9} * 16 * y) / 150);
            }
    }
    // The sun sinking into the horizon.
    cv.shaded_disc(160, 150, 46, 15, 13);
    sea(cv, 150, 239, 3, 2, 0x5EAu);
    // Its reflection: short bright dashes narrowing towards the viewer.
    for (int i = 0; i < 12; ++i) {
        const int y = 154 + i * 7;
        const int half = 44 - i * 3;
        cv.line(160 - half, y, 160 + half, y, 3, 13 - i / 3);
    }
    bird(cv, 110, 100, 9, 0);
    bird(cv, 134, 88, 7, 0);
    bird(cv, 206, 96, 8, 0);
    text_centred(cv, 16, "ADIOS", 7, 15, 0);
    text_centred(cv, 214, "HASTA PRONTO", 3, 15, 0);
    return cv;
}

// The hero: a caped figure flying up over the city at night.
Canvas picture_hero() {
    Canvas cv;
    cv.vgradient(0, 239, 13, 5);
    // Speed streaks behind the figure.
    for (int i = 0; i < 7; ++i) {
        const int y = 70 + i * 8;
        cv.line(10 + i * 8, y + 30, 104 + i * 5, y + 4, 2, 15);
    }
    const Xform f{-230, 330, 180, 96};  // climbing at about 20 degrees
    auto at = [&](int x, int y) { return f(x, y); };
    auto round_part = [&](int x, int y, int r) {
        const Pt c = at(x, y);
        cv.disc(c.x / SUB, c.y / SUB, r * f.scale256 / 256, 0);
    };
    // Cape, streaming back from the shoulders over the legs.
    cv.polygon(f.poly({{30, -11}, {18, -17}, {0, -21}, {-18, -26}, {-34, -34}, {-50, -31}, {-42, -24},
                       {-58, -19}, {-45, -13}, {-54, -6}, {-30, -7}, {-8, -7}, {12, -8}, {26, -8}}),
               4);
    // Legs, slightly apart, ending in boots.
    cv.polygon(f.poly({{3, -6}, {3, 0}, {-38, -3}, {-44, -7}, {-38, -9}}), 0);
    cv.polygon(f.poly({{3, 0}, {3, 6}, {-36, 7}, {-42, 4}, {-36, 2}}), 0);
    // Torso: broad at the shoulders, narrow at the waist.
    cv.polygon(f.poly({{34, -11}, {36, 3}, {22, 6}, {2, 6}, {0, -6}, {20, -10}}), 0);
    // Head, raised a little above the shoulder line.
    cv.polygon(f.poly({{30, -10}, {38, -9}, {40, -14}, {33, -15}}), 0);  // neck
    round_part(39, -17, 7);
    // Leading arm stretched forward, fist closed.
    cv.line(at(30, -4), at(64, -7), 5 * f.scale256 / 256, 0);
    round_part(67, -7, 4);
    // Trailing arm along the side.
    cv.line(at(28, 0), at(12, 6), 4 * f.scale256 / 256, 0);
    // The city: blocks of towers with lit windows.
    Lcg r(0xC17Eu);
    int x = -4;
    while (x < W) {
        const int w = r.range(18, 34);
        const int top = r.range(140, 184);
        const int v = r.range(1, 3);
        cv.rect(x, top, x + w - 2, H - 1, v);
        if (r.range(0, 3) == 0) cv.line(x + w / 2, top - 14, x + w / 2, top, 2, v);
        for (int wy = top + 6; wy < H - 6; wy += 9)
            for (int wx = x + 4; wx < x + w - 6; wx += 7)
                if (r.range(0, 2) != 0) cv.rect(wx, wy, wx + 3, wy + 4, r.range(10, 14));
        x += w;
    }
    text_centred(cv, 8, "SUPERMAN", 4, 15, 0);
    return cv;
}

// The ring: a gold band shining over dark mountains and a fiery peak.
Canvas picture_ring() {
    Canvas cv;
    cv.vgradient(0, 132, 1, 5);
    stars(cv, 0x41A9u, 70, 0, 80, 7, 12);
    // The fiery peak: its glow, the range, the cone and the lava at its lip.
    cv.glow(262, 84, 60, 10);
    cv.polygon({px(0, 132), px(0, 104), px(22, 94), px(40, 100), px(64, 84), px(88, 98), px(104, 92),
                px(130, 108), px(160, 100), px(190, 110), px(214, 100), px(236, 110), px(319, 126),
                px(319, 132)},
               1);
    cv.polygon({px(200, 132), px(250, 84), px(274, 84), px(319, 120), px(319, 132)}, 0);
    cv.polygon({px(250, 84), px(274, 84), px(266, 94), px(260, 90), px(255, 96)}, 12);
    cv.line(262, 84, 262, 60, 3, 7);  // smoke
    cv.disc(264, 56, 6, 6);
    cv.disc(270, 46, 8, 5);
    cv.disc(262, 34, 10, 4);
    cv.vgradient(132, 176, 1, 2);
    cv.rect(0, 177, W - 1, H - 1, 1);
    // The ring seen at a slant: the band's lower edge first (its thickness,
    // in shadow), then the bright top face, each an ellipse with a hole.
    cv.glow(160, 64, 90, 9);
    auto band = [&](int cy, int lit, int shade) {
        for (int y = cy - 40; y <= cy + 40; ++y)
            for (int xx = 80; xx <= 240; ++xx) {
                const int64_t dx = xx - 160, dy = y - cy;
                const bool outer = dx * dx * 34 * 34 + dy * dy * 70 * 70 <= int64_t{70} * 70 * 34 * 34;
                const bool inner = dx * dx * 22 * 22 + dy * dy * 52 * 52 <= int64_t{52} * 52 * 22 * 22;
                if (!outer || inner) continue;
                // Lit from the upper left: brighter towards it.
                cv.set16(xx, y, lit * 16 - (dy * 16 * (lit - shade)) / 40 - dx / 3);
            }
    };
    band(70, 7, 3);
    band(62, 14, 9);
    // Glints.
    cv.line(112, 50, 132, 38, 3, 15);
    cv.line(196, 88, 210, 80, 2, 15);
    for (int i = 0; i < 4; ++i) cv.set(108 + i, 62 - i, 15);
    text_centred(cv, 184, "EL SE\xD1OR", 3, 14, 0);
    text_centred(cv, 212, "DE LOS ANILLOS", 3, 14, 0);
    return cv;
}

// The pirates: a three-masted ship under a black flag on a moonlit sea.
Canvas picture_ship() {
    Canvas cv;
    cv.vgradient(0, 128, 2, 7);
    stars(cv, 0x9A7Eu, 50, 0, 70, 8, 12);
    cv.shaded_disc(272, 34, 22, 15, 12);
    cv.disc(266, 28, 4, 12);
    cv.disc(279, 40, 3, 13);
    sea(cv, 128, 239, 4, 3, 0x5EA5u);
    // Moonlight on the water.
    for (int i = 0; i < 9; ++i) cv.line(262 - i * 2, 134 + i * 10, 282 + i * 2, 134 + i * 10, 2, 12);
    // Hull, with a raised stern on the left and the bow to the right.
    cv.polygon({px(52, 92), px(76, 92), px(80, 104), px(236, 104), px(282, 96), px(256, 120),
                px(230, 130), px(96, 130), px(66, 118), px(56, 104)},
               1);
    cv.line(80, 106, 240, 106, 2, 9);  // rail trim
    for (int i = 0; i < 8; ++i) cv.disc(100 + i * 18, 116, 3, 10);  // gun ports
    cv.rect(52, 86, 78, 91, 2);  // stern castle
    cv.line(254, 100, 304, 74, 2, 1);  // bowsprit
    // Masts, sails and rigging.
    const std::array<int, 3> mast = {{110, 162, 212}};
    const std::array<int, 3> top = {{34, 14, 38}};
    for (int m = 0; m < 3; ++m) {
        const int x = mast[static_cast<size_t>(m)];
        const int t = top[static_cast<size_t>(m)];
        const int half = m == 1 ? 30 : 24;
        const int h = (104 - t - 8) / 2;
        for (int s = 0; s < 2; ++s) {
            const int y0 = t + 6 + s * h;
            const int y1 = y0 + h - 4;
            const int hw = half + s * 4;
            // A sail billowing forward: the leading edge bows out.
            cv.polygon({px(x - hw, y0), px(x + hw, y0), px(x + hw + 6, (y0 + y1) / 2), px(x + hw + 2, y1),
                        px(x - hw + 2, y1), px(x - hw + 5, (y0 + y1) / 2)},
                       13);
            cv.line(x - hw, y0, x + hw, y0, 2, 1);  // yard
            cv.line(x - hw + 2, y1, x + hw + 2, y1, 1, 8);
        }
        cv.line(x, t, x, 104, 3, 1);
        cv.line(x, t, 52 + m * 30, 92, 1, 1);
        cv.line(x, t, 250 + m * 16, 100 - m * 6, 1, 1);
    }
    // The flag: a skull over crossed bones, drawn white on black.
    cv.line(162, 14, 162, 4, 2, 1);
    cv.rect(163, 2, 191, 20, 0);
    cv.line(168, 7, 186, 17, 2, 15);
    cv.line(168, 17, 186, 7, 2, 15);
    cv.disc(177, 10, 5, 15);
    cv.rect(174, 13, 180, 16, 15);
    cv.set(175, 10, 0);
    cv.set(179, 10, 0);
    text_centred(cv, 184, "PIRATAS", 3, 15, 0);
    text_centred(cv, 212, "DEL CARIBE", 3, 15, 0);
    return cv;
}

// The war among the stars: fighters over a desert world, a ringed planet.
Canvas picture_space() {
    Canvas cv;
    cv.fill(0);
    stars(cv, 0x57A2u, 160, 0, 150, 6, 15);
    // Ringed planet: the back of the ring, the body, then the front of the ring.
    auto ring = [&](bool front) {
        for (int y = 10; y <= 110; ++y)
            for (int x = 160; x <= 319; ++x) {
                const int64_t dx = x - 250, dy = y - 56;
                // Ring tilted: rotate by a small angle via a shear.
                const int64_t ry = dy - dx / 4;
                const int64_t o = dx * dx * 20 * 20 + ry * ry * 80 * 80;
                const int64_t i = dx * dx * 14 * 14 + ry * ry * 58 * 58;
                if (o > int64_t{80} * 80 * 20 * 20 || i <= int64_t{58} * 58 * 14 * 14) continue;
                if ((ry > 0) != front) continue;
                cv.set(x, y, 9 + static_cast<int>((dx + 80) % 12 < 4 ? 2 : 0));
            }
    };
    ring(false);
    for (int y = 20; y <= 92; ++y)
        for (int x = 214; x <= 286; ++x) {
            const int64_t dx = x - 250, dy = y - 56;
            if (dx * dx + dy * dy > 36 * 36) continue;
            // Light from the left, bands across.
            const int64_t band = ((dy + 40) / 7) % 2;
            cv.set16(x, y, 10 * 16 - dx * 4 - band * 12);
        }
    ring(true);
    // Dunes.
    cv.polygon({px(0, 150), px(40, 138), px(90, 146), px(150, 132), px(210, 144), px(260, 128),
                px(319, 140), px(319, 239), px(0, 239)},
               9);
    for (int y = 132; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (cv.get(x, y) == 9) cv.set16(x, y, 8 * 16 + int64_t{isin(x * 24 + y * 180)} * 24 / 32768 + (y - 132) / 3);
    cv.polygon({px(20, 239), px(70, 186), px(130, 239)}, 5);  // rock
    cv.polygon({px(230, 239), px(270, 196), px(300, 210), px(319, 239)}, 5);
    // Two fighters: arrow-headed, with engine glow, firing.
    auto fighter = [&](int cx, int cy, int angle, int sc) {
        const Xform f{angle, sc, cx, cy};
        cv.polygon(f.poly({{30, 0}, {-14, -14}, {-8, 0}, {-14, 14}}), 12);
        cv.polygon(f.poly({{30, 0}, {-8, -3}, {-8, 3}}), 15);
        cv.polygon(f.poly({{-2, -8}, {-22, -24}, {-18, -8}}), 10);
        cv.polygon(f.poly({{-2, 8}, {-22, 24}, {-18, 8}}), 10);
        const Pt e = f(-14, 0);
        cv.disc(e.x / SUB, e.y / SUB, 3, 15);
        cv.line(f(36, 0), f(140, 0), 2, 15);  // laser
        cv.line(f(150, 0), f(190, 0), 2, 13);
    };
    fighter(60, 52, -180, 256);
    fighter(90, 100, -120, 190);
    // A flash where the shots meet.
    rays(cv, 224, 10, 3, 22, 10, 160, 0, 15);
    cv.disc(224, 10, 5, 15);
    text_centred(cv, 184, "LA GUERRA DE", 3, 0, 15);
    text_centred(cv, 212, "LAS GALAXIAS", 3, 0, 15);
    return cv;
}

// The family: a single rose on a dark ground, for the slow waltz.
Canvas picture_rose() {
    Canvas cv;
    cv.vgradient(0, 239, 3, 0);
    cv.glow(160, 70, 110, 6);
    // Stem curving down, with thorns and two leaves.
    auto stem_x = [](int y) { return 160 + static_cast<int>(int64_t{isin((y - 110) * 18)} * 10 / 32768); };
    for (int y = 110; y < H; y += 4) cv.line(stem_x(y), y, stem_x(y + 4), y + 4, 5, 4);
    for (int k = 0; k < 5; ++k) {
        const int y = 132 + k * 20;
        const int x = stem_x(y);
        const int d = (k % 2 == 0) ? 1 : -1;
        cv.polygon({px(x + d * 2, y), px(x + d * 9, y - 5), px(x + d * 2, y + 4)}, 4);
    }
    auto leaf = [&](int x, int y, int angle) {
        const Xform f{angle, 256, x, y};
        cv.polygon(f.poly({{0, 0}, {12, -11}, {30, -13}, {48, 0}, {30, 13}, {12, 11}}), 5);
        cv.line(f(2, 0), f(44, 0), 1, 8);
        for (int i = 1; i < 4; ++i) {
            cv.line(f(i * 11, 0), f(i * 11 + 7, -7), 1, 8);
            cv.line(f(i * 11, 0), f(i * 11 + 7, 7), 1, 8);
        }
    };
    leaf(stem_x(150) + 2, 150, -300);
    leaf(stem_x(186) - 2, 186, 2048 + 300);
    // Sepals under the bloom.
    cv.polygon({px(136, 100), px(160, 108), px(146, 126)}, 4);
    cv.polygon({px(184, 100), px(160, 108), px(174, 126)}, 4);
    // The bloom seen from the front and above: petals laid in a spiral, the
    // outer ones first, so that each shows as a crescent round the inner
    // ones; each petal has a dark rim and is lit towards its outer edge.
    constexpr int CX = 160, CY = 66, PETALS = 15;
    for (int k = 0; k < PETALS; ++k) {
        const int rest = PETALS - 1 - k;             // petals still to come
        const int ring = 6 + rest * 40 / (PETALS - 1);  // distance of the petal's edge
        const int rp = 9 + rest * 20 / (PETALS - 1);    // petal radius
        const int a = k * 1564;                      // golden angle: no two petals line up
        const int64_t ca = icos(a), sa = isin(a);
        const int64_t pcx = CX + ca * (ring - rp) / 32768;
        const int64_t pcy = CY + sa * (ring - rp) * 7 / (32768 * 8);
        cv.ellipse(pcx, pcy, rp + 2, (rp + 2) * 7 / 8, 1);
        for (int64_t y = pcy - rp; y <= pcy + rp; ++y)
            for (int64_t x = pcx - rp; x <= pcx + rp; ++x) {
                const int64_t dx = x - pcx, dy = (y - pcy) * 8 / 7;
                if (dx * dx + dy * dy > int64_t{rp} * rp) continue;
                const int64_t toward = (dx * ca + dy * sa) / 32768;  // -rp..rp
                cv.set16(x, y, (5 + k / 4) * 16 + toward * 5 * 16 / (rp * 2));
            }
    }
    for (int i = 0; i < 120; ++i) {  // the rolled heart
        const int rr = 1 + i / 12;
        const int a = i * 50;
        cv.set(CX + int64_t{icos(a)} * rr / 32768, CY + int64_t{isin(a)} * rr * 7 / (32768 * 8), 1);
    }
    text_centred(cv, 196, "EL PADRINO", 4, 14, 0);
    return cv;
}

std::vector<uint8_t> encode_bmp(const Canvas& cv) { return media::encode_bmp(cv.p); }

// ---------------------------------------------------------------------------
// Clips
// ---------------------------------------------------------------------------

constexpr int64_t RATE = CLIP_RATE;  // frames per second

int64_t ms_to_frames(int64_t ms) { return ms * RATE / 1000; }

// Phase increment (2^32 per cycle) of a MIDI note in equal temperament,
// A4 (note 69) = 440 Hz.
uint32_t note_increment(int midi) {
    static constexpr std::array<int64_t, 12> SEMITONE_Q16 = {
        {65536, 69433, 73562, 77936, 82570, 87480, 92682, 98193, 104032, 110218, 116772, 123715}};
    constexpr int64_t A4 = (int64_t{440} << 32) / RATE;
    const int d = midi - 69;
    const int oct = static_cast<int>(floor_div(d, 12));
    const int semi = d - oct * 12;
    int64_t inc = A4 * SEMITONE_Q16[static_cast<size_t>(semi)] >> 16;
    inc = oct >= 0 ? inc << oct : inc >> -oct;
    return static_cast<uint32_t>(inc);
}

uint32_t hz_increment(int64_t centi_hz) { return static_cast<uint32_t>((centi_hz << 32) / (RATE * 100)); }

// Per-sample factor (Q30) that halves an amplitude every `frames` samples,
// found by bisection on k^frames so that no transcendental function is used.
int64_t halving_factor(int64_t frames) {
    if (frames <= 0) return Q30;
    auto power = [](int64_t k, int64_t n) {
        int64_t r = Q30;
        while (n > 0) {
            if (n & 1) r = r * k / Q30;
            k = k * k / Q30;
            n >>= 1;
        }
        return r;
    };
    int64_t lo = Q30 / 2, hi = Q30;
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        if (power(mid, frames) < Q30 / 2) lo = mid; else hi = mid;
    }
    return hi;
}

enum class Kind { Tone, Kick, Snare };

struct Instrument {
    Kind kind = Kind::Tone;
    std::vector<std::array<int, 3>> partials;  // {ratio Q16, amplitude Q15, half-life ms (0: none)}
    int attack_ms = 5, decay_ms = 50, sustain_q15 = 32767, release_ms = 50;
    int vib_centi_hz = 0, vib_depth_ppm = 0;    // vibrato
    int trem_centi_hz = 0, trem_depth_q15 = 0;  // tremolo
};

struct Note {
    int64_t start, length;  // frames; length is the gate, the release follows
    int midi, velocity;     // velocity 0..127
    const Instrument* ins;
    int pan;  // 0 left .. 256 right
};

struct Mix {
    std::vector<int64_t> l, r;
    explicit Mix(int64_t frames) : l(static_cast<size_t>(frames), 0), r(static_cast<size_t>(frames), 0) {}
    int64_t frames() const { return static_cast<int64_t>(l.size()); }
};

int64_t envelope(const Instrument& ins, int64_t i) {  // Q15, i < gate
    const int64_t a = std::max<int64_t>(1, ms_to_frames(ins.attack_ms));
    const int64_t d = std::max<int64_t>(1, ms_to_frames(ins.decay_ms));
    if (i < a) return 32767 * i / a;
    if (i < a + d) return 32767 - (32767 - ins.sustain_q15) * (i - a) / d;
    return ins.sustain_q15;
}

void render(Mix& mix, const Note& n, uint32_t seed) {
    const Instrument& ins = *n.ins;
    const int64_t release = std::max<int64_t>(1, ms_to_frames(ins.release_ms));
    const int64_t total = n.length + release;
    const int64_t gain_l = int64_t{n.velocity} * (256 - n.pan);
    const int64_t gain_r = int64_t{n.velocity} * n.pan;
    auto emit = [&](int64_t i, int64_t v) {  // v in Q15 units
        const int64_t f = n.start + i;
        if (f < 0 || f >= mix.frames()) return;
        mix.l[static_cast<size_t>(f)] += v * gain_l;
        mix.r[static_cast<size_t>(f)] += v * gain_r;
    };

    if (ins.kind == Kind::Kick) {
        // A sine whose pitch falls from 130 Hz to 42 Hz, with a short thump.
        const int64_t hi = hz_increment(13000), lo = hz_increment(4200);
        const int64_t kp = halving_factor(ms_to_frames(28));
        const int64_t ka = halving_factor(ms_to_frames(70));
        int64_t dp = Q30, da = Q30;
        uint32_t ph = 0;
        const int64_t len = ms_to_frames(320);
        for (int64_t i = 0; i < len; ++i) {
            const int64_t inc = lo + (hi - lo) * dp / Q30;
            ph += static_cast<uint32_t>(inc);
            const int64_t atk = std::min<int64_t>(i, 40);
            emit(i, int64_t{phase_sin(ph)} * da / Q30 * atk / 40);
            dp = dp * kp / Q30;
            da = da * ka / Q30;
        }
        return;
    }
    if (ins.kind == Kind::Snare) {
        // Filtered noise with a short tone under it.
        Lcg rng(seed);
        const int64_t kn = halving_factor(ms_to_frames(38));
        const int64_t kt = halving_factor(ms_to_frames(22));
        int64_t dn = Q30, dt = Q30, lp = 0, prev = 0;
        uint32_t ph = 0;
        const uint32_t inc = hz_increment(19000);
        const int64_t len = ms_to_frames(220);
        for (int64_t i = 0; i < len; ++i) {
            const int64_t white = static_cast<int64_t>(rng.next() >> 16) - 32768;
            lp += (white - lp) / 2;
            const int64_t hp = lp - prev;  // first difference: no DC from the noise
            prev = lp;
            ph += inc;
            const int64_t atk = std::min<int64_t>(i, 16);
            emit(i, (hp / 2 * dn / Q30 + int64_t{phase_sin(ph)} * dt / Q30 / 2) * atk / 16);
            dn = dn * kn / Q30;
            dt = dt * kt / Q30;
        }
        return;
    }

    const uint32_t base = note_increment(n.midi);
    struct P {
        uint32_t inc, phase;
        int64_t amp, damp, k;
    };
    std::vector<P> parts;
    constexpr uint32_t LIMIT = 0x73333333u;  // 0.45 of the frame rate: stay clear of aliasing
    for (const auto& p : ins.partials) {
        const uint64_t inc = (uint64_t{base} * static_cast<uint64_t>(p[0])) >> 16;
        if (inc >= LIMIT) continue;
        parts.push_back({static_cast<uint32_t>(inc), 0, p[1], Q30, halving_factor(ms_to_frames(p[2]))});
    }
    const uint32_t vib_inc = hz_increment(ins.vib_centi_hz);
    const uint32_t trem_inc = hz_increment(ins.trem_centi_hz);
    uint32_t vib = 0, trem = 0x40000000u;  // tremolo starts at full level
    const int64_t off_level = envelope(ins, n.length);
    for (int64_t i = 0; i < total; ++i) {
        const int64_t env = i < n.length ? envelope(ins, i) : off_level * (total - i) / release;
        int64_t vib_ppm = 0;
        if (ins.vib_depth_ppm != 0) {
            vib_ppm = int64_t{phase_sin(vib)} * ins.vib_depth_ppm / 32768;
            vib += vib_inc;
        }
        int64_t acc = 0;
        for (auto& p : parts) {
            acc += int64_t{phase_sin(p.phase)} * p.amp / 32768 * p.damp / Q30;
            p.phase += static_cast<uint32_t>(int64_t{p.inc} + int64_t{p.inc} * vib_ppm / 1000000);
            if (p.k != Q30) p.damp = p.damp * p.k / Q30;
        }
        int64_t level = env;
        if (ins.trem_depth_q15 != 0) {
            const int64_t t = (32768 + phase_sin(trem)) / 2;  // 0..32767
            level = level * (32768 - ins.trem_depth_q15 + ins.trem_depth_q15 * t / 32768) / 32768;
            trem += trem_inc;
        }
        emit(i, acc * level / 32768);
    }
}

// A score line is a sequence of tokens "PITCH:TICKS" where PITCH is a note
// name with octave (C4, F#5, Bb3), several joined by '+' for a chord, 'r' for
// a rest or 'x' for a drum hit; TICKS '*' holds to the end of the clip.
struct Line {
    const Instrument* ins;
    int velocity, pan;
    int gate_pct;  // how much of each note's ticks it sounds before release
    int64_t offset_ticks;
    std::string_view notes;
};

int parse_pitch(std::string_view s) {
    static constexpr std::array<int, 7> BASE = {{9, 11, 0, 2, 4, 5, 7}};  // A..G
    if (s.empty() || s[0] < 'A' || s[0] > 'G') throw std::runtime_error("bad note " + std::string(s));
    int semi = BASE[static_cast<size_t>(s[0] - 'A')];
    size_t i = 1;
    if (i < s.size() && s[i] == '#') { ++semi; ++i; }
    else if (i < s.size() && s[i] == 'b') { --semi; ++i; }
    if (i >= s.size()) throw std::runtime_error("note without octave " + std::string(s));
    const int oct = std::stoi(std::string(s.substr(i)));
    return 12 * (oct + 1) + semi;
}

void play_line(Mix& mix, const Line& line, int64_t tick_frames, uint32_t seed) {
    std::istringstream in{std::string(line.notes)};
    std::string tok;
    int64_t t = line.offset_ticks * tick_frames;
    uint32_t k = 0;
    while (in >> tok) {
        const auto colon = tok.find(':');
        if (colon == std::string::npos) throw std::runtime_error("token without length " + tok);
        const std::string pitch = tok.substr(0, colon);
        const std::string len = tok.substr(colon + 1);
        if (t >= mix.frames()) throw std::runtime_error("a score line runs past the end of its clip");
        const int64_t dur = len == "*" ? mix.frames() - t + ms_to_frames(400) : std::stoll(len) * tick_frames;
        if (pitch != "r") {
            const int64_t gate = std::max<int64_t>(1, dur * line.gate_pct / 100);
            size_t from = 0;
            while (from <= pitch.size()) {
                const size_t plus = std::min(pitch.find('+', from), pitch.size());
                const std::string one = pitch.substr(from, plus - from);
                const int midi = one == "x" ? 0 : parse_pitch(one);
                render(mix, {t, gate, midi, line.velocity, line.ins, line.pan}, seed * 7919u + k++);
                from = plus + 1;
            }
        }
        t += dur;
    }
}

// Mix down to 16 bits: remove any DC, scale the loudest sample to a fixed
// peak well inside the range (so nothing clips), fade the edges, and cut to
// the exact byte size (which may end on a lone left sample).
std::vector<uint8_t> finish_clip(const Mix& mix, int64_t bytes, int fade_in_ms, int fade_out_ms) {
    const int64_t n = mix.frames();
    std::vector<int64_t> l(mix.l), r(mix.r);
    // One-pole DC blocker (about 8 Hz), in Q15 with the state kept unrounded.
    auto dc_block = [](std::vector<int64_t>& x) {
        int64_t prev_in = 0, y = 0;
        for (auto& v : x) {
            y = v - prev_in + y * 32604 / 32768;
            prev_in = v;
            v = y;
        }
    };
    dc_block(l);
    dc_block(r);
    const int64_t fi = std::max<int64_t>(1, ms_to_frames(fade_in_ms));
    const int64_t fo = std::max<int64_t>(1, ms_to_frames(fade_out_ms));
    int64_t peak = 1;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t g = std::min<int64_t>({32768, 32768 * (i + 1) / fi, 32768 * (n - i) / fo});
        l[static_cast<size_t>(i)] = l[static_cast<size_t>(i)] / 64 * g / 32768;
        r[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] / 64 * g / 32768;
        peak = std::max({peak, std::abs(l[static_cast<size_t>(i)]), std::abs(r[static_cast<size_t>(i)])});
    }
    constexpr int64_t TARGET = 26000;  // about -2 dB below full scale
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(2 * n));
    for (int64_t i = 0; i < n; ++i) {
        for (const auto* ch : {&l, &r}) {
            const int64_t v = (*ch)[static_cast<size_t>(i)];
            const int64_t s = (v * TARGET + (v >= 0 ? peak / 2 : -peak / 2)) / peak;
            samples.push_back(static_cast<int16_t>(s));
        }
    }
    return encode_clip(samples, bytes);
}

int64_t frames_for(int64_t bytes) { return (bytes + 3) / 4; }

// --- instruments --------------------------------------------------------------

Instrument bell() {
    Instrument i;
    i.partials = {{65536, 32767, 900}, {131072, 14000, 600}, {180879, 11000, 420},
                  {266732, 6000, 260}, {353894, 3500, 160}, {65800, 9000, 1200}};
    i.attack_ms = 3; i.decay_ms = 10; i.sustain_q15 = 32767; i.release_ms = 300;
    return i;
}

Instrument brass() {
    Instrument i;
    i.partials = {{65536, 32767, 0}, {131072, 24000, 0}, {196608, 18000, 0}, {262144, 13000, 0},
                  {327680, 9000, 0}, {393216, 6000, 0}, {458752, 4000, 0}, {524288, 2500, 0}};
    i.attack_ms = 35; i.decay_ms = 90; i.sustain_q15 = 25000; i.release_ms = 90;
    i.vib_centi_hz = 550; i.vib_depth_ppm = 3500;
    return i;
}

Instrument low_brass() {
    Instrument i = brass();
    i.partials = {{65536, 32767, 0}, {131072, 30000, 0}, {196608, 26000, 0}, {262144, 22000, 0},
                  {327680, 17000, 0}, {393216, 13000, 0}, {458752, 10000, 0}, {524288, 7000, 0},
                  {589824, 5000, 0}, {655360, 3500, 0}};
    i.attack_ms = 50; i.sustain_q15 = 27000; i.release_ms = 120; i.vib_depth_ppm = 2000;
    return i;
}

Instrument flute() {
    Instrument i;
    i.partials = {{65536, 32767, 0}, {131072, 11000, 0}, {196608, 4000, 0}, {262144, 1500, 0}};
    i.attack_ms = 70; i.decay_ms = 60; i.sustain_q15 = 27000; i.release_ms = 130;
    i.vib_centi_hz = 500; i.vib_depth_ppm = 6000;
    return i;
}

Instrument harp() {
    Instrument i;
    i.partials = {{65536, 32767, 700}, {131072, 16000, 420}, {196608, 9000, 260},
                  {262144, 6000, 170}, {327680, 3500, 110}, {393216, 2000, 80}};
    i.attack_ms = 2; i.decay_ms = 10; i.sustain_q15 = 32767; i.release_ms = 260;
    return i;
}

Instrument fiddle() {
    Instrument i;
    i.partials = {{65536, 32767, 0}, {131072, 17000, 0}, {196608, 12000, 0}, {262144, 8000, 0},
                  {327680, 6500, 0}, {393216, 4500, 0}, {458752, 3500, 0}, {524288, 2400, 0},
                  {589824, 1800, 0}};
    i.attack_ms = 25; i.decay_ms = 60; i.sustain_q15 = 28000; i.release_ms = 70;
    i.vib_centi_hz = 620; i.vib_depth_ppm = 8000;
    return i;
}

Instrument reed() {  // accordion-like: two slightly detuned reeds
    Instrument i;
    i.partials = {{65536, 20000, 0}, {65798, 20000, 0}, {131072, 12000, 0}, {131596, 10000, 0},
                  {196608, 8000, 0}, {262144, 5000, 0}, {327680, 3000, 0}};
    i.attack_ms = 60; i.decay_ms = 80; i.sustain_q15 = 26000; i.release_ms = 110;
    return i;
}

Instrument strings() {
    Instrument i;
    i.partials = {{65536, 26000, 0}, {65733, 22000, 0}, {131072, 12000, 0}, {131466, 9000, 0},
                  {196608, 6000, 0}, {262144, 3500, 0}, {327680, 2000, 0}};
    i.attack_ms = 260; i.decay_ms = 200; i.sustain_q15 = 28000; i.release_ms = 420;
    i.vib_centi_hz = 450; i.vib_depth_ppm = 2500;
    return i;
}

Instrument mandolin() {  // a plucked course played in tremolo
    Instrument i;
    i.partials = {{65536, 32767, 0}, {131072, 20000, 0}, {196608, 14000, 0}, {262144, 9000, 0},
                  {327680, 6000, 0}, {393216, 3500, 0}, {65864, 12000, 0}};
    i.attack_ms = 8; i.decay_ms = 120; i.sustain_q15 = 24000; i.release_ms = 160;
    i.trem_centi_hz = 1150; i.trem_depth_q15 = 22000;
    return i;
}

Instrument bass() {
    Instrument i;
    i.partials = {{65536, 32767, 900}, {131072, 16000, 500}, {196608, 8000, 300}, {262144, 4000, 200}};
    i.attack_ms = 6; i.decay_ms = 40; i.sustain_q15 = 32767; i.release_ms = 120;
    return i;
}

Instrument timpani() {
    Instrument i;
    i.partials = {{65536, 32767, 500}, {98304, 16000, 300}, {131072, 10000, 250}, {172000, 5000, 150}};
    i.attack_ms = 4; i.decay_ms = 10; i.sustain_q15 = 32767; i.release_ms = 300;
    return i;
}

Instrument drum(Kind k) {
    Instrument i;
    i.kind = k;
    i.release_ms = 1;
    return i;
}

struct Tune {
    int64_t bytes;
    int64_t tick_frames;
    std::vector<Line> lines;
    int fade_in_ms, fade_out_ms;
    uint32_t seed;
};

std::vector<uint8_t> make_clip(const Tune& t) {
    Mix mix(frames_for(t.bytes));
    for (const auto& line : t.lines) play_line(mix, line, t.tick_frames, t.seed);
    return finish_clip(mix, t.bytes, t.fade_in_ms, t.fade_out_ms);
}

// Ticks at a tempo: frames per tick for `per_beat` ticks to a beat.
int64_t tick(int bpm, int per_beat) { return RATE * 60 / (int64_t{bpm} * per_beat); }

// The greeting: a bright chime climbing a C major chord over a warm swell.
std::vector<uint8_t> clip_greeting(int64_t bytes) {
    static const Instrument b = bell(), s = strings();
    return make_clip({bytes, tick(240, 1), {
        {&b, 100, 96, 100, 0, "C5:1 E5:1 G5:1 C6:1 E6:1 G6:1 C7:*"},
        {&b, 60, 170, 100, 2, "G4:1 C5:1 E5:1 G5:*"},
        {&s, 70, 128, 100, 0, "C4+G4:4 C4+E4+G4+C5:*"},
        {&s, 55, 128, 100, 0, "C3:*"},
    }, 12, 260, 0x401Au});
}

// The farewell: the same bell falling away to a low G.
std::vector<uint8_t> clip_farewell(int64_t bytes) {
    static const Instrument b = bell(), s = strings();
    return make_clip({bytes, ms_to_frames(90), {
        {&b, 100, 110, 100, 0, "D6:1 B5:1 G5:1 D5:1 B4:1 G4:*"},
        {&s, 80, 140, 100, 0, "G3+D4+B4:*"},
    }, 10, 140, 0xB1E5u});
}

// Track 0: a bright march in B flat for brass, timpani and drums.
std::vector<uint8_t> clip_hero(int64_t bytes) {
    static const Instrument br = brass(), st = strings(), bs = bass(), tp = timpani(),
                            kick = drum(Kind::Kick), sn = drum(Kind::Snare);
    return make_clip({bytes, tick(126, 2), {
        {&br, 110, 128, 88, 0,
         "F4:1 Bb4:1 D5:2 C5:1 Bb4:1 F5:2 Eb5:2 D5:1 C5:1 D5:3 F4:1 "
         "G4:1 Bb4:1 Eb5:2 D5:1 C5:1 A4:1 C5:1 Bb4:*"},
        {&br, 60, 80, 92, 0,
         "D4:4 F4:4 G4:4 F4:4 Eb4:4 F4:4 D4:*"},
        {&st, 60, 190, 100, 0, "Bb3+D4+F4:8 Eb3+G3+Bb3:8 C4+Eb4+G4:4 F3+A3+C4:4 Bb3+D4+F4:*"},
        {&bs, 80, 128, 80, 0, "Bb2:2 F2:2 Bb2:2 F2:2 Eb2:2 Bb2:2 Eb2:2 G2:2 C3:2 G2:2 F2:2 C3:2 Bb2:*"},
        {&tp, 70, 128, 60, 0, "Bb2:4 Bb2:4 Eb2:4 Bb2:4 C3:4 F2:4 Bb2:*"},
        {&kick, 90, 128, 100, 0, "x:4 x:4 x:4 x:4 x:4 x:4 x:*"},
        {&sn, 45, 150, 100, 2, "x:4 x:4 x:4 x:4 x:4 x:1 x:1 r:*"},
    }, 12, 240, 0x5E70u});
}

// Track 1: a pastoral air in F major and three-four, flute over a harp.
std::vector<uint8_t> clip_ring(int64_t bytes) {
    static const Instrument fl = flute(), hp = harp(), st = strings();
    return make_clip({bytes, tick(100, 2), {
        {&fl, 105, 128, 96, 0,
         "A4:2 C5:1 F5:1 E5:2 D5:3 C5:1 A4:2 Bb4:2 D5:2 C5:1 Bb4:1 "
         "A4:2 G4:1 A4:1 C5:2 F4:4 G4:1 A4:1 F4:*"},
        {&hp, 55, 200, 100, 0,
         "F3:1 C4:1 A4:1 C4:1 F4:1 C4:1 D3:1 A3:1 F4:1 A3:1 D4:1 A3:1 "
         "Bb2:1 F3:1 D4:1 F3:1 Bb3:1 F3:1 C3:1 G3:1 Bb3:1 C4:1 E4:1 G3:1 "
         "F3:1 C4:1 A4:1 C4:1 F4:1 C4:1 F3:1 C4:1 F4:*"},
        {&st, 55, 70, 100, 0, "F3+A3+C4:6 D3+A3+F4:6 Bb2+F3+D4:6 C3+G3+Bb3:6 F3+A3+C4:*"},
    }, 15, 280, 0x0412u});
}

// Track 2: a jig in G minor, six-eight, for fiddle and accordion.
std::vector<uint8_t> clip_ship(int64_t bytes) {
    static const Instrument fd = fiddle(), rd = reed(), bs = bass(),
                            kick = drum(Kind::Kick), sn = drum(Kind::Snare);
    return make_clip({bytes, tick(300, 1), {
        {&fd, 105, 140, 85, 0,
         "G4:1 Bb4:1 D5:1 G5:2 F5:1 Eb5:1 D5:1 C5:1 D5:3 "
         "Bb4:1 C5:1 D5:1 Eb5:2 D5:1 C5:1 Bb4:1 A4:1 G4:3 "
         "D5:2 F#4:1 G4:1 A4:1 Bb4:1 C5:2 A4:1 D5:3 "
         "G5:1 F5:1 Eb5:1 D5:1 C5:1 Bb4:1 A4:2 Bb4:1 G4:3 "
         "D5:1 G5:1 Bb5:1 A5:2 G5:1 F#5:1 G5:1 A5:1 D5:3 "
         "Eb5:1 D5:1 C5:1 Bb4:1 A4:1 F#4:1 G4:*"},
        {&rd, 55, 100, 100, 0,
         "G3+Bb3+D4:6 C4+Eb4+G4:6 Eb3+G3+Bb3:6 D3+G3+Bb3:6 D3+F#3+A3:6 D3+F#3+C4:6 "
         "C3+Eb3+G3:6 D3+G3+Bb3:6 G3+Bb3+D4:6 D3+F#3+A3:6 C3+Eb3+A3:3 D3+F#3+A3:3 G3+Bb3+D4:*"},
        {&bs, 80, 128, 70, 0,
         "G2:3 D2:3 C2:3 G2:3 Eb2:3 Bb2:3 D2:3 G2:3 D2:3 A2:3 D2:3 F#2:3 "
         "C2:3 G2:3 D2:3 G2:3 G2:3 D2:3 D2:3 A2:3 C2:3 D2:3 G2:*"},
        {&kick, 80, 128, 100, 0,
         "x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:3 x:*"},
        {&sn, 35, 110, 100, 3, "x:6 x:6 x:6 x:6 x:6 x:6 x:6 x:6 x:6 x:6 x:6 r:*"},
    }, 12, 260, 0x61A7u});
}

// Track 3: a driving battle piece in E minor with low brass over a pulse.
std::vector<uint8_t> clip_space(int64_t bytes) {
    static const Instrument lb = low_brass(), br = brass(), bs = bass(), st = strings(),
                            kick = drum(Kind::Kick), sn = drum(Kind::Snare);
    return make_clip({bytes, tick(100, 2), {
        {&br, 105, 128, 90, 0,
         "E4:2 B4:2 C5:3 B4:1 A4:2 F4:1 G4:1 E4:4 E5:2 D5:1 C5:1 B4:2 D#5:2 E5:*"},
        {&lb, 85, 90, 90, 0, "E3+B3:4 A3+E4:4 F3+C4:4 E3+B3:4 C3+G3:4 B2+F#3:4 E3+B3:*"},
        {&bs, 85, 150, 60, 0,
         "E2:1 E2:1 E2:1 E2:1 A2:1 A2:1 A2:1 A2:1 F2:1 F2:1 F2:1 F2:1 E2:1 E2:1 E2:1 E2:1 "
         "C2:1 C2:1 C2:1 C2:1 B1:1 B1:1 B1:1 B1:1 E2:*"},
        {&st, 50, 200, 100, 0, "E4+B4:8 F4+A4:8 E4+G4:4 D#4+F#4:4 E4+G4+B4:*"},
        {&kick, 95, 128, 100, 0, "x:2 x:2 x:2 x:2 x:2 x:2 x:2 x:2 x:2 x:2 x:2 x:2 x:*"},
        {&sn, 60, 128, 100, 0,
         "r:2 x:2 r:2 x:1 x:1 r:2 x:2 r:2 x:2 r:2 x:2 x:1 x:1 x:1 x:1 r:*"},
    }, 12, 260, 0x5AC3u});
}

// Track 4: a slow waltz in A minor, mandolin tremolo over strings.
std::vector<uint8_t> clip_rose(int64_t bytes) {
    static const Instrument md = mandolin(), hp = harp(), st = strings(), bs = bass();
    return make_clip({bytes, tick(78, 2), {
        {&md, 100, 120, 96, 0,
         "E5:4 C5:1 A4:1 B4:2 C5:2 D5:2 E5:3 F5:1 E5:1 D5:1 C5:2 B4:2 G#4:2 "
         "A4:2 C5:1 E5:1 A5:2 G5:2 F5:1 D5:1 B4:1 G#4:1 A4:*"},
        {&bs, 75, 128, 70, 0, "A2:2 r:4 G2:2 r:4 C3:2 r:4 E2:2 r:4 A2:2 r:4 D3:2 r:2 E2:2 A2:*"},
        {&hp, 45, 190, 80, 2,
         "C4+E4:2 C4+E4:2 r:2 B3+D4:2 B3+D4:2 r:2 C4+G4:2 C4+G4:2 r:2 B3+G#4:2 B3+G#4:2 "
         "r:2 C4+E4:2 C4+E4:2 r:2 F4+A4:2 E4+G#4:2"},
        {&st, 55, 60, 100, 0, "A3+E4:6 G3+D4:6 G3+C4:6 G#3+B3:6 A3+C4:6 A3+D4:3 G#3+B3:3 A3+E4:*"},
    }, 15, 300, 0x90D5u});
}

// ---------------------------------------------------------------------------
// The media set
// ---------------------------------------------------------------------------

template <Canvas (*F)()>
std::vector<uint8_t> as_bmp() { return encode_bmp(F()); }

struct Maker {
    const char* file;
    std::vector<uint8_t> (*make)(int64_t bytes);
};

const std::array<Maker, 14> MAKERS = {{
    {"senor.bmp", [](int64_t) { return as_bmp<picture_ring>(); }},
    {"bye.bmp", [](int64_t) { return as_bmp<picture_farewell>(); }},
    {"piratas.bmp", [](int64_t) { return as_bmp<picture_ship>(); }},
    {"yeha.bmp", [](int64_t) { return as_bmp<picture_welcome>(); }},
    {"guerra.bmp", [](int64_t) { return as_bmp<picture_space>(); }},
    {"padrino.bmp", [](int64_t) { return as_bmp<picture_rose>(); }},
    {"superman.bmp", [](int64_t) { return as_bmp<picture_hero>(); }},
    {"hola.raw", clip_greeting},
    {"bye.raw", clip_farewell},
    {"senor.raw", clip_ring},
    {"piratas.raw", clip_ship},
    {"guerra.raw", clip_space},
    {"padrino.raw", clip_rose},
    {"superman.raw", clip_hero},
}};

}  // namespace

std::vector<uint8_t> default_region(const Slot& slot) {
    for (const auto& m : MAKERS)
        if (std::string_view(m.file) == slot.file) return m.make(slot.bytes);
    throw MediaError(std::string("no default for ") + slot.file);
}

}  // namespace zorl::media
