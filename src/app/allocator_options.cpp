// Options for jemalloc, read once when it starts; built into the program
// only where it is linked with jemalloc.
//
// Its memory is backed by transparent huge pages. A rebuild fills and drops
// record caches, index pages and row strings by the hundred megabytes. In
// small pages an incremental rebuild spent about a tenth of its time on page
// faults; in huge pages it takes a tenth as many. Peak memory stays about
// the same. Where the system has huge pages switched off, the option does
// nothing.
extern "C" {
// The name and type jemalloc looks for.
const char* malloc_conf = "thp:always";
}
