// The player: shared state between the menus and the keypad handler, the
// screens, the dispatch loop that runs them, and main.
//
// Texts are ISO-8859-1 bytes (the LCD font is indexed by byte value), so
// every non-ASCII character is written as a \x escape; a literal is split
// after an escape whenever the next character is a hexadecimal digit.

#include "proyecto.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"
#include "timers.h"
#include "keypad.h"
#include "pbs.h"
#include "leds.h"
#include "lcd.h"
#include "iis.h"
#include "uda1341ts.h"

// --------------------------------------------------------------------------
// Media layout checks: every region inside the loader's part of SDRAM
// (where neither the image nor getmem reaches), below the handler slots,
// and no two regions overlapping.

namespace media_check {

constexpr uint32 HANDLER_SLOTS = ISR_STARTADDRESS;
constexpr uint32 PICTURE_SLOT = 0x10000;

struct Region {
    uint32 start;
    uint32 size;
};

constexpr Region regions[] = {
    {SENOR_img, BMP_FILE_SIZE},   {BYE_img, BMP_FILE_SIZE},
    {PIRATAS_img, BMP_FILE_SIZE}, {YEHA, BMP_FILE_SIZE},
    {GUERRA_img, BMP_FILE_SIZE},  {PADRINO_img, BMP_FILE_SIZE},
    {SUPERMAN_img, BMP_FILE_SIZE},
    {HOLA, HOLA_SIZE},            {BYE, BYE_SIZE},
    {SENOR, SENOR_SIZE},          {PIRATAS, PIRATAS_SIZE},
    {GUERRA, GUERRA_SIZE},        {PADRINO, PADRINO_SIZE},
    {SUPERMAN, SUPERMAN_SIZE},    {RECORD, RECORD_SIZE},
};

constexpr bool disjoint_and_in_ram()
{
    constexpr uint32 n = sizeof(regions) / sizeof(regions[0]);
    for (uint32 i = 0; i < n; ++i) {
        const Region &a = regions[i];
        if (a.start < LOADER_AREA_START || a.size == 0 || a.start + a.size > HANDLER_SLOTS)
            return false;
        for (uint32 j = i + 1; j < n; ++j) {
            const Region &b = regions[j];
            if (a.start < b.start + b.size && b.start < a.start + a.size)
                return false;
        }
    }
    return true;
}

static_assert(BMP_FILE_SIZE == 38518 && BMP_FILE_SIZE <= PICTURE_SLOT,
              "a picture fits in its 64 KB slot");
static_assert(SUPERMAN_SIZE == 495616 && SUPERMAN + SUPERMAN_SIZE == 0x0c6e9000,
              "the clips end at 0x0c6e9000");
static_assert(RECORD + RECORD_SIZE == 0x0c75784e, "the recording buffer ends at 0x0c75784e");
static_assert(HOLA % 2 == 0 && BYE % 2 == 0 && SENOR % 2 == 0 && PIRATAS % 2 == 0 &&
              GUERRA % 2 == 0 && PADRINO % 2 == 0 && SUPERMAN % 2 == 0 && RECORD % 2 == 0,
              "sample buffers are 16-bit aligned");
static_assert(disjoint_and_in_ram(), "media regions overlap or leave the free SDRAM");

} // namespace media_check

// --------------------------------------------------------------------------
// Shared state. The keypad handler writes these bytes and the menu loops
// poll them, so all are volatile: every access is then one byte load or
// store, never cached in a register or merged.

static volatile int8 opcion;        // main-menu cursor, 0..4
static volatile int8 opcionconf;    // key-assignment cursor, 0..4
static volatile int8 opcionre;      // track-menu cursor, 0..4
static volatile int8 opcionson;     // play-mode cursor, 0..1
static volatile int8 menu;          // arrow still to redraw: -1 up, 1 down, 0 none
static volatile uint8 subir;        // scan code of the up key
static volatile uint8 bajar;        // down key
static volatile uint8 back;         // back key
static volatile uint8 acept;        // accept key
static volatile uint8 apagar;       // power-off key
static volatile boolean apagado;    // power-off requested; never cleared
static volatile boolean avanzar;    // an accept press waits to be taken
static volatile boolean retroceder; // a back press waits (cleared by the main menu only)
static volatile boolean menure;     // the track menu or one of its tracks is current
static volatile boolean menuconf;   // the key-assignment menu is current
static volatile boolean menuson;    // the play-mode menu is current
static volatile boolean grabacion;  // RECORD holds a recording
static volatile uint8 mode;         // 0 play the chosen track, 1 play it and the following ones

