"""The remote-control listener under load, for bench/webapi/run.

    api_load.py PORT TOKEN PID FILES

Prints one table: pages of 1,000 files and /metrics while the program's start is still
seeding its FILES published files and after it, with p50/p99 latency and the program's CPU
time per answer; then the program's CPU share with 0 and 10 events clients connected, and
its resident memory per events client. CPU ms/answer is the program's CPU time (every
thread) over the phase divided by the answers it gave then (status polls included while the
start runs)."""
import http.client
import json
import os
import socket
import statistics
import sys
import time

port, token, pid, files = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
headers = {"Authorization": "Bearer " + token, "Host": "127.0.0.1:%d" % port}
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds():
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def rss_kib():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
    return 0


class Client:
    def __init__(self):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def get(self, target):
        start = time.perf_counter()
        self.connection.request("GET", target, headers=headers)
        answer = self.connection.getresponse()
        body = answer.read()
        elapsed = (time.perf_counter() - start) * 1000
        if answer.status != 200:
            raise RuntimeError("%s: %d %s" % (target, answer.status, body[:200]))
        return elapsed, body


def published(client):
    return json.loads(client.get("/api/v1/status")[1])["publishedFiles"]


def measure(client, phase, until_served, rounds):
    """Pages and metrics in turn: while files are still joining (until_served), or rounds times."""
    pages, metrics, listed = [], [], []
    cpu_start, answers = cpu_seconds(), 0
    offset, done = 0, 0
    while (until_served and published(client) < files) or (not until_served and done < rounds):
        elapsed, body = client.get("/api/v1/files?limit=1000&offset=%d" % offset)
        pages.append(elapsed)
        listed.append(len(json.loads(body)["files"]))
        metrics.append(client.get("/metrics")[0])
        offset = (offset + 1000) % max(files, 1000)
        done += 1
        answers += 2 + (1 if until_served else 0)
    cpu_ms = (cpu_seconds() - cpu_start) * 1000 / max(answers, 1)
    files_per_page = statistics.mean(listed) if listed else 0
    return [(phase, "files page", pages, cpu_ms, "%.0f" % files_per_page), (phase, "/metrics", metrics, cpu_ms, "")]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def open_events(count):
    streams = []
    for _ in range(count):
        stream = socket.create_connection(("127.0.0.1", port))
        stream.sendall(("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n\r\n"
                        % (port, token)).encode())
        stream.setblocking(False)
        streams.append(stream)
    return streams


def drain(streams, seconds):
    """Reads every stream for the given seconds; the bytes read."""
    total, end = 0, time.time() + seconds
    while time.time() < end:
        for stream in streams:
            try:
                total += len(stream.recv(65536))
            except BlockingIOError:
                pass
        time.sleep(0.05)
    return total


def cpu_share(seconds, streams):
    start_cpu, start = cpu_seconds(), time.time()
    read = drain(streams, seconds)
    return (cpu_seconds() - start_cpu) / (time.time() - start) * 100, read


client = Client()
rows = measure(client, "during start", True, 0)
rows += measure(client, "after start", False, 300)
print("%-13s %-11s %11s %7s %8s %8s %8s %14s" % ("phase", "call", "files/page", "count", "p50 ms", "p99 ms", "max ms",
                                                 "CPU ms/answer"))
for phase, call, values, cpu_ms, listed in rows:
    if values:
        print("%-13s %-11s %11s %7d %8.1f %8.1f %8.1f %14.2f" % (phase, call, listed, len(values), statistics.median(values),
                                                               percentile(values, 0.99), max(values), cpu_ms))
    else:
        print("%-13s %-20s %7d  (the start was over before the first page)" % (phase, call, 0))

idle, _ = cpu_share(30, [])
ten = open_events(10)
drain(ten, 2)
with_ten, read = cpu_share(30, ten)
print()
print("events: program CPU %.2f %% of a core with no client, %.2f %% with 10 clients (+%.2f %%); "
      "%d bytes of events read in 30 s" % (idle, with_ten, with_ten - idle, read))
for stream in ten:
    stream.close()
time.sleep(2)
before = rss_kib()
many = open_events(30)
drain(many, 5)
after = rss_kib()
print("memory: RSS %d KiB before, %d KiB with 30 events clients: %.1f KiB per client"
      % (before, after, (after - before) / 30))
