#!/usr/bin/python3
# lexitally-dask: lexitally's reports of many files, counted on a Dask cluster.
#
# Debian's own interpreter on purpose: python3-distributed is installed for it,
# and a python3 found first on the PATH may lack the module.
#
# The driver only says what to run where; Dask schedules, moves the data and
# retries the tasks of a worker that died.  Each task runs our two programs:
# `lexitally -w` for each of its files and `lexitally-merge -w` over their
# reports.  The partial reports stay on the workers as the results of their
# futures and are merged there in a tree, so the client receives the last
# merge's output only.
import os
import signal
import stat
import subprocess
import sys
import tempfile

VERSION = "@PROJECT_VERSION@"
PROGRAM = "lexitally-dask"

# A task of small files holds about this many bytes; a larger file is a task
# of its own.  Reading and counting 256 MiB takes long enough on one core that
# the task's fixed cost (scheduling, starting the programs, moving its report)
# is small beside it.
TASK_BYTES = 256 << 20
# Each file costs as much as this many bytes besides its own, so that a task
# of many empty or tiny files still ends: starting lexitally costs about what
# reading that much text does.
FILE_COST_BYTES = 64 << 10
# A corpus too small to fill a task of TASK_BYTES for every worker thread is
# cut into smaller ones, about this many for each thread, so that every
# thread has work and a slow task does not hold up the run alone.
TASKS_PER_THREAD = 4
# How many partial reports one merge reads.
FAN_IN = 8
# Seconds to wait for the scheduler to answer.
DEFAULT_TIMEOUT = 10

HELP = f"""Usage: {PROGRAM} [options] <path>...
Counts the words of many files on a Dask cluster, as lexitally counts an
archive of them: each file by lexitally -w on a worker, the reports merged on
the workers by lexitally-merge. Prints the same reports as lexitally.
(<the number of identical words>) <word>

Options:
  -h, --help               Displays help on commandline options.
  -v, --version            Displays version information.
  -c, --count              Does not print the words. Counts the number of words
                           and the number of unique words.
                           <words> (<unique words>)
  -w, --word               Sort the words alphabetically. (Default is to sort
                           by number of occurrences.)
  --scheduler <address>    The Dask scheduler to send the tasks to, such as
                           tcp://10.0.0.1:8786.
  --local <workers>        Starts a cluster of that many worker processes on
                           this machine instead. (Default, without
                           --scheduler, is one worker a core.)
  --files-from <list>      Also counts the paths of the file <list>, one a line
                           (- for standard input).
  --programs <folder>      The folder that holds lexitally and lexitally-merge
                           on every worker. (Default is this program's own
                           folder.)
  --task-size <bytes>      Groups small files into tasks of at most about this
                           many bytes, smaller when the files would not make
                           {TASKS_PER_THREAD} tasks for each thread of the cluster.
                           (Default is {TASK_BYTES}.)
  --timeout <seconds>      How long to wait for the scheduler. (Default is
                           {DEFAULT_TIMEOUT}.)

Arguments:
  <path>                   Files to count, and folders whose files are
                           counted (symbolic links in them are not followed),
                           at the same path on every worker.
"""


class UsageError(Exception):
    """A command line that cannot be run: one line, status 1."""


