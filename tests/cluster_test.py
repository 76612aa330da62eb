#!/usr/bin/python3
# lexitally-dask on a real cluster of processes: a scheduler and three workers
# on 127.0.0.1, a corpus of a few hundred files of every kind, and the reports
# compared byte for byte with lexitally's over a tar of the same files.
#
#   cluster_test.py BUILD_DIR
#
# BUILD_DIR holds lexitally, lexitally-merge and lexitally-dask.  Debian's
# interpreter runs this file, the driver and the cluster alike: it is the one
# python3-distributed is installed for.
import bz2
import gzip
import io
import os
import random
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

PYTHON = "/usr/bin/python3"
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.getcwd()
LEXITALLY = os.path.join(BUILD, "lexitally")
DRIVER = os.path.join(BUILD, "lexitally-dask")
MODES = [[], ["-w"], ["-c"]]
# Small tasks, so that a few hundred small files make dozens of tasks and a
# merge tree of several levels.
TASK_SIZE = ["--task-size", str(256 << 10)]
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")


def run(command, **arguments):
    arguments = dict({"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}, **arguments)
    return subprocess.run(command, env=ENVIRONMENT, timeout=300, check=False, **arguments)


def describe(result):
    return (f"status {result.returncode}\nstdout: {(result.stdout or b'')[:600]!r}\n"
            f"stderr: {(result.stderr or b'')[:2000]!r}")


class Processes:
    """Processes started in sessions of their own and stopped, with whatever
    they started, by their ids."""

    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def start(self, name, command):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        # A worker killed by the test leaves its tasks' temporary files in
        # the test's folder, which goes at the end.
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL,
                                   env=dict(ENVIRONMENT, TMPDIR=self.folder),
                                   start_new_session=True)
        log.close()
        self.started.append(process)
        return process

    def stop(self, process, how=signal.SIGTERM):
        if process.poll() is None:
            try:
                os.killpg(process.pid, how)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        # What the process started in its session (counts it left running).
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)


def wait_for_file(path, process):
    for _ in range(600):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return
        if process.poll() is not None:
            raise RuntimeError(f"the process ended with status {process.returncode}")
        time.sleep(0.05)
    raise RuntimeError(f"{path} was never written")


class Cluster:
    """dask-scheduler and dask-worker processes on 127.0.0.1, each on a port
    the system picks, known to the scheduler's file."""

    def __init__(self, folder, processes):
        self.folder = folder
        self.processes = processes
        self.workers = []
        self.address = self.start_scheduler("scheduler")[1]
        from distributed import Client

        self.client = Client(self.address, timeout=30)

    def start_scheduler(self, name):
        scheduler_file = os.path.join(self.folder, name + ".json")
        scheduler = self.processes.start(name, [
            PYTHON, "/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", "0",
            "--no-dashboard", "--scheduler-file", scheduler_file])
        wait_for_file(scheduler_file, scheduler)
        import json

        with open(scheduler_file) as description:
            return scheduler, json.load(description)["address"]

    def start_workers(self, count):
        for _ in range(count):
            number = len(self.workers)
            self.workers.append(self.processes.start(f"worker-{number}", [
                PYTHON, "/usr/bin/dask-worker", self.address, "--host", "127.0.0.1",
                "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", f"worker-{number}",
                "--local-directory", os.path.join(self.folder, f"worker-{number}")]))
        self.client.wait_for_workers(len(self.running_workers()), timeout=120)

    def running_workers(self):
        return [worker for worker in self.workers if worker.poll() is None]

    def worker_address(self, process):
        for address, pid in self.client.run(os.getpid).items():
            if pid == process.pid:
                return address
        return None


def words(generator, count):
    vocabulary = ["the", "of", "and", "Zeit", "café", "straße", "Ωμέγα", "日本語", "🙂",
                  "naïve", "x" * 40, "a,b", "-", "'quoted'", "ǅ", "\u00a0nbsp"]
    vocabulary += [f"w{number}" for number in range(400)]
    return [generator.choice(vocabulary[:generator.randint(3, len(vocabulary))])
            for _ in range(count)]


