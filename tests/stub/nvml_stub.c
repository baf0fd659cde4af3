/* A stand-in for libnvidia-ml.so.1 with the calls the GPU service makes.
 * It answers from the directory $NVML_STUB_DIR:
 *   devices     one card a line: bus_id|name|gpu|mem|enc|dec|temp|power_mw|clock|total|used
 *   procsN      processes of card N, one a line: pid used_bytes|na compute|graphics
 *   init_fails  nvmlInit_v2 fails
 *   short_first the first process call of each kind answers "insufficient size"
 * and writes the name of every call to $NVML_STUB_LOG. Built twice: with and
 * without the _v2 process calls (STUB_NO_V2). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Return codes of the exported calls. Callers read them as the real library's codes, so the
   numbers must agree with it. */
#define OK 0
#define ERR_UNINITIALIZED 1
#define ERR_INVALID 2
#define ERR_DRIVER 9
#define ERR_INSUFFICIENT 7
/* Device lines beyond this many are ignored; MAX_PROCS likewise bounds the processes read for one
   card and kind. */
#define MAX_CARDS 8
#define MAX_PROCS 64

struct card {
    /* The sizes go with the %31 and %95 limits in nvmlInit_v2, which leave one byte for the
       terminator; change them together. */
    char bus[32], name[96];
    unsigned gpu, mem, enc, dec, temp, power, clock;
    unsigned long long total, used;
};
struct proc {
    unsigned pid;
    unsigned long long used;
    int graphics;
};

/* Device handles are pointers into this array, and loadProcs recovers a card's number from its
   position here. */
static struct card cards[MAX_CARDS];
static unsigned n_cards;
static int initialized;
/* Indexed by the graphics flag: 0 for compute, 1 for graphics. Nonzero means the next call of that
   kind that finds processes is refused once. */
static int short_calls[2];

/* Opens, appends and closes on each call, so a line is in the file even if the process dies right
   after. Does nothing without NVML_STUB_LOG. */
static void logcall(const char* name) {
    const char* path = getenv("NVML_STUB_LOG");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", name);
    fclose(f);
}

/* An unset directory and a missing file both give NULL, which the callers treat as absent data.
   The caller closes the file. */
static FILE* openStub(const char* file) {
    const char* dir = getenv("NVML_STUB_DIR");
    char path[512];
    if (!dir) return NULL;
    snprintf(path, sizeof path, "%s/%s", dir, file);
    return fopen(path, "r");
}

static int stubHas(const char* file) {
    FILE* f = openStub(file);
    if (!f) return 0;
    fclose(f);
    return 1;
}

int nvmlInit_v2(void) {
    logcall("nvmlInit_v2");
    /* Fails before any state changes, so cards from an earlier init stay as they were. */
    if (stubHas("init_fails")) return ERR_DRIVER;
    /* Each init reads the directory afresh, so edited files take effect at the next one. */
    n_cards = 0;
    short_calls[0] = short_calls[1] = stubHas("short_first");
    FILE* f = openStub("devices");
    if (f) {
        char line[512];
        while (n_cards < MAX_CARDS && fgets(line, sizeof line, f)) {
            struct card* c = &cards[n_cards];
            memset(c, 0, sizeof *c);
            /* A line counts only if all 11 fields parse; otherwise n_cards stays and the next line
               reuses the slot. Good, bad, good gives cards 0 and 1. An empty bus id or name fails
               too, since %[ needs at least one character. */
            if (sscanf(line, "%31[^|]|%95[^|]|%u|%u|%u|%u|%u|%u|%u|%llu|%llu", c->bus, c->name, &c->gpu, &c->mem,
                       &c->enc, &c->dec, &c->temp, &c->power, &c->clock, &c->total, &c->used) == 11)
                ++n_cards;
        }
        fclose(f);
    }
    /* Reached without a devices file as well: that is a working driver with zero cards. */
    initialized = 1;
    return OK;
}

int nvmlShutdown(void) {
    logcall("nvmlShutdown");
    if (!initialized) return ERR_UNINITIALIZED;
    /* A flag, not a counter: one shutdown undoes several inits. */
    initialized = 0;
    return OK;
}

