#!/usr/bin/env python3
"""Clients of the scale and soak benchmarks, all on loopback.

  soak_clients.py links PROGRAM MEDIA_DIR...
      One line per .torrent in PROGRAM/torrents whose file lies in a MEDIA_DIR:
      info-hash (40 upper-case hex digits), size, media path.
  soak_clients.py seeded TRACKER PROGRAM MEDIA_DIR...
      The lines of "links" whose torrent the tracker (its announce URL) lists with a seeder,
      then "unlisted N" on standard error for the others.
  soak_clients.py served PORT PROGRAM MEDIA_DIR COUNT TIMEOUT
      Waits until COUNT files answer a one-byte range over HTTP; prints the seconds until
      the last of them (in the catalogue's order: PROGRAM/hashes.txt when there is one, else
      by media path) first answered, measured from the moment this started, once every one
      of them has been seen to answer; "timeout" when they did not within TIMEOUT.
  soak_clients.py readers PORT PROGRAM CLIENTS SECONDS STATS MEDIA_DIR...
      CLIENTS concurrent HTTP range readers at random offsets of every published file,
      comparing each answer with the file on disk, for SECONDS; every 10 s appends one JSON
      line of cumulative counts to STATS, and one line per error to STATS.errors: when the
      request began and when it failed (s since the epoch), the kind and what was asked. New files join once they answer. Each reader asks
      for up to SOAK_MAX_RANGE bytes (default 262144) and then waits up to SOAK_THINK seconds
      (default 1), as a player that has buffered enough does.
"""
import asyncio
import hashlib
import json
import os
import random
import sys
import time
import urllib.parse
import urllib.request


def bdecode(data, i=0):
    """Returns (value, end); dictionaries keep the raw span of their "info" value."""
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        return int(data[i + 1:end]), end + 1
    if c == b"l":
        i += 1
        items = []
        while data[i:i + 1] != b"e":
            value, i = bdecode(data, i)
            items.append(value)
        return items, i + 1
    if c == b"d":
        i += 1
        result = {}
        while data[i:i + 1] != b"e":
            key, i = bdecode(data, i)
            start = i
            value, i = bdecode(data, i)
            result[key] = value
            if key == b"info":
                result[b"__info_span"] = (start, i)
        return result, i + 1
    colon = data.index(b":", i)
    length = int(data[i:colon])
    return data[colon + 1:colon + 1 + length], colon + 1 + length


def torrent_entry(path):
    data = open(path, "rb").read()
    meta, _ = bdecode(data)
    start, end = meta[b"__info_span"]
    info = meta[b"info"]
    return hashlib.sha1(data[start:end]).hexdigest().upper(), info[b"name"].decode(), info[b"length"]


def links(program, media_dirs, known=None):
    """{hash: (size, path)} of the torrents whose files lie in the media folders."""
    by_name = {}
    for folder in media_dirs:
        for name in os.listdir(folder):
            by_name[name] = os.path.join(folder, name)
    result = {}
    known = known if known is not None else {}
    folder = os.path.join(program, "torrents")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if path in known:
            entry = known[path]
        else:
            try:
                entry = torrent_entry(path)
            except (OSError, ValueError, KeyError, IndexError):
                continue  # still being written
            known[path] = entry
        hash_, file_name, size = entry
        if file_name in by_name:
            result[hash_] = (size, by_name[file_name])
    return result


def seeded(tracker, program, media_dirs):
    entries = sorted(links(program, media_dirs).items(), key=lambda e: e[1][1])
    complete = {}
    scrape = tracker.replace("/announce", "/scrape")
    for i in range(0, len(entries), 50):
        query = "&".join("info_hash=" + urllib.parse.quote(bytes.fromhex(h)) for h, _ in entries[i:i + 50])
        try:
            with urllib.request.urlopen(f"{scrape}?{query}", timeout=10) as answer:
                files, _ = bdecode(answer.read())
        except (OSError, ValueError, IndexError):
            continue
        for raw, counts in files.get(b"files", {}).items():
            complete[raw.hex().upper()] = counts.get(b"complete", 0)
    unlisted = 0
    for hash_, (size, path) in entries:
        if complete.get(hash_, 0) > 0:
            print(hash_, size, path)
        else:
            unlisted += 1
    print("unlisted", unlisted, file=sys.stderr)
    return 0


