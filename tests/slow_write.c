/* Preloaded into a tool by the classifier tests: every write to a regular
   file waits 1.5 s first, so that a test can interrupt the tool while its
   temporary file exists. Other writes (pipes, terminals) are not slowed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

ssize_t write(int fd, const void* data, size_t n) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (real_write == NULL) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const struct timespec wait = {1, 500000000};
        nanosleep(&wait, NULL);
    }
    return real_write(fd, data, n);
}