int nvmlDeviceGetCount_v2(unsigned* n) {
    logcall("nvmlDeviceGetCount_v2");
    if (!initialized) return ERR_UNINITIALIZED;
    *n = n_cards;
    return OK;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned i, void** dev) {
    logcall("nvmlDeviceGetHandleByIndex_v2");
    if (!initialized) return ERR_UNINITIALIZED;
    /* With two cards, indexes 0 and 1 pass and 2 is refused. */
    if (i >= n_cards) return ERR_INVALID;
    *dev = &cards[i];
    return OK;
}

/* Declares c in the calling function and may return from it, so it must stand as a statement of
   its own. It comes after logcall so that refused calls are logged too. */
#define CARD(dev)                               \
    struct card* c = (struct card*)(dev);       \
    if (!initialized) return ERR_UNINITIALIZED; \
    if (!c) return ERR_INVALID

int nvmlDeviceGetName(void* dev, char* name, unsigned len) {
    logcall("nvmlDeviceGetName");
    CARD(dev);
    snprintf(name, len, "%s", c->name);
    return OK;
}

/* The layout must match the caller's record: 16 bytes, then five 4-byte fields, put bus_id at
   offset 36. */
struct pci_v3 {
    char legacy[16];
    unsigned domain, bus, device, id, subsys;
    char bus_id[32];
};
int nvmlDeviceGetPciInfo_v3(void* dev, struct pci_v3* pci) {
    logcall("nvmlDeviceGetPciInfo_v3");
    CARD(dev);
    /* Only bus_id is filled; the other fields read as zero. */
    memset(pci, 0, sizeof *pci);
    snprintf(pci->bus_id, sizeof pci->bus_id, "%s", c->bus);
    return OK;
}

int nvmlDeviceGetUtilizationRates(void* dev, unsigned* u) {
    logcall("nvmlDeviceGetUtilizationRates");
    CARD(dev);
    /* The caller's record is written as two consecutive unsigned values, GPU first. */
    u[0] = c->gpu;
    u[1] = c->mem;
    return OK;
}

int nvmlDeviceGetEncoderUtilization(void* dev, unsigned* v, unsigned* period) {
    logcall("nvmlDeviceGetEncoderUtilization");
    CARD(dev);
    *v = c->enc;
    *period = 1000000;
    return OK;
}

int nvmlDeviceGetDecoderUtilization(void* dev, unsigned* v, unsigned* period) {
    logcall("nvmlDeviceGetDecoderUtilization");
    CARD(dev);
    *v = c->dec;
    *period = 1000000;
    return OK;
}

int nvmlDeviceGetMemoryInfo(void* dev, unsigned long long* m) {
    logcall("nvmlDeviceGetMemoryInfo");
    CARD(dev);
    m[0] = c->total;
    /* Free memory is derived: a total of 1000 with 300 used gives 700. The order written is total,
       free, used. */
    m[1] = c->total - c->used;
    m[2] = c->used;
    return OK;
}

int nvmlDeviceGetTemperature(void* dev, int sensor, unsigned* t) {
    logcall("nvmlDeviceGetTemperature");
    CARD(dev);
    /* Only sensor 0 has a reading. */
    if (sensor != 0) return ERR_INVALID;
    *t = c->temp;
    return OK;
}

int nvmlDeviceGetPowerUsage(void* dev, unsigned* mw) {
    logcall("nvmlDeviceGetPowerUsage");
    CARD(dev);
    *mw = c->power;
    return OK;
}

int nvmlDeviceGetClockInfo(void* dev, int type, unsigned* mhz) {
    logcall("nvmlDeviceGetClockInfo");
    CARD(dev);
    if (type != 0) return ERR_INVALID;
    *mhz = c->clock;
    return OK;
}

/* Reads one card's processes of one kind and returns how many were stored. out needs room for
   MAX_PROCS entries; a missing file means none. */
