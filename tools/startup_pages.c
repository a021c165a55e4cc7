// A module of the dynamic loader's audit interface (LD_AUDIT) for
// tools/startup_order.py: it takes every right from the executable segment
// of the library whose file name holds STARTUP_PAGES_LIBRARY the moment the
// loader maps it, before any of its code runs, and gives a page its rights
// back the first time the program runs code on it, noting the page. SIGUSR2
// writes the noted pages, as offsets from the library's base, one a line in
// hexadecimal, to the file STARTUP_PAGES_OUT.
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { pageSize = 4096 };

static uintptr_t first;
static uintptr_t end;
static uintptr_t base;
static unsigned char *ran;
static struct sigaction before;

static void onFault(int signal, siginfo_t *info, void *context)
{
    (void)context;
    const uintptr_t at = (uintptr_t)info->si_addr;
    if (at >= first && at < end) {
        const uintptr_t page = at & ~(uintptr_t)(pageSize - 1);
        ran[(page - first) / pageSize] = 1;
        mprotect((void *)page, pageSize, PROT_READ | PROT_EXEC);
        return;
    }
    // A fault of the program's own: it ends as it would have.
    sigaction(signal, &before, NULL);
    raise(signal);
}

static void onWrite(int signal)
{
    (void)signal;
    const char *path = getenv("STARTUP_PAGES_OUT");
    const int file = open(path ? path : "startup-pages.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0)
        return;
    char line[32];
    for (uintptr_t page = 0; page < (end - first) / pageSize; ++page) {
        if (!ran[page])
            continue;
        const int length = snprintf(line, sizeof line, "%lx\n", (unsigned long)(first + page * pageSize - base));
        if (write(file, line, (size_t)length) != length)
            break;
    }
    close(file);
}

unsigned int la_version(unsigned int version)
{
    (void)version;
    return LAV_CURRENT;
}

unsigned int la_objopen(struct link_map *map, Lmid_t namespace, uintptr_t *cookie)
{
    (void)namespace;
    (void)cookie;
    const char *wanted = getenv("STARTUP_PAGES_LIBRARY");
    if (!wanted || first || !strstr(map->l_name, wanted))
        return 0;
    const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)map->l_addr;
    const ElfW(Phdr) *segments = (const ElfW(Phdr) *)(map->l_addr + header->e_phoff);
    for (int index = 0; index < header->e_phnum; ++index) {
        if (segments[index].p_type != PT_LOAD || !(segments[index].p_flags & PF_X))
            continue;
        const uintptr_t start = map->l_addr + segments[index].p_vaddr;
        first = start & ~(uintptr_t)(pageSize - 1);
        end = (start + segments[index].p_memsz + pageSize - 1) & ~(uintptr_t)(pageSize - 1);
    }
    if (!first)
        return 0;
    base = map->l_addr;
    ran = calloc((end - first) / pageSize, 1);
    struct sigaction fault;
    memset(&fault, 0, sizeof fault);
    fault.sa_sigaction = onFault;
    fault.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &fault, &before);
    signal(SIGUSR2, onWrite);
    mprotect((void *)first, end - first, PROT_NONE);
    return 0;
}
