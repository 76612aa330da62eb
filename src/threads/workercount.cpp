// Reading the thread setting, the affinity mask and the cgroup quota.
#include "threads/workercount.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace {

// The text of a small file, or nothing when it cannot be read.  By read(2)
// rather than a std::ifstream: every run asks, and the first stream of a
// process builds the C++ locale, some 50 µs that nothing else here needs.
std::optional<std::string> contentsOf(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(descriptor);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(descriptor);
    return text;
}

std::optional<unsigned long long> parseUnsigned(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text;
}

// The lowest quota of the process's cgroup and those above it (cgroup v2),
// or of its cpu controller's group (cgroup v1).
std::optional<unsigned> cgroupQuota() {
    const std::optional<std::string> groups = contentsOf("/proc/self/cgroup");
    if (!groups) {
        return std::nullopt;
    }
    std::optional<unsigned> lowest;
    const auto consider = [&](std::optional<unsigned> cpus) {
        if (cpus && (!lowest || *cpus < *lowest)) {
            lowest = cpus;
        }
    };
    std::string_view rest = *groups;
    while (!rest.empty()) {
        const std::size_t lineEnd = std::min(rest.find('\n'), rest.size());
        const std::string line(rest.substr(0, lineEnd));
        rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
        const std::size_t firstColon = line.find(':');
        const std::size_t secondColon = line.find(':', firstColon + 1);
        if (firstColon == std::string::npos || secondColon == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(firstColon + 1, secondColon - firstColon - 1);
        std::string path = line.substr(secondColon + 1);
        if (controllers.empty()) {
            for (;;) {
                if (const std::optional<std::string> cpuMax =
                        contentsOf("/sys/fs/cgroup" + path + "/cpu.max")) {
                    consider(cpusOfQuota(*cpuMax));
                }
                if (path.empty() || path == "/") {
                    break;
                }
                path = path.substr(0, path.rfind('/'));
            }
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                const std::optional<std::string> quota =
                    contentsOf(std::string(mount) + path + "/cpu.cfs_quota_us");
                const std::optional<std::string> period =
                    contentsOf(std::string(mount) + path + "/cpu.cfs_period_us");
                if (quota && period) {
                    consider(cpusOfQuota(std::string(trimmed(*quota)) + " " + *period));
                    break;
                }
            }
        }
    }
    return lowest;
}

}  // namespace

std::optional<unsigned> parseThreadCount(std::string_view text) {
    const std::optional<unsigned long long> value = parseUnsigned(text);
    if (!value || *value == 0 || *value > maxWorkers) {
        return std::nullopt;
    }
    return static_cast<unsigned>(*value);
}

std::optional<unsigned> cpusOfQuota(std::string_view cpuMax) {
    cpuMax = trimmed(cpuMax);
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    // A negative quota (cgroup v1's -1) and "max" both mean no limit.
    const std::optional<unsigned long long> quota = parseUnsigned(cpuMax.substr(0, space));
    const std::optional<unsigned long long> period = parseUnsigned(cpuMax.substr(space + 1));
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    const unsigned long long cpus = (*quota + *period - 1) / *period;
    return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1U << 20));
}

unsigned usableCpus() {
    unsigned cpus = 1;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        cpus = static_cast<unsigned>(std::max(CPU_COUNT(&mask), 1));
    }
    if (const std::optional<unsigned> quota = cgroupQuota()) {
        cpus = std::min(cpus, *quota);
    }
    return std::max(cpus, 1U);
}

std::optional<unsigned> workerCount(const char* setting) {
    if (setting == nullptr) {
        return std::min(usableCpus(), maxWorkers);
    }
    return parseThreadCount(setting);
}

void prepareForThreads() {
    mallopt(M_ARENA_MAX, 2);
    setenv("TZ", ":/etc/localtime", 0);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return;
    }
    if (pthread_attr_setstacksize(&attributes, std::size_t(1) << 20) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
}
