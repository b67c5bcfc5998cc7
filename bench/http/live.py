"""Holds COUNT answers of 127.0.0.1:PORT streaming PATH open: each client has a small receive
buffer and reads only the first bytes, so the server keeps its answer going. Waits until the
server process holds them all, prints the server's resident memory in kB before and then, and
the number held; then closes them."""
import os
import socket
import sys
import time

port, count, pid, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]


def rss_kb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_descriptors():
    return len(os.listdir(f"/proc/{pid}/fd"))


before_rss = rss_kb()
before = open_descriptors()
request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
clients = []
for _ in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    clients.append(s)
for s in clients:
    s.recv(256)
# Each answer holds its connection's socket and its open file.
deadline = time.monotonic() + 15
while open_descriptors() < before + 2 * count and time.monotonic() < deadline:
    time.sleep(0.05)
time.sleep(2)  # a report of the viewers has run
print(before_rss, rss_kb(), (open_descriptors() - before) // 2)
for s in clients:
    s.close()