def parse_arguments(arguments):
    """The options as a dict; raises UsageError for a command line that is wrong."""
    options = {"mode": None, "count": False, "word": False, "scheduler": None, "local": None,
               "files_from": None, "programs": None, "task_size": TASK_BYTES,
               "timeout": DEFAULT_TIMEOUT, "paths": [], "help": False, "version": False}
    valued = {"--scheduler": "scheduler", "--local": "local", "--files-from": "files_from",
              "--programs": "programs", "--task-size": "task_size", "--timeout": "timeout"}
    flags = {"-c": "count", "--count": "count", "-w": "word", "--word": "word",
             "-h": "help", "--help": "help", "-v": "version", "--version": "version"}
    index = 0
    only_paths = False
    while index < len(arguments):
        argument = arguments[index]
        index += 1
        if only_paths or argument == "-" or not argument.startswith("-"):
            options["paths"].append(argument)
            continue
        if argument == "--":
            only_paths = True
            continue
        name, equals, value = argument.partition("=")
        if name in valued:
            if not equals:
                if index == len(arguments):
                    raise UsageError(f"Missing value after '{name}'.")
                value = arguments[index]
                index += 1
            options[valued[name]] = value
        elif argument in flags:
            options[flags[argument]] = True
        else:
            raise UsageError(f"Unknown option '{argument}'.")
    for name, key, least in (("--local", "local", 1), ("--task-size", "task_size", 1),
                             ("--timeout", "timeout", 1)):
        if options[key] is not None and not isinstance(options[key], int):
            try:
                options[key] = int(options[key])
            except ValueError:
                raise UsageError(f"'{name}' needs a whole number, not '{options[key]}'.") from None
            if options[key] < least:
                raise UsageError(f"'{name}' needs a number of at least {least}.")
    if options["scheduler"] is not None and options["local"] is not None:
        raise UsageError("Give either '--scheduler' or '--local', not both.")
    # As in lexitally, -c wins over -w.
    options["mode"] = "-c" if options["count"] else "-w" if options["word"] else None
    return options


def walk(path, found):
    """Appends (path, size) for the path, or for each regular file under it
    when it is a folder, in name order; symbolic links inside are skipped.
    A path that cannot be examined is kept, so that lexitally says why."""
    try:
        status = os.stat(path)
    except OSError:
        found.append((path, 0))
        return
    if not stat.S_ISDIR(status.st_mode):
        found.append((path, status.st_size))
        return
    for folder, folders, names in os.walk(path, followlinks=False):
        folders.sort()
        for name in sorted(names):
            file = os.path.join(folder, name)
            try:
                status = os.lstat(file)
            except OSError:
                found.append((file, 0))
                continue
            if stat.S_ISREG(status.st_mode):
                found.append((file, status.st_size))


def read_list(name):
    """The paths of a list, one a line (any bytes but a line feed); empty
    lines are skipped."""
    if name == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(name, "rb") as list_file:
            data = list_file.read()
    return [os.fsdecode(line) for line in data.split(b"\n") if line]