async def get_range(port, hash_, first, last, timeout=30):
    """(status, body) of one range request; raises on a network fault."""
    began = time.monotonic()
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), timeout)
    connected = time.monotonic() - began
    try:
        writer.write(f"GET /{hash_}/f HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes={first}-{last}\r\n\r\n".encode())
        try:
            header = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), timeout)
        except asyncio.IncompleteReadError as e:
            e.stage = "header"  # closed before the whole header came
            e.connected = connected
            raise
        lines = header.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        body = await asyncio.wait_for(reader.readexactly(length), timeout) if length else b""
        return status, body
    finally:
        writer.close()


def made_hashes(program):
    """{media path: info-hash} from what publish_bench make-load wrote, or None."""
    pairs, hashes = os.path.join(program, "pairs.txt"), os.path.join(program, "hashes.txt")
    if not (os.path.exists(pairs) and os.path.exists(hashes)):
        return None
    media = [line.rstrip("\n").split("\t")[1] for line in open(pairs) if line.strip()]
    return dict(zip(media, (h.strip().upper() for h in open(hashes) if h.strip())))


def catalogue_order(program):
    """The media files of PROGRAM/metadata/model.state in its order (Qt's data stream of
    Qt 4.8: big-endian counts, strings as a byte length and UTF-16)."""
    data = open(os.path.join(program, "metadata", "model.state"), "rb").read()
    at = 0

    def number():
        nonlocal at
        at += 4
        return int.from_bytes(data[at - 4:at], "big")

    def text():
        nonlocal at
        length = number()
        if length == 0xFFFFFFFF:
            return ""
        at += length
        return data[at - length:at].decode("utf-16-be")

    files = []
    for _ in range(number()):
        text(), text()
        for _ in range(number()):
            text()
        files.extend(text() for _ in range(number()))
    return files


def served(port, program, media, count, timeout):
    """The files are published in the order the catalogue lists them: the last one answering
    means all do. So only the last is polled (a client asking for all of them at once would
    measure itself); then every file is asked once to make sure."""
    start = time.monotonic()
    known = {}

    def ordered():
        by_media = made_hashes(program)
        if by_media is None:
            by_media = {path: h for h, (_, path) in links(program, [media], known).items()}
        return [by_media[path] for path in catalogue_order(program) if path in by_media]

    async def answers(hash_):
        try:
            status, _ = await get_range(port, hash_, 0, 0, 10)
            return status == 206
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError):
            return False

    async def main():
        hashes = ordered()
        while time.monotonic() - start < timeout:
            if len(hashes) < count:
                await asyncio.sleep(0.05)
                hashes = ordered()
                continue
            if await answers(hashes[-1]):
                break
            await asyncio.sleep(0.02)
        else:
            return None
        last = time.monotonic() - start
        pending = set(hashes)
        sem = asyncio.Semaphore(64)

        async def probe(hash_):
            async with sem:
                return await answers(hash_)
        while pending and time.monotonic() - start < timeout:
            batch = list(pending)
            for hash_, ok in zip(batch, await asyncio.gather(*(probe(h) for h in batch))):
                if ok:
                    pending.discard(hash_)
            if pending:
                await asyncio.sleep(0.5)
        return last if not pending else None

    elapsed = asyncio.run(main())
    print(f"{elapsed:.3f}" if elapsed is not None else "timeout")
    return 0 if elapsed is not None else 1


