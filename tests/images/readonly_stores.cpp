// Three stores to read-only registers of serial port 0 (UTRSTAT0, UFSTAT0,
// UMSTAT0), one after the other in one run of straight-line code, each at
// a global label: each warning names its own store.

#include "common_types.h"

int main()
{
    *reinterpret_cast<volatile uint32 *>(0x01d30000) = 0;  // WTCON: watchdog off
    uint32 uart0 = 0x01d00000, value = 0;
    asm volatile(
        ".global readonly_store_0\n"
        "readonly_store_0: str %0, [%1, #0x10]\n"
        ".global readonly_store_1\n"
        "readonly_store_1: str %0, [%1, #0x18]\n"
        ".global readonly_store_2\n"
        "readonly_store_2: str %0, [%1, #0x1c]\n"
        :
        : "r"(value), "r"(uart0)
        : "memory");
    return 0;
}