def text(generator, count):
    separators = [" ", " ", " ", "\n", "\r\n", "\t", "  "]
    return "".join(word + generator.choice(separators) for word in words(generator, count))


def make_corpus(folder):
    """A few hundred files of the kinds lexitally reads, the list of the
    regular files among them (the reference's members)."""
    generator = random.Random(27)
    files = {}
    for number in range(240):
        kind = number % 6
        body = text(generator, generator.randint(50, 700)).encode()
        name = f"part-{number // 60}/file-{number:03d}"
        if kind == 1:
            files[name + ".gz"] = gzip.compress(body, mtime=0)
        elif kind == 2:
            files[name + ".bz2"] = bz2.compress(body)
        elif kind == 3:
            files[name + ".zst"] = subprocess.run(["zstd", "-q", "-c"], input=body,
                                                  stdout=subprocess.PIPE, check=True).stdout
        else:
            files[name + ".txt"] = body
    inner = io.BytesIO()
    with tarfile.open(fileobj=inner, mode="w:gz") as archive:
        for number in range(3):
            member = text(generator, 200).encode()
            info = tarfile.TarInfo(f"inner/{number}.txt")
            info.size = len(member)
            archive.addfile(info, io.BytesIO(member))
    files["bundle.tar.gz"] = inner.getvalue()
    zipped = io.BytesIO()
    with zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("one.txt", text(generator, 300))
        archive.writestr("two/two.txt", text(generator, 300))
    files["bundle.zip"] = zipped.getvalue()
    files["empty"] = b""
    files["utf16.txt"] = text(generator, 400).encode("utf-16")
    files["invalid.txt"] = b"abc \xff\xfe def \xc3( gh\xe2\x82 \xed\xa0\x80 end\n" * 20
    # Far larger than the rest: a task of its own, counted on its worker's threads.
    files["large.txt"] = text(generator, 300000).encode()
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)
    # A link is not followed: it would count its target twice.
    os.symlink("../large.txt", os.path.join(folder, "part-0", "link-to-large"))
    return sorted(files)