// --------------------------------------------------------------------------
// Drawing helpers: every text is black; lcd_puts paints each cell's
// background white, which is how "    " erases the arrow.

static constexpr uint16 FILA0 = 48;        // row of a menu's first entry
static constexpr uint16 ALTO_FILA = 16;    // rows are one 8x16 cell apart
static constexpr char FLECHA[] = "--->";
static constexpr char SIN_FLECHA[] = "    ";

static void texto(uint16 x, uint16 y, const char *s)
{
    lcd_puts(x, y, BLACK, s);
}

// The frame every menu and text screen starts with (and the farewell).
static void marco()
{
    lcd_clear();
    lcd_draw_box(10, 10, 310, 230, BLACK, 5);
}

// The frame and a screen's title, double size, over its top edge.
static void marco(uint16 x_titulo, const char *titulo)
{
    marco();
    lcd_puts_x2(x_titulo, 0, BLACK, titulo);
}

static uint16 fila(int8 entrada)
{
    return static_cast<uint16>(FILA0 + ALTO_FILA * entrada);
}

static const uint8 *imagen(uint32 direccion)
{
    return reinterpret_cast<const uint8 *>(direccion);
}

static int16 *muestras(uint32 direccion)
{
    return reinterpret_cast<int16 *>(direccion);
}

// --------------------------------------------------------------------------
// Taking events without losing a press.
//
// A menu loop tests an event byte and clears it later; a handler run in
// between would have its event wiped unseen. So the loops take an event
// with IRQs disabled at the core (CPSR I bit) around the read and the clear.
// Masking BIT_KEYPAD in INTMSK instead is not safe on the ARM7TDMI: a
// request the core has already sampled can still be taken just after the
// mask write, when the vectored controller has no unmasked source left to
// branch to. The I bit is decided by the core itself, and a press made
// meanwhile stays latched in INTPND and runs the handler as soon as the bit
// is restored, so the window only delays the handler by a few instructions
// (the handler itself runs for 130 ms or more with IRQs off). The drawing
// happens afterwards, with IRQs open again.

static uint32 cerrar_irq()
{
    const uint32 previo = cpsr_read();
    cpsr_set_control(CPSR_IRQ_FLAG, CPSR_IRQ_FLAG);
    return previo;
}

static void restaurar_irq(uint32 previo)
{
    cpsr_set_control(CPSR_IRQ_FLAG, previo);
}

// An accept press, if one waits: clears it and returns TRUE with the
// cursor as it stood when the press was taken.
static boolean tomar_avanzar(volatile int8 &cursor, int8 &entrada)
{
    // Only the main flow clears avanzar, so once seen set it stays set
    // until the store below.
    if (!avanzar)
        return FALSE;
    const uint32 previo = cerrar_irq();
    entrada = cursor;
    avanzar = FALSE;
    restaurar_irq(previo);
    return TRUE;
}

// The cursor rule: the handler has already moved the cursor (or left it at
// a bound) and set the direction; draw the arrow at the cursor's row and
// blank the row it came from. Direction and cursor are taken together, so
// a press during the drawing is redrawn on the next pass from this state.
static void mover_flecha(uint16 columna, volatile int8 &cursor)
{
    if (menu != -1 && menu != 1)
        return;
    const uint32 previo = cerrar_irq();
    const int8 direccion = menu;
    const int8 entrada = cursor;
    if (direccion == -1 || direccion == 1)
        menu = 0;
    restaurar_irq(previo);

    if (direccion == -1) {
        texto(columna, fila(entrada), FLECHA);
        texto(columna, static_cast<uint16>(fila(entrada) + ALTO_FILA), SIN_FLECHA);
    } else if (direccion == 1) {
        texto(columna, fila(entrada), FLECHA);
        texto(columna, static_cast<uint16>(fila(entrada) - ALTO_FILA), SIN_FLECHA);
    }
}

// --------------------------------------------------------------------------
// Keypad handler.

// The cursor of the menu that is current, and its last entry.
static volatile int8 &cursor_actual(int8 &ultima)
{
    if (menure) {
        ultima = 4;
        return opcionre;
    }
    if (menuconf) {
        ultima = 4;
        return opcionconf;
    }
    if (menuson) {
        ultima = 1;
        return opcionson;
    }
    ultima = 4;
    return opcion;
}

