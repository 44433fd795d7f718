// winpthreads, which libstdc++'s exception handling brings in statically,
// was built against msvcrt.dll and calls its _setjmp; the universal CRT
// exports the same function (same arguments, same buffer) as
// __intrinsic_setjmp. A jump, not a call, so that it returns to the caller's
// frame as setjmp must. Linked into the modules for the universal CRT only.
asm(".globl _setjmp\n"
    "_setjmp:\n"
    "    jmp __intrinsic_setjmp\n");
