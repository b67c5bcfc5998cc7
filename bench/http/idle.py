"""Opens COUNT idle connections to 127.0.0.1:PORT, waits until the server process holds
them, prints the server's resident memory in kB, then closes them."""
import os
import socket
import sys
import time

port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]


def rss_kb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_descriptors():
    return len(os.listdir(f"/proc/{pid}/fd"))


before = open_descriptors()
clients = []
for _ in range(count):
    s = socket.socket()
    s.connect(("127.0.0.1", port))
    clients.append(s)
deadline = time.monotonic() + 8
while open_descriptors() < before + count and time.monotonic() < deadline:
    time.sleep(0.05)
print(rss_kb(), open_descriptors() - before)
for s in clients:
    s.close()