void isr_keypad()
{
    uint16 pulsacion;   // held time; the player does not use it
    const uint8 tecla = keypad_getchartime(&pulsacion);

    // IRQs are disabled here, so the cursor's read-modify-write cannot be
    // split; the main flow only ever stores 0 into a cursor.
    if (tecla == subir) {
        menu = -1;
        int8 ultima;
        volatile int8 &cursor = cursor_actual(ultima);
        if (cursor > 0)
            cursor = static_cast<int8>(cursor - 1);
    } else if (tecla == bajar) {
        menu = 1;
        int8 ultima;
        volatile int8 &cursor = cursor_actual(ultima);
        if (cursor < ultima)
            cursor = static_cast<int8>(cursor + 1);
    } else if (tecla == back) {
        retroceder = TRUE;
    } else if (tecla == acept) {
        avanzar = TRUE;
    } else if (tecla == apagar) {
        apagado = TRUE;
    }
    // Anything else, KEYPAD_FAILURE included, changes nothing.

    // Acknowledge last, after the release: the edges of the key's bounce
    // have folded into this one request.
    I_ISPC = BIT_KEYPAD;
}

// --------------------------------------------------------------------------
// Main menu.

Pantalla menuPrincipal()
{
    retroceder = FALSE;
    avanzar = FALSE;
    menure = FALSE;
    menuconf = FALSE;
    menuson = FALSE;
    opcion = 0;

    marco(60, "MENU PRINCIPAL");
    texto(88, 48, FLECHA);
    texto(120, 48, "Reproducir");
    texto(120, 64, "Grabar");
    texto(120, 80, "Escuchar grabacion");
    texto(120, 96, "Configuracion Botones");
    texto(120, 112, "Configuracion sonido");

    for (;;) {
        if (apagado)
            return Pantalla::FIN;
        int8 entrada;
        if (tomar_avanzar(opcion, entrada)) {
            switch (entrada) {
            case 0:
                menure = TRUE;
                return Pantalla::MENU_REPRODUCIR;
            case 1:
                return Pantalla::GRABAR;
            case 2:
                return Pantalla::ESCUCHAR;
            case 3:
                menuconf = TRUE;
                return Pantalla::MENU_CONF;
            case 4:
                menuson = TRUE;
                return Pantalla::MENU_SON;
            default:
                continue;   // out of range: cannot happen, nothing to open
            }
        }
        mover_flecha(88, opcion);
    }
}

// --------------------------------------------------------------------------
// Track menu and tracks.

struct Pista {
    uint32 imagen;
    uint32 clip;
    uint32 bytes;
    const char *titulo;
    const char *duracion;
};

static constexpr uint8 PISTAS = 5;

static constexpr Pista pistas[PISTAS] = {
    {SUPERMAN_img, SUPERMAN, SUPERMAN_SIZE, "Titulo: Superman", "Duracion: 0:07 min"},
    {SENOR_img, SENOR, SENOR_SIZE, "Titulo: Senor de los anillos", "Duracion: 0:20 min"},
    {PIRATAS_img, PIRATAS, PIRATAS_SIZE, "Titulo: Piratas del caribe", "Duracion: 0:13 min"},
    {GUERRA_img, GUERRA, GUERRA_SIZE, "Titulo: Star Wars", "Duracion: 0:08 min"},
    {PADRINO_img, PADRINO, PADRINO_SIZE, "Titulo: El padrino", "Duracion: 0:14 min"},
};

static constexpr const char *etiquetas[PISTAS] = {
    "Superman",
    "Se\xf1or de los anillos",
    "Piratas del Caribe",
    "Guerra de las galaxias",
    "El padrino",
};

static Pantalla pantalla_pista(uint8 indice)
{
    return static_cast<Pantalla>(static_cast<uint8>(Pantalla::PISTA_SUPERMAN) + indice);
}

Pantalla menuReproducir()
{
    opcionre = 0;

    marco(40, "PISTAS DE AUDIO");
    texto(30, 32, "Elija la cancion a reproducir");
    texto(48, 48, FLECHA);
    for (uint8 i = 0; i < PISTAS; ++i)
        texto(80, fila(static_cast<int8>(i)), etiquetas[i]);

    for (;;) {
        if (apagado || retroceder)
            return Pantalla::MENU_PRINCIPAL;
        int8 entrada;
        if (tomar_avanzar(opcionre, entrada)) {
            if (entrada >= 0 && entrada < PISTAS)
                return pantalla_pista(static_cast<uint8>(entrada));
            continue;   // out of range: cannot happen
        }
        mover_flecha(48, opcionre);
    }
}

