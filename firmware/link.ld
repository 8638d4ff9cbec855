/*
 * Link map of the firmware image.
 *
 * The loader (the simulator, or a debugger over JTAG) copies the loadable
 * segments to SDRAM at 0x0c100000, zero-fills .bss and jumps to main. It
 * runs no start-up code and no constructors, so the image must not need
 * any: this map refuses to link one that does.
 *
 *   0x0c100000  .text        code; main is the entry point
 *               .rodata      constant data          <- _data_start
 *               .data        initialised variables
 *               .lcdbuffer   the LCD frame buffer, zeros, loaded as part of
 *                            the image; its own section so that it can be
 *                            kept inside one 4 MiB bank of the LCD DMA
 *               .bss         zero-initialised variables
 *               _image_end   first byte after the image (word-aligned)
 *
 * Test images (standalone programs with their own main) link with this
 * same map and define ZORL_TEST_IMAGE (-Wl,--defsym=ZORL_TEST_IMAGE=1),
 * which lifts the frame buffer's size requirement. So do programs built
 * on the drivers (cmake/ZorlProgram.cmake), with ZORL_PROGRAM: one that
 * does not draw leaves the LCD driver, and its frame buffer, out.
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(main)

PHDRS
{
    text PT_LOAD FLAGS(5);    /* R X */
    data PT_LOAD FLAGS(6);    /* R W */
}

SECTIONS
{
    . = 0x0c100000;          /* where the loader puts the image */

    .text : ALIGN(4)
    {
        _code_start = .;
        *(.text.startup .text.startup.*)   /* main first: the image starts with its entry */
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
        _code_end = .;
    } :text

    .rodata : ALIGN(4)
    {
        _data_start = .;
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } :text

    .data : ALIGN(4)
    {
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    } :data

    .lcdbuffer : ALIGN(4)
    {
        __lcdbuffer_start = .;
        KEEP(*(.lcdbuffer .lcdbuffer.*))
        __lcdbuffer_end = .;
        . = ALIGN(4);
    } :data

    .bss (NOLOAD) : ALIGN(4)
    {
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
        . = ALIGN(4);
    } :data

    _data_end = .;
    _image_end = .;

    _code_size  = ABSOLUTE(_code_end - _code_start);
    _data_size  = ABSOLUTE((_data_end - _data_start) - (__lcdbuffer_end - __lcdbuffer_start));
    _total_size = ABSOLUTE(_code_size + _data_size);

    /*
     * Constructors and destructors: nothing runs them, so there must be
     * none. Collected here only to be counted.
     */
    .init_array (NOLOAD) :
    {
        __init_array_start = .;
        KEEP(*(.preinit_array .preinit_array.*))
        KEEP(*(.init_array .init_array.*))
        KEEP(*(.ctors .ctors.*))
        KEEP(*(.fini_array .fini_array.*))
        KEEP(*(.dtors .dtors.*))
        __init_array_end = .;
    }

    /* No exception unwinding in this firmware. */
    /DISCARD/ :
    {
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
        *(.ARM.extab .ARM.extab.* .gnu.linkonce.armextab.*)
        *(.eh_frame .eh_frame_hdr)
        *(.init .fini)
    }
}

ASSERT(_code_start == 0x0c100000, "the image must start with its code at 0x0c100000")
ASSERT(_code_end == _data_start, "constant data must follow the code directly")
ASSERT(__init_array_end == __init_array_start,
       "the image needs constructors or destructors, and nothing would run them")
ASSERT((__lcdbuffer_start & 3) == 0, "the frame buffer must be word-aligned")
ASSERT(__lcdbuffer_end == __lcdbuffer_start ||
       (__lcdbuffer_start >> 22) == ((__lcdbuffer_end - 1) >> 22),
       "the frame buffer must not cross a 4 MiB boundary (LCD DMA bank)")
ASSERT(DEFINED(ZORL_TEST_IMAGE) || DEFINED(ZORL_PROGRAM) ||
       (__lcdbuffer_end - __lcdbuffer_start) == 38400,
       "the .lcdbuffer section must hold exactly the frame buffer: 320 x 240 pixels of 4 bits, 38400 bytes")
ASSERT(_image_end <= 0x0c200000, "the image would overlap the loader's area (LOADER_AREA_START: media, stacks, handler slots)")
