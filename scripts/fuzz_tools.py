#!/usr/bin/env python3
"""Mutation fuzzing of the tools that read object files: kvocheck, kvoinfo in every mode,
kvorun and kvorender on small images, built with the sanitizers.

Seeds are object files (compiled examples and generated shaders). Each mutant is an object
file edited as users, build steps and editors damage them: a number of a header line set to a
boundary value, a byte changed, lines dropped, repeated or swapped, a symbol line added, a code
byte changed, the file cut short. The oracles:
  - no tool dies of a signal, reports a sanitizer error (the address sanitizer's RSS limit
    bounds memory) or runs past the time limit;
  - a file kvocheck refuses is refused by every tool (kvoinfo status 1, kvorun and kvorender 2),
    and one it accepts kvoinfo describes (status 0);
  - what kvoinfo --json writes parses as JSON.
A failing input is copied to FINDINGS with a note of the tool and the reason.

usage: fuzz_tools.py --bin BUILD_DIR --seeds DIR --findings DIR --seconds N [--jobs N] [--seed N]
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

BOUNDARY = [0, -1, 1, 2, 3, 43, 44, 45, 46, 255, 256, 32767, 32768, 32769, 65535, 65536,
            99999999, 1431655766, 2147483647, -2147483648]
TYPES = ["float", "color", "point", "normal", "vector", "string"]
TIME_LIMIT = 20  # seconds a tool may take on one file
SANITIZER_TEXT = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                  "AddressSanitizer:DEADLYSIGNAL", "SUMMARY: UndefinedBehaviorSanitizer")


def mutate_number(line, rng):
    numbers = list(re.finditer(r"-?\d+", line))
    if not numbers:
        return line
    m = rng.choice(numbers)
    value = rng.choice(BOUNDARY) if rng.random() < 0.8 else rng.randint(-100000, 100000)
    return line[:m.start()] + str(value) + line[m.end():]


def mutate(text, seeds, rng):
    lines = text.split("\n")
    header_end = lines.index("-") if "-" in lines else len(lines)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(9)
        if kind <= 2 and header_end > 0:  # a header number to a boundary value
            i = rng.randrange(header_end)
            lines[i] = mutate_number(lines[i], rng)
        elif kind == 3:  # a symbol line more
            sym = "; sym z%d %s %d %d %d" % (rng.randrange(100), rng.choice(TYPES), rng.choice(BOUNDARY),
                                             rng.choice(BOUNDARY), rng.choice([0, 0, 1, -1]))
            lines.insert(rng.randint(0, header_end), sym)
            header_end += 1
        elif kind == 4 and header_end < len(lines) - 1:  # a code byte
            i = rng.randrange(header_end + 1, len(lines))
            fields = len(lines[i]) // 4
            if fields:
                k = rng.randrange(fields)
                lines[i] = lines[i][:4 * k] + " %3d" % rng.randrange(256) + lines[i][4 * k + 4:]
        elif kind == 5 and len(lines) > 1:  # a line dropped or repeated
            i = rng.randrange(len(lines))
            if rng.random() < 0.5:
                del lines[i]
            else:
                lines.insert(i, lines[i])
            header_end = lines.index("-") if "-" in lines else len(lines)
        elif kind == 6 and len(lines) > 2:  # two lines swapped
            i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
            header_end = lines.index("-") if "-" in lines else len(lines)
        elif kind == 7:  # a byte changed
            joined = "\n".join(lines)
            if joined:
                at = rng.randrange(len(joined))
                joined = joined[:at] + rng.choice("0123456789- \n\0;x\xe9") + joined[at + 1:]
                lines = joined.split("\n")
                header_end = lines.index("-") if "-" in lines else len(lines)
        else:  # another seed's header lines
            other = rng.choice(seeds).split("\n")
            if "-" in other:
                extra = [l for l in other[6:other.index("-")] if l.startswith("; ")]
                if extra:
                    lines.insert(rng.randint(6, max(6, header_end)), rng.choice(extra))
                    header_end += 1
    out = "\n".join(lines)
    if rng.random() < 0.05:
        out = out[:rng.randrange(len(out) + 1)]
    return out


def run(args, env):
    try:
        p = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return p.returncode, p.stdout, p.stderr


def check(path, binaries, env, work):
    """The problems of one file, each as (tool, reason); empty when every oracle holds."""
    problems = []

    def sound(name, result):
        status, out, err = result
        text = err.decode("utf-8", "replace")
        if status is None:
            problems.append((name, "ran past %d s" % TIME_LIMIT))
        elif status < 0 or status >= 128:
            problems.append((name, "died with status %d: %s" % (status, text[-400:])))
        elif any(s in text for s in SANITIZER_TEXT):
            problems.append((name, "sanitizer report: " + text[:400]))
        else:
            return True
        return False

    result = run([binaries["kvocheck"], path], env)
    if not sound("kvocheck", result):
        return problems
    refused = result[0] == 1
    for mode in ([], ["-p"], ["-d", "-c"], ["--json"]):
        name = " ".join(["kvoinfo"] + mode)
        result = run([binaries["kvoinfo"]] + mode + [path], env)
        if not sound(name, result):
            continue
        if result[0] != (1 if refused else 0):
            problems.append((name, "status %d on a file kvocheck %s" % (result[0], "refuses" if refused else "accepts")))
        elif mode == ["--json"] and not refused:
            try:
                json.loads(result[1].decode("utf-8"))
            except ValueError as e:
                problems.append((name, "no JSON: %s" % e))
    image = os.path.join(work, "out.png")
    for name, args in (("kvorun", [binaries["kvorun"], path, "--steps", "100000"]),
                       ("kvorender", [binaries["kvorender"], path, "-o", image, "--size", "3x3", "--threads", "2",
                                      "--pixel-steps", "300000"])):
        result = run(args, env)
        if sound(name, result) and refused and result[0] != 2:
            problems.append((name, "status %d on a file kvocheck refuses" % result[0]))
    return problems


def worker(index, seeds, binaries, env, deadline, seed, findings):
    rng = random.Random(seed * 1000 + index)
    work = tempfile.mkdtemp(prefix="kvo-fuzz-")
    path = os.path.join(work, "mutant.kvo")
    tried = found = 0
    while time.time() < deadline:
        text = mutate(rng.choice(seeds), seeds, rng)
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(text)
        problems = check(path, binaries, env, work)
        tried += 1
        if problems:
            found += 1
            stem = os.path.join(findings, "found_%d_%d_%d" % (seed, index, tried))
            with open(stem + ".kvo", "w", encoding="latin-1", newline="") as f:
                f.write(text)
            with open(stem + ".txt", "w") as f:
                for tool, reason in problems:
                    f.write("%s: %s\n" % (tool, reason))
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    os.rmdir(work)
    return tried, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--seeds", required=True)
    parser.add_argument("--findings", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    options = parser.parse_args()

    binaries = {name: os.path.join(options.bin, name) for name in ("kvocheck", "kvoinfo", "kvorun", "kvorender")}
    seeds = []
    for name in sorted(os.listdir(options.seeds)):
        with open(os.path.join(options.seeds, name), encoding="latin-1", newline="") as f:
            seeds.append(f.read())
    if not seeds:
        sys.exit("fuzz_tools.py: no seeds in " + options.seeds)
    os.makedirs(options.findings, exist_ok=True)
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "hard_rss_limit_mb=512:detect_leaks=1:allocator_may_return_null=0"
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    deadline = time.time() + options.seconds
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        runs = [pool.submit(worker, i, seeds, binaries, env, deadline, options.seed, options.findings)
                for i in range(options.jobs)]
        totals = [r.result() for r in runs]
    tried = sum(t for t, _ in totals)
    found = sum(f for _, f in totals)
    print("fuzz_tools.py: seed %d, %d seeds, %d mutants, %d failing" % (options.seed, len(seeds), tried, found))
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