// One track: its picture (which covers the track menu; nothing is cleared
// first), the title and duration over it, the clip, and a second's pause.
static Pantalla reproducir_pista(uint8 indice)
{
    const Pista &p = pistas[indice];
    lcd_putWallpaper(imagen(p.imagen), BMP_HEADER_SIZE);
    texto(48, 135, p.titulo);
    texto(48, 155, p.duracion);
    iis_playwav(muestras(p.clip), p.bytes, 0);
    sw_delay_s(1);

    // Play-all runs to the last track and never wraps.
    if (mode != 0 && indice + 1 < PISTAS)
        return pantalla_pista(static_cast<uint8>(indice + 1));
    return Pantalla::MENU_REPRODUCIR;
}

Pantalla superman() { return reproducir_pista(0); }
Pantalla senor()    { return reproducir_pista(1); }
Pantalla piratas()  { return reproducir_pista(2); }
Pantalla guerra()   { return reproducir_pista(3); }
Pantalla padrino()  { return reproducir_pista(4); }

// --------------------------------------------------------------------------
// Recording screens. They prompt on the left push button and test no
// keypad event: what is pressed meanwhile is dealt with by the main menu.

static constexpr char CONTINUAR_PB[] = "Pulsa boton izquierdo para continuar";

Pantalla record()
{
    marco(80, "GRABACION");
    texto(20, 120, "Pulsa boton izquierdo para grabar");
    pb_wait_keydown(PB_LEFT);

    // The right LED is lit exactly while samples are recorded.
    led_on(RIGHT_LED);
    iis_recwav(muestras(RECORD), RECORD_SIZE);
    led_off(RIGHT_LED);

    texto(20, 135, CONTINUAR_PB);
    pb_wait_keydown(PB_LEFT);
    grabacion = TRUE;
    return Pantalla::MENU_PRINCIPAL;
}

Pantalla grab()
{
    marco(80, "GRABACION");
    if (grabacion) {
        texto(20, 80, "Reproducciendo grabacion");
        iis_playwav(muestras(RECORD), RECORD_SIZE, 0);
    } else {
        texto(20, 80, "No hay grabaciones");
        texto(20, 135, CONTINUAR_PB);
        pb_wait_keydown(PB_LEFT);
    }
    return Pantalla::MENU_PRINCIPAL;
}

// --------------------------------------------------------------------------
// Settings menus.

static constexpr char TITULO_CONF[] = "MENU CONFIGURACION";

Pantalla menuSon()
{
    opcionson = 0;

    marco(17, TITULO_CONF);
    texto(88, 48, FLECHA);
    texto(120, 48, "Reproducir una");
    texto(120, 64, "Reproducir todas");

    for (;;) {
        if (apagado || retroceder)
            return Pantalla::MENU_PRINCIPAL;
        int8 entrada;
        if (tomar_avanzar(opcionson, entrada)) {
            marco(17, TITULO_CONF);
            if (entrada == 0) {
                mode = 0;
                texto(30, 80, "Modo reproducir una activado");
            } else {
                mode = 1;
                texto(30, 80, "Modo reproducir todas activado");
            }
            sw_delay_s(2);
            return Pantalla::MENU_SON;
        }
        mover_flecha(88, opcionson);
    }
}

// The five functions in the key-assignment menu's order: the key each one
// holds and what it says when it gets a new one.
static constexpr uint8 FUNCIONES = 5;

static volatile uint8 *const teclas[FUNCIONES] = {&subir, &bajar, &acept, &back, &apagar};

static constexpr const char *funciones[FUNCIONES] = {
    "Subir", "Bajar", "Avanzar", "Retroceder", "Salir",
};

static constexpr const char *cambiada[FUNCIONES] = {
    "Subir se cambio correctamente",
    "Bajar se cambio correctamente",
    "Avanzar se cambio correctamente",
    "Retroceder se cambio correctamente",
    "Salir se cambio correctamente",
};

