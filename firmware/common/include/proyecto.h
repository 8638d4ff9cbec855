#ifndef PROYECTO_H
#define PROYECTO_H

// The player application: the media it finds in SDRAM, its screens and its
// keypad handler.
//
// The player is a run of screens. Each screen draws itself, runs until it
// is left and returns the screen that comes next; one dispatch loop runs
// them one after the other, so no screen ever runs inside another and the
// call depth stays the same however long the player runs.

#include "common_types.h"

// --------------------------------------------------------------------------
// Media. The loader places the pictures and clips at these addresses before
// main runs; the image holds none of them, and the firmware only writes the
// recording buffer. Pictures are 320x240 4-bit BMP files with a 118-byte
// header; clips and the recording buffer are 16-bit stereo samples, left
// then right. Sizes are in bytes.

constexpr uint32 SENOR_img    = 0x0c210000;
constexpr uint32 BYE_img      = 0x0c230000;
constexpr uint32 PIRATAS_img  = 0x0c240000;
constexpr uint32 YEHA         = 0x0c250000;   // welcome picture
constexpr uint32 GUERRA_img   = 0x0c260000;
constexpr uint32 PADRINO_img  = 0x0c270000;
constexpr uint32 SUPERMAN_img = 0x0c280000;

constexpr uint32 HOLA     = 0x0c290000;      // greeting
constexpr uint32 HOLA_SIZE = 205714;
constexpr uint32 BYE      = 0x0c300000;      // farewell
constexpr uint32 BYE_SIZE = 45000;
constexpr uint32 SENOR    = 0x0c370000;
constexpr uint32 SENOR_SIZE = 620878;
constexpr uint32 PIRATAS  = 0x0c410000;
constexpr uint32 PIRATAS_SIZE = 876878;
constexpr uint32 GUERRA   = 0x0c4f0000;
constexpr uint32 GUERRA_SIZE = 531278;
constexpr uint32 PADRINO  = 0x0c580000;
constexpr uint32 PADRINO_SIZE = 928078;
constexpr uint32 SUPERMAN = 0x0c670000;
constexpr uint32 SUPERMAN_SIZE = 0x79000;     // 495616

constexpr uint32 RECORD      = 0x0c700000;    // the one recording
constexpr uint32 RECORD_SIZE = 358478;

// Bytes before the pixel data in every picture, and a picture's whole size.
constexpr uint8 BMP_HEADER_SIZE = 118;
constexpr uint32 BMP_FILE_SIZE = BMP_HEADER_SIZE + 320u * 240u / 2u;  // 38518

// --------------------------------------------------------------------------
// Screens. The values are what the screen functions return (in r0) and are
// fixed: FIN is not a screen but the end of the run (power-off seen by the
// main menu), after which main says farewell.

enum class Pantalla : uint8 {
    MENU_PRINCIPAL  = 0,   // menuPrincipal
    MENU_REPRODUCIR = 1,   // menuReproducir, the track menu
    PISTA_SUPERMAN  = 2,   // track 0 .. track 4, in menu order
    PISTA_SENOR     = 3,
    PISTA_PIRATAS   = 4,
    PISTA_GUERRA    = 5,
    PISTA_PADRINO   = 6,
    GRABAR          = 7,   // record
    ESCUCHAR        = 8,   // grab
    MENU_CONF       = 9,   // menuConf, key assignment
    MENU_SON        = 10,  // menuSon, play mode
    FIN             = 11,
};

// Main menu: back to it from every other screen. Returns the entry's screen
// on accept, FIN once power-off has been requested.
Pantalla menuPrincipal();

// Track menu: the accepted track, or the main menu on back or power-off.
Pantalla menuReproducir();

// Track screens: picture, title and duration, the clip, one second. Each
// returns the following track in play-all mode (none follows the last),
// else the track menu.
Pantalla superman();
Pantalla senor();
Pantalla piratas();
Pantalla guerra();
Pantalla padrino();

// Record into RECORD between two presses of the left push button; then
// the main menu.
Pantalla record();

// Play the recording back (or say there is none and wait for the left push
// button); then the main menu.
Pantalla grab();

// Play-mode menu: itself again after a confirmation, else the main menu.
Pantalla menuSon();

// Key-assignment menu: itself again after an assignment, else the main menu.
Pantalla menuConf();

// Run the screens from the main menu until it ends the run on power-off.
void ejecutarPantallas();

// Keypad interrupt handler: turns one press, after its release, into a
// cursor move or an accept, back or power-off event for the menu loops.
// Installed with keypad_open; never call it directly.
__attribute__((interrupt("IRQ"))) void isr_keypad();

#endif // PROYECTO_H