def task_weight(files, most, threads):
    """What a task of small files weighs: at most `most`, and less when the
    files would otherwise make fewer than TASKS_PER_THREAD tasks a thread."""
    total = sum(size + FILE_COST_BYTES for _, size in files)
    return max(1, min(most, total // (TASKS_PER_THREAD * max(1, threads))))


def group_files(files, task_bytes):
    """Lists of files, each a task: consecutive small files until they weigh
    about task_bytes, a file that weighs more alone."""
    groups = []
    group = []
    weight = 0
    for path, size in files:
        cost = size + FILE_COST_BYTES
        if group and weight + cost > task_bytes:
            groups.append(group)
            group, weight = [], 0
        group.append((path, size))
        weight += cost
    if group:
        groups.append(group)
    return groups


# The tasks.  They run on the workers, which receive them by value (Dask's
# cloudpickle), so this file need not be installed there; only the two
# programs must be, at the same path.


def program_environment(locale):
    """The worker's environment with the client's locale and lexitally's
    threads set to the threads of this worker."""
    from distributed import get_worker

    environment = {key: value for key, value in os.environ.items()
                   if key != "LANG" and not key.startswith("LC_")}
    environment.update(locale)
    worker = get_worker()
    # Where Dask keeps the count of threads moved in 2022.
    environment["LEXITALLY_THREADS"] = str(getattr(worker, "state", worker).nthreads)
    return environment


def merge_reports(programs, locale, mode, *reports):
    """The report lexitally-merge prints for the -w reports given as bytes."""
    with tempfile.TemporaryDirectory(prefix="lexitally-dask-") as folder:
        names = []
        for number, report in enumerate(reports):
            names.append(os.path.join(folder, str(number)))
            with open(names[-1], "wb") as report_file:
                report_file.write(report)
        command = [os.path.join(programs, "lexitally-merge")] + ([mode] if mode else []) + names
        merged = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=program_environment(locale), check=False)
    if merged.returncode != 0:
        # Reports lexitally made are never refused: this is a fault to show.
        raise RuntimeError("lexitally-merge failed: "
                           + merged.stderr.decode(errors="replace").strip())
    return merged.stdout


def count_files(programs, locale, group):
    """The -w report of the files of one task.  A file lexitally does not
    count raises CalledProcessError with what lexitally printed; Dask does
    not retry it, and the client relays it."""
    lexitally = os.path.join(programs, "lexitally")
    environment = program_environment(locale)
    reports = []
    for path, _ in group:
        counted = subprocess.run([lexitally, "-w", os.fsencode(path)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=environment, check=False)
        if counted.returncode != 0:
            raise subprocess.CalledProcessError(counted.returncode, path, counted.stdout,
                                                counted.stderr)
        reports.append(counted.stdout)
    if len(reports) == 1:
        return reports[0]
    return merge_reports(programs, locale, "-w", *reports)


# The client.


class Progress:
    """Files and bytes done on one line of standard error, when it is a
    terminal; nothing otherwise."""

    def __init__(self, groups):
        self.shown = sys.stderr.isatty()
        self.files = sum(len(group) for group in groups)
        self.bytes = sum(size for group in groups for _, size in group)
        self.files_done = 0
        self.bytes_done = 0
        self.show()

    def add(self, group):
        self.files_done += len(group)
        self.bytes_done += sum(size for _, size in group)
        self.show()

    def show(self):
        if not self.shown:
            return
        share = self.bytes_done / self.bytes if self.bytes else self.files_done / max(self.files, 1)
        bar = "#" * int(share * 30)
        sys.stderr.write(f"\r[{bar:<30}] {self.files_done}/{self.files} files, "
                         f"{self.bytes_done / 2**20:.1f}/{self.bytes / 2**20:.1f} MiB")
        sys.stderr.flush()

    def end(self):
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def submit_tree(client, groups, programs, locale, mode):
    """The count tasks, and the future of the last merge over their reports."""
    counts = [client.submit(count_files, programs, locale, group, pure=False)
              for group in groups]
    level = counts if counts else [client.submit(lambda: b"", pure=False)]
    while len(level) > FAN_IN:
        level = [client.submit(merge_reports, programs, locale, "-w", *level[start:start + FAN_IN],
                               pure=False)
                 for start in range(0, len(level), FAN_IN)]
    last = client.submit(merge_reports, programs, locale, mode, *level, pure=False)
    return counts, last


def run(client, groups, programs, locale, mode):
    """Counts the groups on the client's cluster: the status, the report
    written on standard output."""
    from distributed import as_completed

    counts, last = submit_tree(client, groups, programs, locale, mode)
    progress = Progress(groups)
    try:
        group_of = {count.key: group for count, group in zip(counts, groups)}
        # A failed count ends the run at once, not when the tree reaches it.
        for count in as_completed(counts):
            if count.status == "error":
                count.result()
            progress.add(group_of[count.key])
            count.release()
        report = last.result()
    except BaseException:
        client.cancel(counts + [last])
        raise
    finally:
        progress.end()
    return write_report(report)


def write_report(report):
    """The report on standard output: status 0, or 1 and a line when it could
    not be written.  A reader that went away ends us quietly by SIGPIPE, as
    it ends lexitally (Python ignores the signal, for its sockets' sake,
    until here)."""
    try:
        sys.stdout.buffer.write(report)
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    except OSError as failure:
        # What is left in the buffer would fail again at exit, with a
        # traceback of Python's own.
        sys.stdout = None
        return error(f"error writing to standard output: {failure.strerror}")
    return 0


def relay_refusal(refusal):
    """What lexitally printed for a file it did not count, on the same
    streams, and the file's name when lexitally's own words lack it."""
    sys.stdout.buffer.write(refusal.output)
    sys.stdout.buffer.flush()
    sys.stderr.buffer.write(refusal.stderr)
    path = os.fsencode(refusal.cmd)
    if path not in refusal.output and path not in refusal.stderr:
        sys.stderr.buffer.write(PROGRAM.encode() + b": " + path + b": not counted\n")
    sys.stderr.buffer.flush()


def quiet_dask():
    """Dask's log lines would be messages lexitally does not print.  Set in
    the environment before Dask is imported, the setting reaches the
    processes of a local cluster too, which read it when they start."""
    os.environ["DASK_LOGGING__DISTRIBUTED"] = "critical"
    # A loaded machine makes Dask warn of its own slowness.
    os.environ["DASK_DISTRIBUTED__ADMIN__TICK__LIMIT"] = "1h"
    import logging

    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def connect(options, scratch):
    """The client of the cluster the options name, and the cluster when it
    is a local one (its workers' files in the folder scratch); raises
    OSError when the scheduler does not answer."""
    from distributed import Client, LocalCluster

    if options["scheduler"] is None:
        # The cores this process may run on, shared among the workers; one
        # worker a core by default.
        cores = len(os.sched_getaffinity(0))
        workers = options["local"] or cores
        cluster = LocalCluster(n_workers=workers, processes=True,
                               threads_per_worker=max(1, cores // workers),
                               # Dask serves its pages in any case: on a free
                               # port, not on a fixed one another cluster holds.
                               dashboard_address="127.0.0.1:0", silence_logs=50,
                               local_directory=scratch)
        return Client(cluster), cluster
    return Client(options["scheduler"], timeout=options["timeout"]), None


def error(message):
    sys.stderr.write(f"{PROGRAM}: {message}\n")
    return 1


def main(arguments):
    try:
        options = parse_arguments(arguments)
    except UsageError as wrong:
        return error(wrong)
    if options["help"]:
        sys.stdout.write(HELP)
        return 0
    if options["version"]:
        sys.stdout.write(f"{PROGRAM} {VERSION}\n")
        return 0
    paths = list(options["paths"])
    if options["files_from"] is not None:
        try:
            paths += read_list(options["files_from"])
        except OSError as failure:
            return error(f"{options['files_from']}: {failure.strerror}")
    if not paths:
        return error("No file or folder to count.")
    files = []
    for path in paths:
        walk(path, files)
    programs = options["programs"] or os.path.dirname(os.path.realpath(__file__))
    locale = {key: value for key, value in os.environ.items()
              if key == "LANG" or key.startswith("LC_")}

    quiet_dask()
    # The local cluster's own folder, so that no other run's files are in it.
    with tempfile.TemporaryDirectory(prefix="lexitally-dask-") as scratch:
        return count_on_cluster(options, scratch, files, programs, locale)


def count_on_cluster(options, scratch, files, programs, locale):
    """Connects, counts, prints: the status."""
    try:
        client, cluster = connect(options, scratch)
    except ValueError:
        return error(f"'{options['scheduler']}' is no address of a scheduler.")
    except OSError:
        return error(f"The scheduler at {options['scheduler']} did not answer within "
                     f"{options['timeout']} s.")
    try:
        threads = sum(client.nthreads().values())
        groups = group_files(files, task_weight(files, options["task_size"], threads))
        return run(client, groups, programs, locale, options["mode"])
    except subprocess.CalledProcessError as refusal:
        relay_refusal(refusal)
        return 1
    except Exception as failure:
        return error(f"The count failed: {failure}")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        # The tasks are cancelled; end as the interrupt would have ended us.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
