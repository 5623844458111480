// Options for jemalloc, read once when it starts; built into the program
// only where it is linked with jemalloc.
//
// Its memory stays in ordinary pages: transparent huge pages are turned off
// for it. A rebuild fills and drops record caches, index pages and row
// strings by the hundred megabytes, and every page first faulted in is
// zeroed by the kernel. In huge pages an incremental rebuild of a
// million-operation bank took a fortieth of the faults but about a third
// more system time (2.9 s against 2.25 s, 0.3 s more on the clock): on a
// virtual machine a fresh huge page is mostly memory the host has to
// supply anew, while small pages come from what the system already holds.
// A full rebuild took the same time either way. The
// engine's own large tables (platform/large_memory.h) keep their huge
// pages: they are read at random, where fewer TLB misses pay.
//
// Memory a page fault first brings in costs far more than memory used
// again (about a millisecond a megabyte on a virtual machine), so the run
// keeps what it frees: one arena for every thread, so that what the
// erasure's and the posting's threads free serves the next thread too, and
// no decay, so that freed pages are not handed back to the system only to
// be faulted in again a moment later. The run is short and its peak stays
// where it was; everything goes back when it ends.
extern "C" {
// The name and type jemalloc looks for.
const char* malloc_conf = "thp:never,narenas:1,dirty_decay_ms:-1,muzzy_decay_ms:-1";
}