class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="lexitally-cluster-")
        cls.addClassCleanup(cls.scratch.cleanup)
        folder = cls.scratch.name
        cls.processes = Processes(folder)
        cls.addClassCleanup(cls.processes.stop_all)
        cls.cluster = Cluster(folder, cls.processes)
        cls.addClassCleanup(cls.cluster.client.close)
        cls.cluster.start_workers(3)

        cls.corpus = os.path.join(folder, "corpus")
        cls.members = make_corpus(cls.corpus)
        cls.tar = os.path.join(folder, "corpus.tar")
        with tarfile.open(cls.tar, "w") as archive:
            for member in cls.members:
                archive.add(os.path.join(cls.corpus, member), arcname=member)
        cls.expected = {}
        for mode in MODES:
            result = run([LEXITALLY] + mode + [cls.tar])
            assert result.returncode == 0, describe(result)
            cls.expected[tuple(mode)] = result.stdout
        # A quarter of the corpus, for the runs that look at something else
        # than the sum.
        cls.part = os.path.join(cls.corpus, "part-0")
        cls.part_members = [member for member in cls.members if member.startswith("part-0/")]
        part_tar = os.path.join(folder, "part-0.tar")
        with tarfile.open(part_tar, "w") as archive:
            for member in cls.part_members:
                archive.add(os.path.join(cls.corpus, member), arcname=member)
        result = run([LEXITALLY, "-c", part_tar])
        assert result.returncode == 0, describe(result)
        cls.part_count = result.stdout

    def driver(self, *arguments):
        return [DRIVER, "--scheduler", self.cluster.address] + TASK_SIZE + list(arguments)

    def assert_report(self, result, mode):
        self.assertEqual((result.returncode, result.stderr), (0, b""), describe(result))
        self.assertEqual(result.stdout, self.expected[tuple(mode)], describe(result))

    def test_reports_equal_lexitally_over_a_tar_of_the_files(self):
        self.assertGreater(len(self.expected[()].splitlines()), 400)
        for mode in MODES:
            with self.subTest(mode=mode):
                self.assert_report(run(self.driver(*mode, self.corpus)), mode)

    def test_a_folder_without_files_is_an_empty_archive(self):
        folder = os.path.join(self.scratch.name, "nothing", "inside")
        os.makedirs(folder)
        empty_tar = os.path.join(self.scratch.name, "nothing.tar")
        tarfile.open(empty_tar, "w").close()
        for mode in MODES:
            with self.subTest(mode=mode):
                expected = run([LEXITALLY] + mode + [empty_tar])
                result = run(self.driver(*mode, os.path.dirname(folder)))
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (0, b"", expected.stdout), describe(result))

    def test_a_list_of_paths_counts_as_the_paths_would(self):
        listed = os.path.join(self.scratch.name, "list")
        with open(listed, "wb") as paths:
            paths.write(os.fsencode(os.path.join(self.corpus, "part-0")) + b"\n\n")
            for entry in sorted(os.listdir(self.corpus)):
                if entry != "part-0":
                    paths.write(os.fsencode(os.path.join(self.corpus, entry)) + b"\n")
        with open(listed, "rb") as paths:
            self.assert_report(run(self.driver("-w", "--files-from", "-"), stdin=paths), ["-w"])

    def test_a_worker_killed_in_the_middle_of_a_run_changes_nothing(self):
        driver = subprocess.Popen(self.driver(self.corpus), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=ENVIRONMENT)
        victim = None
        try:
            # Kill a worker while it runs one of this run's counts.
            for _ in range(6000):
                for address, keys in self.cluster.client.processing().items():
                    if any(str(key).startswith("count_files") for key in keys):
                        victim = next((worker for worker in self.cluster.running_workers()
                                       if self.cluster.worker_address(worker) == address), None)
                    if victim:
                        break
                if victim or driver.poll() is not None:
                    break
                time.sleep(0.01)
            self.assertIsNotNone(victim, "no worker was seen counting")
            self.processes.stop(victim, signal.SIGKILL)
            self.assertIsNone(driver.poll(), "the run had ended before the worker was killed")
            stdout, stderr = driver.communicate(timeout=300)
        finally:
            if driver.poll() is None:
                driver.kill()
                driver.wait()
        self.assert_report(subprocess.CompletedProcess([], driver.returncode, stdout, stderr), [])
        self.cluster.start_workers(1)

    def test_a_file_lexitally_refuses_ends_the_run_with_its_message(self):
        folder = os.path.join(self.scratch.name, "damaged")
        os.makedirs(folder, exist_ok=True)
        for number in range(12):
            with open(os.path.join(folder, f"good-{number}.txt"), "w") as good:
                good.write(f"fine words {number}\n" * 500)
        damaged = os.path.join(folder, "good-5.txt.gz")
        whole = gzip.compress(text(random.Random(5), 5000).encode(), mtime=0)
        with open(damaged, "wb") as cut:
            cut.write(whole[:len(whole) // 2])
        alone = run([LEXITALLY, "-w", damaged])
        self.assertEqual(alone.returncode, 1, describe(alone))
        for mode in MODES:
            with self.subTest(mode=mode):
                result = run(self.driver(*mode, folder))
                self.assertEqual((result.returncode, result.stdout), (1, alone.stdout),
                                 describe(result))
                self.assertIn(alone.stderr, result.stderr, describe(result))
                self.assertIn(os.fsencode(damaged), result.stdout + result.stderr,
                              describe(result))

    def test_what_cannot_be_run_is_one_line(self):
        scheduler, stopped = self.cluster.start_scheduler("stopped")
        self.processes.stop(scheduler)
        nowhere = os.path.join(self.scratch.name, "no-such-folder")
        cases = [
            # arguments, what the line must name
            (["--scheduler", stopped, "--timeout", "2", self.part], stopped),
            (["--scheduler", "tcp://127.0.0.1:notaport", self.part], "notaport"),
            (self.driver("--programs", nowhere, self.part)[1:], nowhere),
            (["--scheduler", stopped, "--files-from", nowhere], nowhere),
            (["--scheduler", stopped, "--local", "2", self.part], "--local"),
            (["--local", "0", self.part], "--local"),
            (["--task-size", "big", self.part], "--task-size"),
            (["--scheduler"], "--scheduler"),
            (["--frobnicate", self.part], "--frobnicate"),
            (["--scheduler", stopped], "file"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                result = run([DRIVER] + arguments)
                self.assertEqual((result.returncode, result.stdout), (1, b""), describe(result))
                self.assertEqual(len(result.stderr.splitlines()), 1, describe(result))
                self.assertIn(named.encode(), result.stderr, describe(result))

    def test_a_report_that_cannot_be_written_is_one_line(self):
        with open("/dev/full", "wb") as full:
            result = run(self.driver("-w", self.part), stdout=full)
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertEqual(result.stderr.splitlines(),
                         [b"lexitally-dask: error writing to standard output: "
                          b"No space left on device"], describe(result))

    def test_ctrl_c_cancels_the_tasks_of_the_run(self):
        self.wait_for_an_idle_scheduler()
        driver = subprocess.Popen(self.driver(self.corpus), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=ENVIRONMENT)
        try:
            while not self.tasks_on_scheduler() and driver.poll() is None:
                time.sleep(0.01)
            driver.send_signal(signal.SIGINT)
            stdout, stderr = driver.communicate(timeout=120)
        finally:
            if driver.poll() is None:
                driver.kill()
                driver.wait()
        self.assertEqual((driver.returncode, stdout), (-signal.SIGINT, b""), stderr[:2000])
        # The scheduler forgets the run's tasks once they are cancelled.
        self.wait_for_an_idle_scheduler()
        self.assertEqual(self.tasks_on_scheduler(), 0)

    def wait_for_an_idle_scheduler(self):
        """Until the scheduler holds no task (those of an earlier run go a
        moment after it ends), or a minute has passed."""
        for _ in range(600):
            if not self.tasks_on_scheduler():
                return
            time.sleep(0.1)

    def tasks_on_scheduler(self):
        return self.cluster.client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))

    def test_progress_on_a_terminal_only(self):
        import pty
        import threading

        leader, follower = pty.openpty()
        shown = []

        def read_terminal():
            while True:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # the last writer closed the terminal
                    return
                if not chunk:
                    return
                shown.append(chunk)

        reader = threading.Thread(target=read_terminal)
        reader.start()
        try:
            result = run(self.driver("-c", self.part), stderr=follower)
        finally:
            os.close(follower)
            reader.join()
            os.close(leader)
        shown = b"".join(shown)
        self.assertEqual((result.returncode, result.stdout), (0, self.part_count),
                         describe(result) + f"\nterminal: {shown[-2000:]!r}")
        files = len(self.part_members)
        self.assertIn(f"{files}/{files} files".encode(), shown, shown[-2000:])

    def test_a_local_cluster_counts_alike(self):
        result = run([DRIVER, "--local", "2", "-c"] + TASK_SIZE + [self.part])
        self.assertEqual((result.returncode, result.stderr, result.stdout),
                         (0, b"", self.part_count), describe(result))


def stop_on_terminate(number, frame):
    # ctest ends a test that runs too long with SIGTERM: the clean-ups must
    # still stop the cluster.
    raise SystemExit(f"stopped by signal {number}")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_terminate)
    unittest.main(verbosity=2)
