// Fixed-width integer types and the small vocabulary every module shares.
//
// The firmware is freestanding (no C or C++ library headers), so the widths
// are stated here once, for the ARM7TDMI's AAPCS data model, and pinned by
// static_asserts so that a wrong toolchain or ABI fails the build instead of
// corrupting register accesses.
#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

typedef unsigned char      uint8;
typedef signed char        int8;
typedef unsigned short     uint16;
typedef signed short       int16;
typedef unsigned int       uint32;
typedef signed int         int32;
typedef unsigned long long uint64;

// A truth value in one byte: the application shares its flags with the
// keypad handler as single bytes, so a boolean must be exactly a uint8.
typedef uint8 boolean;

constexpr boolean TRUE  = 1;
constexpr boolean FALSE = 0;

// Switch states of on/off devices (LEDs, LCD, codec converters).
constexpr uint8 ON  = 1;
constexpr uint8 OFF = 0;

#ifndef NULL
#define NULL nullptr
#endif

static_assert(sizeof(uint8) == 1 && sizeof(int8) == 1, "8-bit types");
static_assert(sizeof(uint16) == 2 && sizeof(int16) == 2, "16-bit types");
static_assert(sizeof(uint32) == 4 && sizeof(int32) == 4, "32-bit types");
static_assert(sizeof(uint64) == 8, "64-bit type");
static_assert(sizeof(void *) == 4, "addresses are 32 bits wide");
static_assert(static_cast<int8>(-1) < 0 && static_cast<int32>(-1) < 0,
              "signed types are signed");

#endif // COMMON_TYPES_H
