set pagination off
set remotetimeout 10
set debug remote 1
target remote 127.0.0.1:3334
info breakpoints
break mover_flecha
continue
echo == at the breakpoint\n
