// A mistaken program: a recursion whose frames need more than the
// supervisor stack (about 247 KB) that main runs on.
#include "guest.h"

__attribute__((noinline)) static uint32 deep(uint32 n)
{
    volatile uint32 frame[256];  // 1 KB a level
    frame[0] = n;
    frame[255] = n;
    return n == 0 ? frame[0] : deep(n - 1) + frame[255];
}

int main()
{
    guest::stop_watchdog();
    return int(deep(400));  // 400 KB of frames
}
