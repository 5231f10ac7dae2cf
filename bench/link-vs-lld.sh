#!/usr/bin/env bash
# Times "tessel object-link" against ld.lld linking the same objects, at 2000
# and 8000 objects, and prints each ratio (goal: at most 0.5).
#
# Each object has 20 code sections of 64 bytes (every fourth aligned to 16,
# the rest to 4), defines 20 global functions f<o>_<s> and refers to the next
# object's 20 (the last object's to the first's). Every section holds 2 or 3
# absolute 32-bit relocations: one to the next section of its own object,
# one to the same section of the next object and, on even sections, one more
# with addend 8. Every third section's relocations are REL, the rest RELA.
# Everything is reachable from f0_0.
#
# The objects are made twice, differing only in the machine: ours (0xF8,
# word relocation type 4) for tessel, and EM_386 (R_386_32) for ld.lld. The
# relocated fields hold zero, so ld.lld's implicit REL addends equal ours
# (we never read them), and the two images must come out byte-identical.
#
# The two linkers run alternately, one run each per round after a warm-up
# run of each, so that a change in the machine's load falls on both; the
# ratio is that of the median wall times.
#
# Usage: bench/link-vs-lld.sh [rounds]     (default: 11)
# The program is $TESSEL (set by bench/run; default build/bin/tessel).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-11}
tessel=${TESSEL:-$root/build/bin/tessel}
[[ -x $tessel ]] || { echo "no tessel at $tessel; build first" >&2; exit 1; }
tessel=$(realpath "$tessel")
if ! command -v ld.lld >/dev/null; then
  echo "installing Debian's lld" >&2
  sudo=$([[ $(id -u) -eq 0 ]] || echo sudo)
  $sudo apt-get install -y lld >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$tessel" "$rounds" <<'EOF'
import os, statistics, struct, subprocess, sys, time

work, tessel, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
SECTIONS = 20

def strtab(names):
    table, offsets = bytearray(b"\0"), {}
    for name in names:
        offsets[name] = len(table)
        table += name.encode() + b"\0"
    return bytes(table), offsets

def section_bytes(s):
    # The three relocated words stay zero; the rest is a pattern per section.
    return bytes(12) + bytes((s * 7 + i) & 0xFF for i in range(12, 64))

def make_object(o, objects, machine, word_type):
    following = (o + 1) % objects
    own = [f"f{o}_{s}" for s in range(SECTIONS)]
    nxt = [f"f{following}_{s}" for s in range(SECTIONS)]
    symbol_names, symbol_offsets = strtab(own + nxt)
    rel_names = [(".rel" if s % 3 == 0 else ".rela") + f".text.{s}" for s in range(SECTIONS)]
    section_names, name_offsets = strtab([f".text.{s}" for s in range(SECTIONS)] + rel_names +
                                         [".symtab", ".strtab", ".shstrtab"])
    # Sections: 1..20 code, 21..40 relocations, 41 .symtab, 42 .strtab, 43 .shstrtab.
    symtab_index = 1 + 2 * SECTIONS
    body = bytearray(52)
    headers = [bytes(40)]

    def add(name, kind, flags, data, align, link=0, info=0, entsize=0):
        while len(body) % max(align, 1):
            body.append(0)
        offset = len(body)
        body.extend(data)
        headers.append(struct.pack("<10I", name_offsets[name], kind, flags, 0, offset, len(data), link, info,
                                   align, entsize))

    for s in range(SECTIONS):
        add(f".text.{s}", 1, 0x6, section_bytes(s), 16 if s % 4 == 0 else 4)
    for s in range(SECTIONS):
        next_own = 1 + (s + 1) % SECTIONS       # symbol index of the following section's function
        next_object = 1 + SECTIONS + s          # symbol index of the next object's function
        entries = [(0, next_own, 0), (4, next_object, 0)]
        if s % 2 == 0:
            entries.append((8, next_own, 8))
        if s % 3 == 0:
            data = b"".join(struct.pack("<II", off, sym << 8 | word_type) for off, sym, _ in entries)
            add(rel_names[s], 9, 0, data, 4, symtab_index, 1 + s, 8)
        else:
            data = b"".join(struct.pack("<IIi", off, sym << 8 | word_type, addend) for off, sym, addend in entries)
            add(rel_names[s], 4, 0, data, 4, symtab_index, 1 + s, 12)
    symbols = bytearray(16)
    for s in range(SECTIONS):
        symbols += struct.pack("<IIIBBH", symbol_offsets[own[s]], 0, 0, 0x12, 0, 1 + s)  # global function
    for s in range(SECTIONS):
        symbols += struct.pack("<IIIBBH", symbol_offsets[nxt[s]], 0, 0, 0x10, 0, 0)  # global, undefined
    add(".symtab", 2, 0, bytes(symbols), 4, symtab_index + 1, 1, 16)
    add(".strtab", 3, 0, symbol_names, 1)
    add(".shstrtab", 3, 0, section_names, 1)
    while len(body) % 4:
        body.append(0)
    shoff = len(body)
    header = struct.pack("<16sHHIIIIIHHHHHH", b"\x7fELF\x01\x01\x01" + bytes(9), 1, machine, 1, 0, 0, shoff, 0,
                         52, 0, 0, 40, len(headers), len(headers) - 1)
    body[:52] = header
    return bytes(body) + b"".join(headers)

with open(os.path.join(work, "flat.ld"), "w") as script:
    script.write("SECTIONS { . = 0x4C000; .text : { *(.text*) } }\n")

for objects in (2000, 8000):
    for kind, machine, word_type in (("v", 0xF8, 4), ("x", 3, 1)):
        os.makedirs(os.path.join(work, kind), exist_ok=True)
        for o in range(objects):
            with open(os.path.join(work, kind, f"{o}.o"), "wb") as out:
                out.write(make_object(o, objects, machine, word_type))
    names = [f"{o}.o" for o in range(objects)]
    ours = [tessel, "object-link", *[f"v/{n}" for n in names], "-o", "ours.bin", "--entry", "f0_0"]
    lld = ["ld.lld", "-m", "elf_i386", "--threads=1", "--gc-sections", "-e", "f0_0", "-T", "flat.ld",
           "--oformat", "binary", "-o", "lld.bin", *[f"x/{n}" for n in names]]
    # A warm-up run of each, which also checks that both succeed and agree.
    subprocess.run(ours, cwd=work, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(lld, cwd=work, check=True)
    with open(os.path.join(work, "ours.bin"), "rb") as a, open(os.path.join(work, "lld.bin"), "rb") as b:
        mine, theirs = a.read(), b.read()
    if mine != theirs:
        sys.exit(f"{objects} objects: images differ ({len(mine)} against {len(theirs)} bytes)")
    times_ours, times_lld = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(ours, cwd=work, check=True, stdout=subprocess.DEVNULL)
        times_ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run(lld, cwd=work, check=True)
        times_lld.append(time.perf_counter() - start)
    a, b = statistics.median(times_ours), statistics.median(times_lld)
    print(f"{objects} objects ({len(mine)} identical bytes): tessel {a * 1000:.1f} ms, ld.lld {b * 1000:.1f} ms,"
          f" ratio {a / b:.2f} (median of {rounds} alternating runs)")
    for kind in ("v", "x"):
        for n in names:
            os.remove(os.path.join(work, kind, n))
EOF