// Give function `f` a new key, read with the keypad interrupt closed so
// that the presses reach no handler. A key held by another function is
// refused, which keeps the five keys pairwise different.
static void asignar_tecla(uint8 f)
{
    // Closed with IRQs off at the core, so that a press arriving at this very
    // moment runs the handler before the close or stays pending until the
    // open below, and is never taken after the mask write into the default
    // handler's slot.
    const uint32 previo = cerrar_irq();
    keypad_close();
    restaurar_irq(previo);

    marco(17, TITULO_CONF);
    texto(48, 60, "Pulsa la nueva tecla");

    // A tap too short to scan reads as KEYPAD_FAILURE; storing it would
    // leave the function without a working key, so wait for a real one.
    uint8 nueva;
    do {
        uint16 pulsacion;   // not used
        nueva = keypad_getchartime(&pulsacion);
    } while (nueva > KEYPAD_KEYF);

    boolean en_uso = FALSE;
    for (uint8 otra = 0; otra < FUNCIONES; ++otra)
        if (otra != f && *teclas[otra] == nueva)
            en_uso = TRUE;

    if (en_uso) {
        texto(48, 102, "No se pudo cambiar");
        texto(40, 120, "\xa1" "Esa tecla ya esta en uso!");
    } else {
        *teclas[f] = nueva;
        texto(30, 102, cambiada[f]);
    }
    texto(17, 140, "Pulse cualquier tecla para continuar");
    keypad_wait_any_keydown();
    sw_delay_s(1);

    // Also drops the request that the dialogue's presses left pending.
    keypad_open(isr_keypad);
}

Pantalla menuConf()
{
    opcionconf = 0;

    marco(17, TITULO_CONF);
    texto(30, 32, "Elija la tecla que quiera cambiar");
    texto(88, 48, FLECHA);
    for (uint8 i = 0; i < FUNCIONES; ++i)
        texto(120, fila(static_cast<int8>(i)), funciones[i]);

    for (;;) {
        if (apagado || retroceder)
            return Pantalla::MENU_PRINCIPAL;
        int8 entrada;
        if (tomar_avanzar(opcionconf, entrada)) {
            if (entrada >= 0 && entrada < FUNCIONES) {
                asignar_tecla(static_cast<uint8>(entrada));
                return Pantalla::MENU_CONF;
            }
            continue;   // out of range: cannot happen
        }
        mover_flecha(88, opcionconf);
    }
}

// --------------------------------------------------------------------------
// Dispatch: one screen at a time, each returning the next.

static Pantalla ejecutar(Pantalla p)
{
    switch (p) {
    case Pantalla::MENU_PRINCIPAL:  return menuPrincipal();
    case Pantalla::MENU_REPRODUCIR: return menuReproducir();
    case Pantalla::PISTA_SUPERMAN:  return superman();
    case Pantalla::PISTA_SENOR:     return senor();
    case Pantalla::PISTA_PIRATAS:   return piratas();
    case Pantalla::PISTA_GUERRA:    return guerra();
    case Pantalla::PISTA_PADRINO:   return padrino();
    case Pantalla::GRABAR:          return record();
    case Pantalla::ESCUCHAR:        return grab();
    case Pantalla::MENU_CONF:       return menuConf();
    case Pantalla::MENU_SON:        return menuSon();
    case Pantalla::FIN:             return Pantalla::FIN;
    }
    return Pantalla::MENU_PRINCIPAL;   // no such screen: start over from the main menu
}

void ejecutarPantallas()
{
    Pantalla actual = Pantalla::MENU_PRINCIPAL;
    while (actual != Pantalla::FIN)
        actual = ejecutar(actual);
}

// --------------------------------------------------------------------------
// Start-up and power-off.

int main()
{
    // Nothing carries over from an earlier run: keys, play mode and the
    // recording flag start afresh.
    subir = KEYPAD_KEY0;
    bajar = KEYPAD_KEY4;
    back = KEYPAD_KEY1;
    acept = KEYPAD_KEY2;
    apagar = KEYPAD_KEYF;
    menu = 0;
    mode = 0;
    apagado = FALSE;
    grabacion = FALSE;

    sys_init();
    uart0_init();
    keypad_init();
    pbs_init();
    lcd_init();
    leds_init();
    uda1341ts_init();
    iis_init(IIS_POLLING);

    lcd_clear();
    lcd_on();
    pb_wait_keydown(PB_LEFT);

    lcd_putWallpaper(imagen(YEHA), BMP_HEADER_SIZE);
    iis_playwav(muestras(HOLA), HOLA_SIZE, 0);
    sw_delay_s(1);

    keypad_open(isr_keypad);
    ejecutarPantallas();

    // Farewell. The picture covers the whole screen, frame included.
    marco();
    lcd_putWallpaper(imagen(BYE_img), BMP_HEADER_SIZE);
    iis_playwav(muestras(BYE), BYE_SIZE, 0);
    sw_delay_s(2);
    lcd_clear();
    lcd_off();
    return 0;
}