static unsigned loadProcs(struct card* c, int graphics, struct proc* out) {
    char file[32];
    /* Pointer subtraction gives the card's index, so &cards[2] reads procs2. */
    snprintf(file, sizeof file, "procs%u", (unsigned)(c - cards));
    FILE* f = openStub(file);
    unsigned n = 0;
    if (!f) return 0;
    char line[256];
    while (n < MAX_PROCS && fgets(line, sizeof line, f)) {
        char used[32], kind[16];
        unsigned pid;
        if (sscanf(line, "%u %31s %15s", &pid, used, kind) != 3) continue;
        /* The comparison yields 0 or 1 to match the flag; a kind other than "graphics" counts as
           compute. */
        if ((strcmp(kind, "graphics") == 0) != graphics) continue;
        out[n].pid = pid;
        /* "na" becomes the largest 64-bit value, marking usage as not available; other text is
           read as decimal bytes. */
        out[n].used = strcmp(used, "na") == 0 ? ~0ULL : strtoull(used, NULL, 10);
        ++n;
    }
    fclose(f);
    return n;
}

/* With 8-byte alignment this takes 24 bytes and rec_v1 takes 16, so mixing them up would misplace
   records from the second one on. */
struct rec_v2 {
    unsigned pid;
    unsigned long long used;
    unsigned gi, ci;
};
struct rec_v1 {
    unsigned pid;
    unsigned long long used;
};

static int procCall(void* dev, unsigned* count, void* infos, int graphics, int v2) {
    CARD(dev);
    struct proc p[MAX_PROCS];
    unsigned n = loadProcs(c, graphics, p);
    /* Refuses even a big enough buffer, once per kind. With no processes the flag stays armed for
       a later call. */
    if (short_calls[graphics] && n > 0) {
        short_calls[graphics] = 0;
        *count = n;
        return ERR_INSUFFICIENT;
    }
    /* count is the capacity on entry and the number needed on return: room for 2 with 3 processes
       sets it to 3 and writes no records. */
    if (*count < n) {
        *count = n;
        return ERR_INSUFFICIENT;
    }
    for (unsigned i = 0; i < n; ++i) {
        if (v2) {
            struct rec_v2* r = (struct rec_v2*)infos + i;
            r->pid = p[i].pid;
            r->used = p[i].used;
            r->gi = r->ci = 0xFFFFFFFFu;
        } else {
            struct rec_v1* r = (struct rec_v1*)infos + i;
            r->pid = p[i].pid;
            r->used = p[i].used;
        }
    }
    *count = n;
    return OK;
}

#ifndef STUB_NO_V2
/* Left out when STUB_NO_V2 is defined, so looking up the _v2 names fails and a caller must fall
   back to the unversioned pair. */
int nvmlDeviceGetComputeRunningProcesses_v2(void* dev, unsigned* count, void* infos) {
    logcall("nvmlDeviceGetComputeRunningProcesses_v2");
    return procCall(dev, count, infos, 0, 1);
}
int nvmlDeviceGetGraphicsRunningProcesses_v2(void* dev, unsigned* count, void* infos) {
    logcall("nvmlDeviceGetGraphicsRunningProcesses_v2");
    return procCall(dev, count, infos, 1, 1);
}
#endif
/* The unversioned calls fill the shorter rec_v1 records. */
int nvmlDeviceGetComputeRunningProcesses(void* dev, unsigned* count, void* infos) {
    logcall("nvmlDeviceGetComputeRunningProcesses");
    return procCall(dev, count, infos, 0, 0);
}
int nvmlDeviceGetGraphicsRunningProcesses(void* dev, unsigned* count, void* infos) {
    logcall("nvmlDeviceGetGraphicsRunningProcesses");
    return procCall(dev, count, infos, 1, 0);
}
/* A _v3 call that must never be made: its record size is not fixed. */
int nvmlDeviceGetComputeRunningProcesses_v3(void* dev, unsigned* count, void* infos) {
    (void)dev;
    (void)count;
    (void)infos;
    /* Logged before the abort, so the log still names the call that ended the process. */
    logcall("nvmlDeviceGetComputeRunningProcesses_v3");
    abort();
}
