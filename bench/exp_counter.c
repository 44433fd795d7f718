/* Preloaded into a process, counts its calls of exp (for a rival's RBF
 * kernel, one per kernel element) and writes "exp calls N" at exit to the
 * file named by BOXDESCENT_EXP_COUNT_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned long long calls;
static double (*real_exp)(double);

double exp(double x) {
    if (!real_exp) real_exp = (double (*)(double))dlsym(RTLD_NEXT, "exp");
    ++calls;
    return real_exp(x);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("BOXDESCENT_EXP_COUNT_FILE");
    if (!path) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "exp calls %llu\n", calls);
    fclose(f);
}
