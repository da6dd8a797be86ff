#!/usr/bin/env python3
"""Turns the benchmark's JSON output into docs/performance.md and the data for the plot."""
import json
import sys
from pathlib import Path

SIZES = ["1KB", "10KB", "100KB", "1MB", "10MB", "100MB"]
SMALL = ["100B", "1KB", "10KB"]
BYTES = {"100B": 100, "1KB": 1 << 10, "10KB": 10 << 10, "100KB": 100 << 10, "1MB": 1 << 20,
         "10MB": 10 << 20, "30MB": 30 << 20, "100MB": 100 << 20}
COSTS = ["1MB", "10MB", "30MB", "100MB"]


def load(path):
    runs = {}
    data = json.loads(Path(path).read_text())
    for run in data["benchmarks"]:
        parts = run["name"].split("/")
        name, size = parts[:2]
        if name == "KavixBatch":  # KavixBatch/<files>/j<threads>/...
            runs.setdefault((name, size), {})[parts[2]] = run
        else:
            runs[(name, size)] = run
    return data["context"], runs


def ms(run):
    return run["real_time"] if run else None


def cell(value, digits=1):
    return "–" if value is None else f"{value:,.{digits}f}"


def section(title, text, columns):
    """A heading, its paragraph and the head of its table."""
    return ["", f"## {title}", "", text, "", "| " + " | ".join(columns) + " |",
            "|" + "---|" * len(columns)]


def costs_rows(runs):
    """The Costs runs as table rows: each call in M(n) and beside GMP's conversion."""
    rows = []
    for size in COSTS:
        run = runs.get(("Costs", size))
        if run is None:
            continue
        product = run["product_ms"] or None
        in_products = (lambda ms: ms / product) if product else (lambda ms: None)
        pair = run["encrypt_ms"] + run["decrypt_ms"]
        floor = run["floor_encrypt_ms"] + run["floor_decrypt_ms"]
        rows.append(
            f"| {size} | {cell(product)} | {cell(run['encrypt_ms'])} | "
            f"{cell(in_products(run['encrypt_ms']))} | "
            f"{cell(run['encrypt_ms'] / run['floor_encrypt_ms'], 2)} | {cell(run['decrypt_ms'])} | "
            f"{cell(in_products(run['decrypt_ms']))} | "
            f"{cell(run['decrypt_ms'] / run['floor_decrypt_ms'], 2)} | {cell(pair / floor, 2)} |")
    return rows


COSTS_COLUMNS = ["file", "M(n) ms", "Encrypt ms", "in M(n)", "× GMP to decimal", "Decrypt ms",
                 "in M(n)", "× GMP from decimal", "pair × floor"]


