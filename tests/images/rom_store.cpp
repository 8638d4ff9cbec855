// A store to the boot ROM between two increments of a counter, with serial
// output on either side, all in one run of straight-line code. The ROM
// cannot be written: the store is ignored, and everything before and after
// it happens once (the counter ends at 2, the port sends "A" and "B").

#include "s3c44b0x.h"
#include "system.h"

volatile uint32 rom_store_count;
// The reset vector's address, in the boot ROM (read from memory: a literal
// 0 would be a null pointer to the compiler).
volatile uint32 rom_store_address = 0;

int main()
{
    sys_init();
    volatile uint32 *rom = reinterpret_cast<volatile uint32 *>(rom_store_address);
    // The banner gone first: the FIFO then has room for the three bytes.
    while (!(UTRSTAT0 & UTRSTAT_TX_BUFFER_EMPTY)) {
    }
    UTXH0 = 'A';
    rom_store_count = rom_store_count + 1;
    *rom = 0xdeadbeef;
    rom_store_count = rom_store_count + 1;
    UTXH0 = 'B';
    UTXH0 = '\n';
    return 0;
}
