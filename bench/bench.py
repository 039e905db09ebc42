#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark: every method of the cruncher side by side with the peer tools.

For each configuration and each file of the corpus, the compressor and the
decompressor run as whole processes; the median of --runs wall times per
file is kept. Prints one markdown table: total compressed size, ratio
(input / output), compression and decompression throughput (total input MB
over the summed medians) each beside its CPU time (user + system, the
summed medians), the peak resident memory of any run, and whether every
round trip gave the input back. The peers run at their default levels and
at their best.
"""

import argparse
import filecmp
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# 7-Zip's command is 7zz in Debian's 7zip package, 7z in p7zip's.
SEVEN_ZIP = next((tool for tool in ("7zz", "7z") if shutil.which(tool)), "7z")
# The mix of the threads table: a large English text, a large reference
# text and a spreadsheet, over and over up to this size. Each round has its
# bytes renamed (XOR with the round's number times 0x55), so that no round
# repeats another for a long-range matcher, while every round compresses
# alike for a coder that looks at one round's statistics.
MIX_FILES = ("plrabn12.txt", "lcet10.txt", "kennedy.xls")
MIX_SIZE = 8_000_000


def run(command, work):
    """Runs a shell command; returns (seconds, peak RSS in KiB, CPU seconds).

    GNU time reports the peak and the CPU time (user + system) of the
    command alone, its children included: a process forked from this script
    would count the script's own memory as its peak."""
    report = os.path.join(work, "rusage")
    start = time.perf_counter()
    # The tools' warnings would bury the tables: shown only when one fails.
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report, "/bin/sh", "-c", command],
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.buffer.write(done.stderr)
        raise RuntimeError("failed: " + command)
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
        return seconds, int(peak), float(user) + float(system)