def main(json_path, out_dir, windows, gmp_path, conversions, peers):
    context, runs = load(json_path)
    out = Path(out_dir)
    lines = [
        "# Performance",
        "",
        "Made by `bench/run` from one run of `kavix_bench` "
        f"({context.get('date', '')}, {context.get('num_cpus', '?')} CPUs, one used). "
        "Times are wall-clock milliseconds per call pair; files are random bytes whose "
        "first byte is 0x10 or above, so that both number conversions run.",
        "",
        conversions.strip(),
    ] + section(
        "Encrypt then Decrypt, beside the floor",
        "The floor is GMP alone converting the same number to decimal and back. Each "
        "iteration of `EncryptDecrypt` times the floor and the plugin on the same data, in "
        "turns (the floor first, then the plugin first), so that each is timed both after "
        "the other and after itself; the first two columns are the fastest of each, and their "
        "ratio is the third. The "
        "digit-by-digit method is the schoolbook conversion both ways, timed once.",
        ["file", "GMP floor", "Encrypt + Decrypt", "× floor", "digit by digit", "× floor"])
    plot = []
    for size in SIZES:
        ours = runs.get(("EncryptDecrypt", size))
        slow = ms(runs.get(("DigitByDigit", size)))
        if ours is None:
            continue
        floor = ours["floor_ms"]
        fastest = floor * ours["x_floor"]
        lines.append(f"| {size} | {cell(floor, 2)} | {cell(fastest, 2)} | "
                     f"{cell(ours['x_floor'], 2)} | {cell(slow)} | "
                     f"{cell(slow / floor if slow else None, 0)} |")
        plot.append(f"{BYTES[size]} {floor} {fastest} {slow if slow else 'NaN'}")

    lines += section(
        "Where each call's time goes",
        "Each iteration of `Costs` times GMP alone converting the number to decimal and back, "
        "and Encrypt and Decrypt, each on its own, in turns as above; the fastest of each. M(n) "
        "is one of FLINT's "
        "products of two numbers of the size the file spells (`flint_mpn_mul_n`, the fastest "
        "of five), the unit in which a conversion's cost is usually told; each call is also "
        "given in M(n) and as a multiple of GMP's conversion its way.",
        COSTS_COLUMNS)
    lines += costs_rows(runs)

    parts = [(size, runs.get(("TreeParts", size)), runs.get(("Costs", size))) for size in COSTS]
    parts = [(size, run, costs) for size, run, costs in parts if run and run.get("product_ms")]
    if parts:
        lines += section(
            "Where Encrypt's decimal output goes",
            "`TreeParts` runs the remainder tree on the number the file makes, the fastest of "
            "its runs, in M(n): the powers of ten of its levels (the top two made again after "
            "the first step), the first step (the number over 10^D, by Newton's quotient), the "
            "levels whose power's transform is kept, the levels below (depth first) with the "
            "leaves' digits, and the check of the digits modulo two primes. The rest is the "
            "Encrypt of `Costs` less these: spelling, scrambling, the number's limbs, the "
            "console lines and the file. The fresh pages are those that one whole Encrypt "
            "faults in (minor faults), each first touch of a page of memory.",
            ["file", "powers", "first step", "levels", "small levels and leaves", "check",
             "the rest", "Encrypt", "fresh pages"])
        for size, run, costs in parts:
            product = run["product_ms"]
            tree = [run["powers_ms"], run["first_step_ms"], run["levels_ms"],
                    run["small_levels_ms"], run["check_ms"]]
            encrypt = costs["encrypt_ms"] if costs else None
            rest = encrypt - sum(tree) if encrypt else None
            lines.append(f"| {size} | " + " | ".join(cell(t / product) for t in tree) +
                         f" | {cell(rest / product if rest is not None else None)} | "
                         f"{cell(encrypt / product if encrypt else None)} | "
                         f"{run['encrypt_faults']:,.0f} |")

    if peers:
        lines += section(
            "Beside other big-number libraries",
            "`bench/peers`: the same two conversions of a number of the same size (random, "
            "not the file's), from hex to decimal and back, in the libraries Debian packages "
            "for it; each checks that it got the hex digits back. Milliseconds, the fastest of "
            "three, and the pair as a multiple of the plugin's Encrypt + Decrypt from the table "
            "above.",
            ["library", "version", "file", "hex to decimal", "decimal to hex", "× the plugin"])
        for line in peers.strip().splitlines():
            name, version, size, to_decimal, to_hex = line.split("\t")
            label = next((k for k, v in BYTES.items() if v == int(size)), size)
            ours = runs.get(("Costs", label))
            pair = ours["encrypt_ms"] + ours["decrypt_ms"] if ours else None
            ratio = (float(to_decimal) + float(to_hex)) / pair if pair else None
            lines.append(f"| {name} | {version} | {label} | {cell(float(to_decimal))} | "
                         f"{cell(float(to_hex))} | {cell(ratio, 2)} |")

    lines += section(
        "Peak memory of one call",
        "Peak resident memory of a fresh process making one call, less that of one that only "
        "loads the plugin; beside it the same for GMP alone converting the call's text "
        "(read from a file) into the other base.",
        ["file", "Encrypt MiB", "× GMP", "Decrypt MiB", "× GMP"])
    for size in SIZES:
        ours = runs.get(("EncryptDecrypt", size))
        if ours is None:
            continue
        lines.append(f"| {size} | {cell(ours['encrypt_MiB'])} | {cell(ours['encrypt_x_gmp_memory'], 2)} | "
                     f"{cell(ours['decrypt_MiB'])} | {cell(ours['decrypt_x_gmp_memory'], 2)} |")

    if gmp_path:
        _, gmp_runs = load(gmp_path)
        lines += section(
            "The GMP path",
            "The same benchmark with `KAVIX_CONVERSIONS=gmp`, as on a processor without "
            "x86-64-v3: GMP converts both ways, the floor is the same; memory as in the table "
            "above.",
            ["file", "GMP floor", "Encrypt + Decrypt", "× floor", "Encrypt MiB", "Decrypt MiB"])
        for size in SIZES:
            run = gmp_runs.get(("EncryptDecrypt", size))
            if run is None:
                continue
            lines.append(f"| {size} | {cell(run['floor_ms'], 2)} | "
                         f"{cell(run['floor_ms'] * run['x_floor'], 2)} | {cell(run['x_floor'], 2)} | "
                         f"{cell(run['encrypt_MiB'])} | {cell(run['decrypt_MiB'])} |")
        lines += ["", "Where each call's time goes on this path:", "",
                  "| " + " | ".join(COSTS_COLUMNS) + " |", "|" + "---|" * len(COSTS_COLUMNS)]
        lines += costs_rows(gmp_runs)

    lines += [
        "",
        "## The linear stages",
        "",
        "Throughput in MB of the input file per second. `LinearStages` is everything but the "
        "two conversions: reading, spelling out and scrambling a file, writing a text of that "
        "size safely, then Decrypt of `0x` and the scrambled text, which "
        "reads, cleans, unscrambles, converts to bytes and writes safely. `LinearStagesInRam` "
        "is the same with the files in a memory file system (/dev/shm), where the disk costs "
        "nothing; `FilesAloneInRam` is only its file traffic, the same files read and the same "
        "amounts written and renamed through the library's own routines, without a transform.",
        "",
        "The in-memory row combines the four transforms above it: the input's size over the "
        "sum of their times.",
        "",
        "| stage | " + " | ".join(SIZES) + " |",
        "|---|" + "---|" * len(SIZES),
    ]
    in_memory = ["ReadFileAsHex", "Scramble", "Unscramble", "HexToBytes"]
    for stage in in_memory + ["in memory together", "LinearStages", "LinearStagesInRam",
                                 "FilesAloneInRam"]:
        row = []
        for size in SIZES:
            if stage == "in memory together":
                found = [runs.get((name, size)) for name in in_memory]
                rate = (1 / sum(1 / r["bytes_per_second"] for r in found)) if all(found) else None
            else:
                run = runs.get((stage, size))
                rate = run["bytes_per_second"] if run else None
            row.append(cell(rate / 1e6, 0) if rate else "–")
        lines.append(f"| {stage} | " + " | ".join(row) + " |")

    lines += section(
        "Small files",
        "Where a call's fixed costs show. Each iteration of `SmallCalls` times Encrypt, a "
        "plain fopen/fwrite/fclose of the encrypted file's bytes, Decrypt and a plain write "
        "of the restored bytes, one after the other on the scratch folder's disk; every call "
        "replaces the output of the one before, as a rerun does. Microseconds per call.",
        ["file", "Encrypt", "plain write", "× plain", "Decrypt", "plain write", "× plain"])
    small_plot = []
    for size in SMALL:
        run = runs.get(("SmallCalls", size))
        if run is None:
            continue
        lines.append(f"| {size} | {cell(run['encrypt_us'], 0)} | {cell(run['plain_encrypt_us'], 0)} | "
                     f"{cell(run['encrypt_x_plain'], 2)} | {cell(run['decrypt_us'], 0)} | "
                     f"{cell(run['plain_decrypt_us'], 0)} | {cell(run['decrypt_x_plain'], 2)} |")
        small_plot.append(f"{BYTES[size]} {(run['encrypt_us'] + run['decrypt_us']) / 1000} "
                          f"{(run['plain_encrypt_us'] + run['plain_decrypt_us']) / 1000}")
    lines += section(
        "Batches through kavix",
        "One `kavix encrypt` over all the files into new outputs, one more replacing those, "
        "then one `kavix decrypt`, each with `-j 1` and with `-j 8`: seconds per run, process "
        "start-up included, each run started with nothing left to write back.",
        ["files", "jobs", "encrypt, new outputs", "encrypt, replacing them", "decrypt"])
    for batch in ["10000x1KB", "8x1MB"]:
        for jobs in ["j1", "j8"]:
            run = runs.get(("KavixBatch", batch), {}).get(jobs)
            if run:
                lines.append(f"| {batch} | {jobs[1:]} | {run['encrypt_new_s']:.2f} | "
                             f"{run['encrypt_replacing_s']:.2f} | {run['decrypt_new_s']:.2f} |")
    if windows:
        lines += ["", "## plugin.dll under wine", "", windows.strip(), ""]
    lines += ["", "![time against file size](performance.png)", ""]
    (out / "performance.md").write_text("\n".join(lines))
    (out / "performance.dat").write_text("# bytes floor_ms ours_ms digit_by_digit_ms\n" +
                                         "\n".join(plot) + "\n")
    (out / "performance-small.dat").write_text("# bytes calls_ms plain_writes_ms\n" +
                                               "\n".join(small_plot) + "\n")


if __name__ == "__main__":
    # JSON, output folder, a Markdown file on plugin.dll under wine, the JSON
    # of the GMP path, a paragraph on which conversions ran, and bench/peers'
    # lines.
    main(sys.argv[1], sys.argv[2], Path(sys.argv[3]).read_text(), sys.argv[4],
         Path(sys.argv[5]).read_text(), Path(sys.argv[6]).read_text())