def readers(port, program, clients, seconds, stats_path, media_dirs):
    max_range = int(os.environ.get("SOAK_MAX_RANGE", 1 << 18))
    think = float(os.environ.get("SOAK_THINK", 1.0))
    # lag: the longest this client's own event loop was late, in s: a reader that is not
    # scheduled for that long cannot read either, so the server may see it as stalled.
    counts = {"requests": 0, "bytes": 0, "files": 0, "errors": {}, "lag": 0.0}
    examples = []
    files = {}  # hash -> (size, path)

    error_log = open(stats_path + ".errors", "a", buffering=1 << 16)

    def error(kind, text, began):
        counts["errors"][kind] = counts["errors"].get(kind, 0) + 1
        examples.append(f"{time.strftime('%H:%M:%S')} {kind}: {text}")
        del examples[:-20]
        error_log.write(f"{began:.3f} {time.time():.3f} {kind.replace(' ', '_')} {text}\n")

    async def refresh(deadline):
        known = {}
        while time.monotonic() < deadline:
            for hash_, entry in links(program, media_dirs, known).items():
                if hash_ in files:
                    continue
                try:  # joins once served; not counted before
                    status, _ = await get_range(port, hash_, 0, 0, 10)
                except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError):
                    continue
                if status == 206:
                    files[hash_] = entry
            counts["files"] = len(files)
            first_pass.set()
            await asyncio.sleep(10)

    # The readers begin once every file served at the start is known, each after its own
    # pause: players do not all press play in the same millisecond. 500 requests at once on
    # the first file to answer can stall this client's own loop for seconds, and a connection
    # whose request is not sent within the server's 10 s idle time is closed unanswered.
    first_pass = asyncio.Event()

    async def one_reader(deadline, rng):
        await first_pass.wait()
        await asyncio.sleep(rng.random() * max(think, 1.0))
        while time.monotonic() < deadline:
            if not files:
                await asyncio.sleep(1)
                continue
            hash_ = rng.choice(list(files))
            size, path = files[hash_]
            first = rng.randrange(size)
            last = min(size - 1, first + rng.randrange(max_range))
            began = time.time()
            try:
                status, body = await get_range(port, hash_, first, last)
            except ConnectionRefusedError as e:
                error("refused", str(e), began)
            except (asyncio.TimeoutError, TimeoutError):
                error("timeout", f"{hash_} {first}-{last}", began)
            except asyncio.IncompleteReadError as e:
                error(f"short {getattr(e, 'stage', 'body')}",
                      f"{hash_} {first}-{last}: {len(e.partial)} bytes, connected after "
                      f"{getattr(e, 'connected', 0):.1f} s", began)
            except (OSError, ValueError, IndexError) as e:
                error("network", f"{hash_} {first}-{last}: {e!r}", began)
            else:
                counts["requests"] += 1
                if status != 206:
                    error(f"status {status}", f"{hash_} {first}-{last}", began)
                else:
                    with open(path, "rb") as f:
                        expected = os.pread(f.fileno(), last - first + 1, first)
                    if body != expected:
                        error("wrong bytes", f"{hash_} {first}-{last}", began)
                    else:
                        counts["bytes"] += len(body)
            await asyncio.sleep(rng.random() * think)

    async def report(deadline):
        with open(stats_path, "a") as out:
            while True:
                out.write(json.dumps({"t": time.time(), **counts, "recent": examples[-3:]}) + "\n")
                out.flush()
                if time.monotonic() >= deadline:
                    return
                await asyncio.sleep(min(10, max(0.1, deadline - time.monotonic())))

    async def lag(deadline):
        while time.monotonic() < deadline:
            before = time.monotonic()
            await asyncio.sleep(0.1)
            counts["lag"] = max(counts["lag"], round(time.monotonic() - before - 0.1, 3))

    async def main():
        deadline = time.monotonic() + seconds
        tasks = [asyncio.create_task(refresh(deadline)), asyncio.create_task(lag(deadline))]
        tasks += [asyncio.create_task(one_reader(deadline, random.Random(i))) for i in range(clients)]
        await asyncio.gather(*tasks)

    async def with_report():
        deadline = time.monotonic() + seconds
        reporter = asyncio.create_task(report(deadline + 60))
        await main()
        reporter.cancel()

    asyncio.run(with_report())
    error_log.close()
    with open(stats_path, "a") as out:
        out.write(json.dumps({"t": time.time(), "final": True, **counts, "examples": examples}) + "\n")
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "links":
        for hash_, (size, path) in sorted(links(argv[2], argv[3:]).items(), key=lambda e: e[1][1]):
            print(hash_, size, path)
        return 0
    if len(argv) >= 4 and argv[1] == "seeded":
        return seeded(argv[2], argv[3], argv[4:])
    if len(argv) == 7 and argv[1] == "served":
        return served(int(argv[2]), argv[3], argv[4], int(argv[5]), float(argv[6]))
    if len(argv) >= 8 and argv[1] == "readers":
        return readers(int(argv[2]), argv[3], int(argv[4]), float(argv[5]), argv[6], argv[7:])
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