def method_built(cruncher, method):
    result = subprocess.run([cruncher, "-a", method], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


def configurations(cruncher, methods):
    """(name, compress, decompress): shell templates over {src} and {dst}."""
    ours = {
        "store": ["-a store"],
        "lzh": ["-a lzh", "-a lzh -g", "-a lzh -5", "-a lzh -9"],
        "bwt": ["-a bwt", "-a bwt -g", "-a bwt -9"],
        "ppm": ["-a ppm -o 2", "-a ppm -o 3", "-a ppm -o 5", "-a ppm -9"],
    }
    configs = []
    for method in methods:
        if not method_built(cruncher, method):
            continue
        for options in ours[method]:
            configs.append(("cruncher " + options,
                            f"{cruncher} -f {options} {{src}} {{dst}}",
                            f"{cruncher} -f -d {{src}} {{dst}}"))
    peers = [
        ("gzip -6", "gzip", "gzip -6 -c {src} > {dst}", "gzip -d -c {src} > {dst}"),
        ("gzip -9", "gzip", "gzip -9 -c {src} > {dst}", "gzip -d -c {src} > {dst}"),
        ("bzip2 -9", "bzip2", "bzip2 -9 -c {src} > {dst}", "bzip2 -d -c {src} > {dst}"),
        ("xz -6", "xz", "xz -6 -c {src} > {dst}", "xz -d -c {src} > {dst}"),
        ("zstd -3", "zstd", "zstd -q -3 -c {src} > {dst}", "zstd -q -d -c {src} > {dst}"),
        ("zstd -19", "zstd", "zstd -q -19 -c {src} > {dst}", "zstd -q -d -c {src} > {dst}"),
        ("lz4 -1", "lz4", "lz4 -q -1 -c {src} > {dst}", "lz4 -q -d -c {src} > {dst}"),
        ("7z PPMd o4", SEVEN_ZIP, f"rm -f {{dst}}.7z && {SEVEN_ZIP} a -bd -y -m0=PPMd:o=4 {{dst}}.7z {{src}} > /dev/null "
         "&& mv {dst}.7z {dst}", f"{SEVEN_ZIP} x -so -bd {{src}} > {{dst}} 2>/dev/null"),
        ("7z PPMd o6", SEVEN_ZIP, f"rm -f {{dst}}.7z && {SEVEN_ZIP} a -bd -y -m0=PPMd:o=6 {{dst}}.7z {{src}} > /dev/null "
         "&& mv {dst}.7z {dst}", f"{SEVEN_ZIP} x -so -bd {{src}} > {{dst}} 2>/dev/null"),
    ]
    for name, tool, compress, decompress in peers:
        if shutil.which(tool):
            configs.append((name, compress, decompress))
    return configs


# The levels table: each peer at the levels its users know, from its fastest
# to its smallest.
PEER_LEVELS = [
    ("gzip", "gzip", (1, 6, 9), "gzip -{level} -c {{src}} > {{dst}}", "gzip -d -c {src} > {dst}"),
    ("bzip2", "bzip2", (1, 9), "bzip2 -{level} -c {{src}} > {{dst}}", "bzip2 -d -c {src} > {dst}"),
    ("xz", "xz", (1, 6, 9), "xz -{level} -c {{src}} > {{dst}}", "xz -d -c {src} > {dst}"),
    ("zstd", "zstd", (1, 3, 9, 19), "zstd -q -{level} -c {{src}} > {{dst}}", "zstd -q -d -c {src} > {dst}"),
]


def level_configurations(cruncher, methods, levels):
    """(name, compress, decompress) of our methods at each of `levels` and of
    the peers at theirs; the name ends in the level, for the chart."""
    ours = {"lzh": "-a lzh", "bwt": "-a bwt", "ppm": "-a ppm"}
    configs = []
    for method in methods:
        if method in ours and method_built(cruncher, method):
            for level in levels:
                configs.append((f"cruncher {ours[method]} -{level}",
                                f"{cruncher} -f {ours[method]} -{level} {{src}} {{dst}}",
                                f"{cruncher} -f -d {{src}} {{dst}}"))
    for name, tool, peer_levels, compress, decompress in PEER_LEVELS:
        if shutil.which(tool):
            for level in peer_levels:
                configs.append((f"{name} -{level}", compress.format(level=level), decompress))
    return configs


def measure(config, files, runs, work):
    """The row of a configuration: name, compressed bytes, ratio, compress
    MB/s and CPU seconds, decompress MB/s and CPU seconds, peak RSS MiB,
    round trip."""
    name, compress, decompress = config
    total_in = total_out = 0
    comp_time = decomp_time = comp_cpu = decomp_cpu = 0.0
    peak = 0
    identical = True
    for path in files:
        packed = os.path.join(work, "packed")
        unpacked = os.path.join(work, "unpacked")
        comp_runs, decomp_runs, comp_cpus, decomp_cpus = [], [], [], []
        for _ in range(runs):
            seconds, rss, used = run(compress.format(src=path, dst=packed), work)
            comp_runs.append(seconds)
            comp_cpus.append(used)
            peak = max(peak, rss)
            seconds, rss, used = run(decompress.format(src=packed, dst=unpacked), work)
            decomp_runs.append(seconds)
            decomp_cpus.append(used)
            peak = max(peak, rss)
        total_in += os.path.getsize(path)
        total_out += os.path.getsize(packed)
        comp_time += statistics.median(comp_runs)
        decomp_time += statistics.median(decomp_runs)
        comp_cpu += statistics.median(comp_cpus)
        decomp_cpu += statistics.median(decomp_cpus)
        identical = identical and filecmp.cmp(path, unpacked, shallow=False)
    mb = total_in / 1e6
    return (name, total_out, total_in / max(total_out, 1), mb / comp_time, comp_cpu, mb / decomp_time, decomp_cpu,
            peak / 1024, "yes" if identical else "NO")


def archiver_configurations(archiver, methods, cruncher):
    """(name, create, test, extract): shell templates run inside the corpus
    folder over {files}, {arc} and the extraction folder {out}."""
    configs = []
    for method in methods:
        if not method_built(cruncher, method):
            continue
        for options in [f"-a {method}"] + ([f"-a {method} -9"] if method != "store" else []):
            configs.append((f"archiver {options}",
                            f"rm -f {{arc}} && {archiver} {options} c {{arc}} {{files}} > /dev/null",
                            f"{archiver} t {{arc}} > /dev/null",
                            f"cd {{out}} && {archiver} x {{arc}} > /dev/null"))
    peers = [
        ("tar \\| gzip -9", "gzip", "tar cf - {files} | gzip -9 > {arc}", "gzip -dc {arc} | tar tf - > /dev/null",
         "cd {out} && gzip -dc {arc} | tar xf -"),
        ("zip -9", "zip", "rm -f {arc} && zip -q -9 {arc} {files}", "unzip -tqq {arc}",
         "cd {out} && unzip -qq {arc}"),
        ("7z a", SEVEN_ZIP, f"rm -f {{arc}} && {SEVEN_ZIP} a -bd -y -t7z {{arc}} {{files}} > /dev/null",
         f"{SEVEN_ZIP} t -bd {{arc}} > /dev/null", f"cd {{out}} && {SEVEN_ZIP} x -bd -y {{arc}} > /dev/null"),
    ]
    for name, tool, create, test, extract in peers:
        if shutil.which(tool):
            configs.append((name, create, test, extract))
    return configs


def measure_archive(config, corpus_dir, names, runs, work):
    """Create and test of the whole corpus as one archive; extraction checks
    the round trip."""
    name, create, test, extract = config
    arc = os.path.join(work, "bench.arc")
    out = os.path.join(work, "extracted")
    fields = {"files": " ".join(names), "arc": arc, "out": out}
    create_runs, test_runs, create_cpus, test_cpus, peak = [], [], [], [], 0
    for _ in range(runs):
        seconds, rss, used = run(f"cd {corpus_dir} && " + create.format(**fields), work)
        create_runs.append(seconds)
        create_cpus.append(used)
        peak = max(peak, rss)
        seconds, rss, used = run(f"cd {corpus_dir} && " + test.format(**fields), work)
        test_runs.append(seconds)
        test_cpus.append(used)
        peak = max(peak, rss)
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    run(extract.format(**fields), work)
    identical = all(filecmp.cmp(os.path.join(corpus_dir, n), os.path.join(out, n), shallow=False) for n in names)
    total = sum(os.path.getsize(os.path.join(corpus_dir, n)) for n in names)
    mb = total / 1e6
    return (name, os.path.getsize(arc), total / os.path.getsize(arc), mb / statistics.median(create_runs),
            statistics.median(create_cpus), mb / statistics.median(test_runs), statistics.median(test_cpus),
            peak / 1024, "yes" if identical else "NO")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def concatenate(files, path):
    with open(path, "wb") as out:
        for name in files:
            with open(name, "rb") as f:
                out.write(f.read())


def repository_files():
    """The files of the repository: those git tracks where it is a clone,
    else every file outside the build folders."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        names = [n.decode() for n in listed.stdout.split(b"\0") if n]
    else:
        names = []
        for folder, subfolders, files in os.walk(ROOT):
            subfolders[:] = [d for d in subfolders if not d.startswith(("build", "."))]
            names += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files]
    return sorted(n for n in names if os.path.isfile(os.path.join(ROOT, n)))


def make_tree_tar(path):
    """A tar of the repository's own files, as a software tree is shipped:
    sources, manual pages, test files and fuzz seeds, text and binary.
    Owners and times are fixed, so the same files give the same tar."""
    names = repository_files()
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        for name in names:
            info = tar.gettarinfo(os.path.join(ROOT, name), arcname="sorvanne/" + name)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = 0
            with open(os.path.join(ROOT, name), "rb") as f:
                tar.addfile(info, f)
    return len(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?", default=os.path.join(ROOT, "tests", "data"),
                        help="folder of files to measure (default: the repository's tests/data)")
    parser.add_argument("--cruncher", default=os.path.join(ROOT, "build", "cruncher"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--methods", default="store,lzh,bwt,ppm",
                        help="cruncher methods to include (comma-separated)")
    parser.add_argument("--only", default="",
                        help="substring filter on configuration names (comma-separated)")
    parser.add_argument("--archiver", nargs="?", const=os.path.join(ROOT, "build", "archiver"),
                        help="benchmark the archiver (create + test of the whole corpus) instead")
    parser.add_argument("--concat", action="store_true",
                        help="benchmark the corpus concatenated once into one file instead")
    parser.add_argument("--tree", action="store_true",
                        help="benchmark a tar of this repository's files (sources, test files, fuzz seeds) instead")
    parser.add_argument("--threads", nargs="?", const="1,2", metavar="N,N",
                        help="benchmark the 8 MB mix on these numbers of threads (default 1,2), ours beside the "
                             "parallel peers, then our speed-up against one thread")
    parser.add_argument("--levels", nargs="?", const="1,2,3,4,5,6,7,8,9", metavar="L,L",
                        help="our methods at these levels (default 1 to 9) beside the peers at theirs, instead")
    parser.add_argument("--curve", action="store_true",
                        help="with --threads: only our methods, for the speed-up curve")
    parser.add_argument("--name", help="what the chart's title calls the corpus (default: its folder's name)")
    parser.add_argument("--chart", metavar="PNG",
                        help="also draw ratio against compression speed with gnuplot into this PNG file")
    args = parser.parse_args()

    cruncher = os.path.abspath(args.cruncher)
    if not os.path.isdir(args.corpus):
        sys.exit(f"bench.py: no folder {os.path.abspath(args.corpus)}")
    corpus = sorted(os.path.join(args.corpus, n) for n in os.listdir(args.corpus))
    corpus = [f for f in corpus if os.path.isfile(f) and os.path.getsize(f) > 0]
    if not corpus:
        sys.exit(f"bench.py: no files to measure in {os.path.abspath(args.corpus)}")
    if args.archiver:
        archive_table(args, cruncher, corpus)
        return
    if args.threads:
        threads_table(args, cruncher, corpus)
        return
    with tempfile.TemporaryDirectory() as work:
        files = corpus
        label = f"{len(files)} files of {os.path.abspath(args.corpus)}"
        if args.concat:
            files = [os.path.join(work, "concatenated")]
            concatenate(corpus, files[0])
            label = f"the files of {os.path.abspath(args.corpus)} concatenated into one file"
        elif args.tree:
            files = [os.path.join(work, "tree.tar")]
            label = f"a tar of the {make_tree_tar(files[0])} files of this repository"
        if args.levels:
            configs = level_configurations(cruncher, args.methods.split(","), args.levels.split(","))
        else:
            configs = configurations(cruncher, args.methods.split(","))
        if args.only:
            wanted = args.only.split(",")
            configs = [c for c in configs if any(w in c[0] for w in wanted)]
        total = sum(os.path.getsize(f) for f in files)
        print(f"{time.strftime('%Y-%m-%d')}, {cpu_name()}, {label} ({total:,} bytes), "
              f"median of {args.runs} runs per file\n")
        print("| tool | compressed bytes | ratio | compress MB/s | compress CPU s | decompress MB/s "
              "| decompress CPU s | peak RSS MiB | round trip |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|:---:|")
        rows = []
        for config in configs:
            row = measure(config, files, args.runs, work)
            rows.append(row)
            print("| {} | {:,} | {:.3f} | {:.1f} | {:.2f} | {:.1f} | {:.2f} | {:.1f} | {} |".format(*row))
            sys.stdout.flush()
        if args.chart:
            # The picture goes into the repository: the folder by its name only.
            folder = os.path.abspath(args.corpus)
            title = (f"Ratio against compression speed{' by level' if args.levels else ''}: "
                     f"{label.replace(folder, args.name or os.path.basename(folder))} ({total:,} bytes)")
            if args.levels:
                draw_level_chart(rows, args.chart, title, work)
            else:
                draw_chart(rows, args.chart, title, work)


# The chart's canvas in pixels and its plot area as fractions of it: fixed,
# so that the labels can be placed where they overlap nothing.
CHART_SIZE = (1000, 620)
CHART_AREA = (0.08, 0.97, 0.10, 0.90)  # left, right, bottom, top
LABEL_CHAR = (7.2, 15)  # width and height of a label character, sans 10


def place_labels(points, x_range, y_range):
    """Label positions, in data coordinates, for points (x, y, text) on a log
    x axis: for each point the first of a few places beside it whose box
    overlaps no label placed before, no point and no edge, else the place
    that overlaps least."""
    (x0, x1), (y0, y1) = [math.log(v) for v in x_range], y_range
    left, right, bottom, top = [f * CHART_SIZE[i // 2] for i, f in enumerate(CHART_AREA)]

    def to_pixels(x, y):
        return (left + (right - left) * (math.log(x) - x0) / (x1 - x0),
                bottom + (top - bottom) * (y - y0) / (y1 - y0))

    def to_data(px, py):
        return (math.exp(x0 + (px - left) / (right - left) * (x1 - x0)),
                y0 + (py - bottom) / (top - bottom) * (y1 - y0))

    def overlap(a, b):
        return max(0, min(a[2], b[2]) - max(a[0], b[0])) * max(0, min(a[3], b[3]) - max(a[1], b[1]))

    centres = [to_pixels(x, y) for x, y, _ in points]
    # The points, and the key in the top right corner.
    taken = [(px - 5, py - 5, px + 5, py + 5) for px, py in centres] + [(right - 150, top - 45, right, top)]
    placed = []
    for (px, py), (_, _, text) in zip(centres, points):
        w, h = len(text) * LABEL_CHAR[0], LABEL_CHAR[1]
        # Lower-left corners: right, left, above, below, then further out.
        spots = [(8, -h / 2), (-8 - w, -h / 2), (-w / 2, 7), (-w / 2, -7 - h), (8, 4), (8, -4 - h),
                 (-8 - w, 4), (-8 - w, -4 - h), (-w / 2, 7 + h), (-w / 2, -7 - 2 * h)]
        best = None
        for dx, dy in spots:
            box = (px + dx, py + dy, px + dx + w, py + dy + h)
            cost = sum(overlap(box, other) for other in taken)
            if box[0] < left or box[2] > right or box[1] < bottom or box[3] > top:
                cost += w * h
            if best is None or cost < best[0]:
                best = (cost, box)
            if cost == 0:
                break
        taken.append(best[1])
        placed.append(to_data(best[1][0], best[1][1] + h / 2))
    return placed


def draw_chart(rows, path, title, work):
    """Ratio against compression speed, one labelled point a configuration;
    ours in one colour, the peers in another."""
    points = [(row[3], row[2], row[0].replace("cruncher -a ", "")) for row in rows]
    x_range = (min(p[0] for p in points) / 1.6, max(p[0] for p in points) * 4)
    y_range = (min(p[1] for p in points) - 0.25, max(p[1] for p in points) + 0.25)
    data = os.path.join(work, "chart.dat")
    with open(data, "w") as f:
        for (x, y, text), (lx, ly), row in zip(points, place_labels(points, x_range, y_range), rows):
            group = 0 if row[0].startswith("cruncher") else 1
            f.write(f'"{text}" {x:.4f} {y:.4f} {group} {lx:.4f} {ly:.4f}\n')
    plot(path, title, "compression speed, MB/s (log scale)", x_range, y_range,
         f'"{data}" using 2:($4==0?$3:1/0) with points pt 7 ps 1.2 lc rgb "#1f77b4" title "cruncher", '
         f'"{data}" using 2:($4==1?$3:1/0) with points pt 5 ps 1.1 lc rgb "#d62728" title "peers", '
         f'"{data}" using 5:6:1 with labels left font "sans,10" noenhanced notitle')


def plot(path, title, xlabel, x_range, y_range, plots):
    """Ratio against compression speed on a log x axis, on the fixed canvas
    that place_labels counts on, with gnuplot."""
    left, right, bottom, top = CHART_AREA
    script = f"""
set terminal pngcairo size {CHART_SIZE[0]},{CHART_SIZE[1]} font "sans,11" background "white"
set output "{os.path.abspath(path)}"
set title "{title}" noenhanced
set lmargin at screen {left}
set rmargin at screen {right}
set bmargin at screen {bottom}
set tmargin at screen {top}
set xlabel "{xlabel}"
set ylabel "ratio (input / output)"
set logscale x
set xrange [{x_range[0]}:{x_range[1]}]
set yrange [{y_range[0]}:{y_range[1]}]
set grid
set key top right
plot {plots}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def same_size_runs(points):
    """Neighbouring levels that write the same bytes as one point, labelled
    "1-3", at their median speed: their labels would lie on each other."""
    runs = []
    for x, y, level in points:
        if runs and runs[-1][1] == y:
            runs[-1][0].append(x)
            runs[-1][2].append(level)
        else:
            runs.append(([x], y, [level]))
    return [(statistics.median(xs), y, levels[0] if len(levels) == 1 else f"{levels[0]}-{levels[-1]}")
            for xs, y, levels in runs]


def draw_level_chart(rows, path, title, work):
    """Ratio against compression speed, one line a tool through its levels,
    each point labelled with its level; ours solid, the peers dashed."""
    families = {}
    for row in rows:
        name, level = row[0].rsplit(" -", 1)
        families.setdefault(name.replace("cruncher -a ", ""), []).append((row[3], row[2], level))
    x_range = (min(r[3] for r in rows) / 1.6, max(r[3] for r in rows) * 3)
    y_range = (min(r[2] for r in rows) - 0.25, max(r[2] for r in rows) + 0.25)
    plots = []
    colours = ["#1f77b4", "#2ca02c", "#9467bd", "#d62728", "#ff7f0e", "#8c564b", "#7f7f7f"]
    for i, (family, points) in enumerate(families.items()):
        data = os.path.join(work, f"levels{i}.dat")
        with open(data, "w") as f:
            for x, y, label in same_size_runs(sorted(points, key=lambda p: int(p[2]))):
                f.write(f'"{label}" {x:.4f} {y:.4f}\n')
        ours = family in ("lzh", "bwt", "ppm")
        style = f'lw 2 dt {1 if ours else 2} pt {7 if ours else 5} ps 1.0 lc rgb "{colours[i % len(colours)]}"'
        key = f"cruncher {family}" if ours else family
        plots.append(f'"{data}" using 2:3 with linespoints {style} title "{key}"')
        plots.append(f'"{data}" using 2:3:1 with labels offset 0.9,0.6 font "sans,9" notitle')
    plot(path, title, "compression speed, MB/s (log scale); each point is labelled with its level", x_range,
         y_range, ", ".join(plots))


def archive_table(args, cruncher, corpus):
    corpus_dir = os.path.abspath(args.corpus)
    names = [os.path.basename(f) for f in corpus]
    total = sum(os.path.getsize(f) for f in corpus)
    configs = archiver_configurations(os.path.abspath(args.archiver), args.methods.split(","), cruncher)
    with tempfile.TemporaryDirectory() as work:
        print(f"{time.strftime('%Y-%m-%d')}, {cpu_name()}, one archive of the {len(names)} files of "
              f"{corpus_dir} ({total:,} bytes), median of {args.runs} runs\n")
        print("| tool | archive bytes | ratio | create MB/s | create CPU s | test MB/s | test CPU s | peak RSS MiB "
              "| extract identical |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|:---:|")
        for config in configs:
            row = measure_archive(config, corpus_dir, names, args.runs, work)
            print("| {} | {:,} | {:.3f} | {:.1f} | {:.2f} | {:.1f} | {:.2f} | {:.1f} | {} |".format(*row))
            sys.stdout.flush()


def make_mix(corpus, path):
    """The mix of MIX_FILES (or, where the corpus lacks them, of all its
    files), round after round up to MIX_SIZE bytes."""
    named = {os.path.basename(f): f for f in corpus}
    parts = [named[n] for n in MIX_FILES if n in named] or corpus
    one_round = b"".join(open(f, "rb").read() for f in parts)
    out = bytearray()
    for k in range(MIX_SIZE // len(one_round) + 1):
        key = (k * 0x55) & 0xFF
        out += bytes(b ^ key for b in one_round)
    with open(path, "wb") as f:
        f.write(out[:MIX_SIZE])
    return [os.path.basename(f) for f in parts]


def thread_configurations(cruncher, methods, n, curve):
    """(name, threads, compress, decompress) at n threads."""
    configs = []
    for method in methods:
        if not method_built(cruncher, method):
            continue
        for options in (f"-a {method}", f"-a {method} -9"):
            configs.append((f"cruncher {options}", n, f"{cruncher} -f -T {n} {options} {{src}} {{dst}}",
                            f"{cruncher} -f -T {n} -d {{src}} {{dst}}"))
    if curve:
        return configs
    peers = [
        ("pigz -6", "pigz", f"pigz -p {n} -6 -c {{src}} > {{dst}}", f"pigz -p {n} -d -c {{src}} > {{dst}}"),
        ("lbzip2 -9", "lbzip2", f"lbzip2 -n {n} -9 -c {{src}} > {{dst}}", f"lbzip2 -n {n} -d -c {{src}} > {{dst}}"),
        ("xz -6", "xz", f"xz -T {n} -6 -c {{src}} > {{dst}}", f"xz -T {n} -d -c {{src}} > {{dst}}"),
        ("zstd -3", "zstd", f"zstd -q -T{n} -3 -c {{src}} > {{dst}}", f"zstd -q -T{n} -d -c {{src}} > {{dst}}"),
        ("zstd -19", "zstd", f"zstd -q -T{n} -19 -c {{src}} > {{dst}}", f"zstd -q -T{n} -d -c {{src}} > {{dst}}"),
    ]
    if n == 1:
        # The one-thread peers the goals name.
        peers += [
            ("gzip -6", "gzip", "gzip -6 -c {src} > {dst}", "gzip -d -c {src} > {dst}"),
            ("bzip2 -9", "bzip2", "bzip2 -9 -c {src} > {dst}", "bzip2 -d -c {src} > {dst}"),
            ("7z PPMd o4", SEVEN_ZIP, f"rm -f {{dst}}.7z && {SEVEN_ZIP} a -bd -y -m0=PPMd:o=4 {{dst}}.7z {{src}} "
             "> /dev/null && mv {dst}.7z {dst}", f"{SEVEN_ZIP} x -so -bd {{src}} > {{dst}} 2>/dev/null"),
        ]
    for name, tool, compress, decompress in peers:
        if shutil.which(tool):
            configs.append((name, n, compress, decompress))
        elif n == 1:
            print(f"(no {tool} here: apt-get install {tool.replace('7zz', '7zip')})", file=sys.stderr)
    return configs


def crew_counts(cruncher, n, packed):
    """What our decoder on n threads says at -v 2 of the blocks it decoded
    and dropped: "decoded/dropped"."""
    done = subprocess.run([cruncher, "-T", str(n), "-v", "2", "-d", packed, "/dev/null"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = next((l for l in done.stderr.splitlines() if l.startswith("Threads = ")), "")
    fields = dict(part.split(" = ") for part in line.split(", ") if " = " in part)
    return f"{fields.get('BlocksDecoded', '?')}/{fields.get('Dropped', '?')}"


def threads_table(args, cruncher, corpus):
    counts = [int(n) for n in args.threads.split(",")]
    methods = [m for m in args.methods.split(",") if m != "store"]
    with tempfile.TemporaryDirectory() as work:
        mix = os.path.join(work, "mix")
        parts = make_mix(corpus, mix)
        print(f"{time.strftime('%Y-%m-%d')}, {cpu_name()}, {os.cpu_count()} cores, the mix of "
              f"{', '.join(parts)} up to {MIX_SIZE:,} bytes, median of {args.runs} runs; CPU is user + system "
              "time of the whole process; blocks decoded/dropped as our decoder counts them on several threads\n")
        print("| tool | threads | compressed bytes | ratio | compress s | compress CPU s | decompress s "
              "| decompress CPU s | blocks decoded/dropped | round trip |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|:---:|")
        seconds, cpus = {}, {}
        for n in counts:
            for name, threads, compress, decompress in thread_configurations(cruncher, methods, n, args.curve):
                row = measure((name, compress, decompress), [mix], args.runs, work)
                comp_s, decomp_s = MIX_SIZE / 1e6 / row[3], MIX_SIZE / 1e6 / row[5]
                seconds[(name, threads)] = (comp_s, decomp_s)
                cpus[(name, threads)] = (row[4], row[6])
                blocks = crew_counts(cruncher, n, os.path.join(work, "packed")) \
                    if name.startswith("cruncher") and n > 1 else ""
                print(f"| {name} | {threads} | {row[1]:,} | {row[2]:.3f} | {comp_s:.3f} | {row[4]:.3f} "
                      f"| {decomp_s:.3f} | {row[6]:.3f} | {blocks} | {row[8]} |")
                sys.stdout.flush()
        if 1 not in counts:
            return
        print("\nOur speed-up against one thread (its wall time over the time on n threads), and the CPU time "
              "on n threads over one thread's:\n")
        print("| method | " + " | ".join(f"{n} threads: compress, decompress (CPU)" for n in counts if n > 1) + " |")
        print("|---|" + "---:|" * (len(counts) - 1))
        for method in methods:
            for options in ("", " -9"):
                name = f"cruncher -a {method}{options}"
                if (name, 1) not in seconds:
                    continue
                one, one_cpu = seconds[(name, 1)], cpus[(name, 1)]
                cells = [f"{one[0] / seconds[(name, n)][0]:.2f}, {one[1] / seconds[(name, n)][1]:.2f} "
                         f"({cpus[(name, n)][0] / one_cpu[0]:.2f}, {cpus[(name, n)][1] / one_cpu[1]:.2f})"
                         for n in counts if n > 1]
                print(f"| {method}{options} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
