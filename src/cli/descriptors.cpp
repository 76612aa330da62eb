// Opening /dev/null on standard descriptors the caller left closed.
#include "cli/descriptors.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <initializer_list>

void openClosedStandardDescriptors() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is this one: the ones below are open by now.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}
