// Options for jemalloc, read once when it starts; built into the program
// only where it is linked with jemalloc.
//
// Its memory is backed by transparent huge pages. A rebuild fills and drops
// record caches, index pages and row strings by the hundred megabytes. In
// small pages an incremental rebuild spent about a tenth of its time on page
// faults; in huge pages it takes a tenth as many. Peak memory stays about
// the same. Where the system has huge pages switched off, the option does
// nothing.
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
const char* malloc_conf = "thp:always,narenas:1,dirty_decay_ms:-1,muzzy_decay_ms:-1";
}
