// How many threads a run may use, and the C library set up for them.
#pragma once

#include <optional>
#include <string_view>

// How many threads a run may count with.

// The most threads LEXITALLY_THREADS may ask for.  Each thread costs a stack
// and its share of the work's buffers; a setting of thousands once took
// every process id and tens of gigabytes of a shared machine for six bytes
// of text.  Far above any machine's CPUs today, for experiments with more
// threads than CPUs.
inline constexpr unsigned maxWorkers = 1024;

// The value of LEXITALLY_THREADS: a decimal integer from 1 to maxWorkers,
// digits only; nothing for anything else.
std::optional<unsigned> parseThreadCount(std::string_view text);

// The CPUs a quota of cgroup v2's cpu.max form ("max 100000", or
// "150000 100000": 1.5 CPUs a period) allows, rounded up; nothing when it
// sets no limit or cannot be read.
std::optional<unsigned> cpusOfQuota(std::string_view cpuMax);

// The CPUs this process may run on: those of its affinity mask (taskset),
// no more than its cgroup's CPU quota allows where one is set, at least 1.
unsigned usableCpus();

// The number of workers: LEXITALLY_THREADS when it is set (`setting` is its
// value), else usableCpus() (no more than maxWorkers).  Nothing when the
// setting is not an integer from 1 to maxWorkers.
std::optional<unsigned> workerCount(const char* setting);

// Sets the C library up for the worker threads, before any starts: they
// share two allocation arenas rather than take one each, and each gets a
// stack of 1 MiB rather than the usual 8.  Both are reservations of address
// space, 72 MiB a thread in all, so that under a limit on it (ulimit -v)
// fifteen threads ran out of memory counting a file that one thread counts
// in 11 MiB.  A worker's deepest calls use a few KiB of stack, and the
// counting runs as fast with shared arenas (measured with 1 to 8).  Where
// TZ is unset it names the default zone, /etc/localtime: libarchive gives
// each zip member's time through mktime, which with TZ unset frees and
// copies the zone's name and looks at that file again on every call, under
// one lock of the C library that the workers reading a zip's small members
// several at once waited on (and that ThreadSanitizer cannot see).
void prepareForThreads();
