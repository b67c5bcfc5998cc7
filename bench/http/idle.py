"""Opens COUNT connections to 127.0.0.1:PORT, waits until the server process PID holds them,
prints the server's resident memory in kB, then closes them.
Without PATH the connections stay idle, and it prints the memory and the connections held.
With PATH each asks for it and reads only its first bytes through a small receive buffer, so
that the server keeps every answer streaming on; it prints the memory before, the memory then
(once the server has reported on its viewers) and the answers held."""
import os
import socket
import sys
import time

port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
path = sys.argv[4] if len(sys.argv) > 4 else None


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
# An answer also holds its open file.
per_client = 2 if path else 1
clients = []
for _ in range(count):
    s = socket.socket()
    if path:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    if path:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    clients.append(s)
if path:
    for s in clients:
        s.recv(256)
deadline = time.monotonic() + 15
while open_descriptors() < before + per_client * count and time.monotonic() < deadline:
    time.sleep(0.05)
held = (open_descriptors() - before) // per_client
if path:
    time.sleep(2)  # the server has reported on its viewers
    print(before_rss, rss_kb(), held)
else:
    print(rss_kb(), held)
for s in clients:
    s.close()
