#!/usr/bin/env python3
"""Where a process tree's memory is: /proc/PID/smaps summed per library, the heap, thread stacks,
other anonymous memory and shared memory, largest first.

Usage: bench/app/smaps.py PID [PID ...] [--top N]
       bench/app/smaps.py --diff PID_A PID_B   (what A holds that B does not, per group)
Also imported by run.py, which prints the groups of Varnel hidden against its floor.
"""
import argparse
import collections
import os
import re
import struct

FIELDS = ("Rss", "Pss", "Private_Clean", "Private_Dirty", "Anonymous")
HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def alone_kb(pids):
    """The memory the tree would hold were nothing else running: every physical page any of
    `pids` has resident, counted once (the page numbers from /proc/PID/pagemap, which only root
    reads). Unlike PSS and USS it does not move with the other programs that map the same
    libraries. None when the page numbers cannot be read."""
    pages = set()
    page_kb = os.sysconf("SC_PAGE_SIZE") // 1024
    for pid in pids:
        try:
            with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for line in maps:
                    start, end = (int(x, 16) for x in line.split(None, 1)[0].split("-"))
                    if line.rstrip().endswith("[vsyscall]"):
                        continue
                    pagemap.seek(start // (page_kb * 1024) * 8)
                    data = pagemap.read((end - start) // (page_kb * 1024) * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63 and entry & ((1 << 55) - 1):
                            pages.add(entry & ((1 << 55) - 1))
        except OSError:
            continue
    return len(pages) * page_kb if pages else None


def group_of(name):
    """A mapping's group: a library's or file's base name (its version suffix dropped), or the
    kind of anonymous memory."""
    if not name:
        return "[anon]"
    if name.startswith("[stack"):
        return "[stack]"
    if name.startswith("["):
        return name
    if name.startswith("/SYSV") or name.startswith("/dev/shm"):
        return "[shm]"
    if name.startswith("/memfd:"):
        return "[memfd]"
    base = os.path.basename(name.split(" (deleted)")[0])
    return re.sub(r"\.so(\.[0-9.]+)?$", ".so", base)


def groups(pids):
    """{group: {field: kB}} summed over `pids`, plus the number of mappings per group."""
    out = collections.defaultdict(lambda: collections.Counter())
    for pid in pids:
        current = None
        try:
            with open(f"/proc/{pid}/smaps") as f:
                for line in f:
                    if HEADER.match(line):
                        parts = line.split(None, 5)
                        current = out[group_of(parts[5].strip() if len(parts) > 5 else "")]
                        current["maps"] += 1
                        continue
                    key, _, rest = line.partition(":")
                    if current is not None and key in FIELDS:
                        current[key] += int(rest.split()[0])
        except OSError:
            pass
    for g in out.values():
        g["USS"] = g["Private_Clean"] + g["Private_Dirty"]
    return out


def table(rows, top, title):
    lines = [title, f"  {'group':40} {'maps':>5} {'RSS kB':>8} {'PSS kB':>8} {'USS kB':>8} {'dirty kB':>8} {'anon kB':>8}"]
    total = collections.Counter()
    for name, g in rows:
        total.update(g)
    shown = sorted(rows, key=lambda r: -r[1]["Rss"])[:top]
    for name, g in shown:
        lines.append(f"  {name[:40]:40} {g['maps']:5d} {g['Rss']:8d} {g['Pss']:8d} {g['USS']:8d} "
                     f"{g['Private_Dirty']:8d} {g['Anonymous']:8d}")
    lines.append(f"  {'(all ' + str(len(rows)) + ' groups)':40} {total['maps']:5d} {total['Rss']:8d} {total['Pss']:8d} "
                 f"{total['USS']:8d} {total['Private_Dirty']:8d} {total['Anonymous']:8d}")
    return lines


def diff(a, b, top):
    """Per group, what `a` holds beyond `b` (RSS), largest first; groups `b` lacks are marked."""
    rows = []
    for name in set(a) | set(b):
        ga, gb = a.get(name, collections.Counter()), b.get(name, collections.Counter())
        delta = {k: ga[k] - gb[k] for k in ("Rss", "Pss", "USS", "Private_Dirty")}
        rows.append((name + ("" if name in b else "  (only here)"), delta))
    rows.sort(key=lambda r: -r[1]["Rss"])
    lines = [f"  {'group':54} {'RSS kB':>8} {'PSS kB':>8} {'USS kB':>8} {'dirty kB':>8}"]
    for name, d in rows[:top]:
        lines.append(f"  {name[:54]:54} {d['Rss']:8d} {d['Pss']:8d} {d['USS']:8d} {d['Private_Dirty']:8d}")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pids", nargs="+", type=int)
    parser.add_argument("--top", type=int, default=30)
    parser.add_argument("--diff", action="store_true", help="two pids: what the first holds beyond the second")
    args = parser.parse_args()
    if args.diff:
        if len(args.pids) != 2:
            parser.error("--diff takes two pids")
        print("\n".join(diff(groups([args.pids[0]]), groups([args.pids[1]]), args.top)))
    else:
        print("\n".join(table(list(groups(args.pids).items()), args.top, f"pids {args.pids}")))


if __name__ == "__main__":
    main()
