"""Times buildstamp against the process floor and the usual ways to stamp a build.

Run by scripts/bench inside a private mount namespace (a tmpfs over /mnt), so
buildstamp writes its real output path and the other commands a file beside it.
Writes bench/RESULTS.md and bench/results.png; exits 1 when a budget is missed.
"""

import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
BUILDSTAMP = ROOT / "build/linux/buildstamp"
FLOOR = Path(sys.argv[1])
FOLDER = Path("/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora")
LOCALES = ["C", "C.UTF-8"]
ROUNDS = 3

COMMANDS = {
    "floor (C program)": [str(FLOOR), f"{FOLDER}/floor.pas"],
    "/bin/true": ["/bin/true"],
    "buildstamp": [str(BUILDSTAMP)],
    "sh: date + printf": ["sh", str(BENCH / "stamp.sh"), f"{FOLDER}/sh.pas"],
    "cmake -P": ["cmake", f"-DOUT={FOLDER}/cmake.pas", "-P", str(BENCH / "stamp.cmake")],
    "python3": ["/usr/bin/python3", str(BENCH / "stamp.py"), f"{FOLDER}/python.pas"],
}
RUNS = {"floor (C program)": 1000, "/bin/true": 1000, "buildstamp": 1000,
        "sh: date + printf": 300, "cmake -P": 100, "python3": 100}

BUDGETS = {"instructions": 1.25, "wall": 1.15, "memory_kib": 2048, "size_kib": 512}


def environment(locale):
    env = {key: value for key, value in os.environ.items() if not key.startswith("LC_")}
    env["LC_ALL"] = locale
    return env


def median_wall_ms(locale):
    """Median of the per-round medians, the commands interleaved round by round."""
    medians = {name: [] for name in COMMANDS}
    with tempfile.TemporaryDirectory() as scratch:
        for round_number in range(ROUNDS):
            for name, command in COMMANDS.items():
                export = Path(scratch) / f"{round_number}.json"
                subprocess.run(
                    ["hyperfine", "--style", "none", "-N", "--warmup", "20",
                     "--runs", str(RUNS[name] // ROUNDS), "--export-json", str(export),
                     " ".join(command)],
                    env=environment(locale), check=True, stdout=subprocess.DEVNULL)
                result = json.loads(export.read_text())["results"][0]
                medians[name].append(result["median"] * 1000)
    return {name: statistics.median(values) for name, values in medians.items()}


def instructions(locale, command):
    """Instructions of the whole command, child processes included."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--trace-children=yes",
             f"--callgrind-out-file={scratch}/callgrind.%p", *command],
            env=environment(locale), check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total = 0
        for profile in Path(scratch).iterdir():
            for line in profile.read_text(errors="replace").splitlines():
                if line.startswith("totals:") or line.startswith("summary:"):
                    total += int(line.split()[1])
                    break
        return total


def peak_memory_kib(locale, command):
    """The largest peak resident set over five runs."""
    peaks = []
    for _ in range(5):
        result = subprocess.run(["/usr/bin/time", "-f", "%M", *command],
                                env=environment(locale), check=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        peaks.append(int(result.stderr.strip().splitlines()[-1]))
    return max(peaks)


def chart(walls, path):
    data = Path(tempfile.mkstemp(suffix=".dat")[1])
    rows = ["command " + " ".join(f'"{locale}"' for locale in LOCALES)]
    for name in COMMANDS:
        rows.append(f'"{name}" ' + " ".join(f"{walls[locale][name]:.3f}" for locale in LOCALES))
    data.write_text("\n".join(rows) + "\n")
    script = f"""
set terminal pngcairo size 900,480 font ",11"
set output "{path}"
set title "Median wall time per run (ms, lower is better)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y
set ylabel "ms (log scale)"
set xtics rotate by -20
set key top left
set grid ytics
plot "{data}" using 2:xtic(1) title columnheader(2), "" using 3 title columnheader(3)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    data.unlink()


def main():
    FOLDER.mkdir(parents=True, exist_ok=True)
    walls = {locale: median_wall_ms(locale) for locale in LOCALES}
    counts = {locale: {name: instructions(locale, command) for name, command in COMMANDS.items()}
              for locale in LOCALES}
    memory = {locale: {name: peak_memory_kib(locale, command) for name, command in COMMANDS.items()}
              for locale in LOCALES}
    size_kib = BUILDSTAMP.stat().st_size / 1024

    checks = []
    for locale in LOCALES:
        floor = "floor (C program)"
        ratio = counts[locale]["buildstamp"] / counts[locale][floor]
        checks.append((f"instructions, {locale}", f"{ratio:.3f} x floor",
                       f"<= {BUDGETS['instructions']} x", ratio <= BUDGETS["instructions"]))
        ratio = walls[locale]["buildstamp"] / walls[locale][floor]
        checks.append((f"median wall time, {locale}", f"{ratio:.3f} x floor",
                       f"<= {BUDGETS['wall']} x", ratio <= BUDGETS["wall"]))
        peak = memory[locale]["buildstamp"]
        checks.append((f"peak resident memory, {locale}", f"{peak} KiB",
                       f"<= {BUDGETS['memory_kib']} KiB", peak <= BUDGETS["memory_kib"]))
    checks.append(("size of build/linux/buildstamp", f"{size_kib:.0f} KiB",
                   f"<= {BUDGETS['size_kib']} KiB", size_kib <= BUDGETS["size_kib"]))

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    lines = [
        "# buildstamp against the process floor",
        "",
        f"Measured {datetime.date.today().isoformat()} on {cpu}, {os.cpu_count()} cores, "
        f"{platform.system()} {platform.release()}, by `scripts/bench`.",
        "",
        "Every command writes the same ten-line unit to a tmpfs. Wall time is the median of "
        f"{ROUNDS} hyperfine rounds; instructions are callgrind's count for the whole command, "
        "child processes included; memory is the peak resident set.",
        "",
    ]
    for locale in LOCALES:
        floor = "floor (C program)"
        lines += [f"## LC_ALL={locale}", "",
                  "| command | median wall (ms) | x floor | instructions | x floor | peak RSS (KiB) |",
                  "| --- | ---: | ---: | ---: | ---: | ---: |"]
        for name in COMMANDS:
            lines.append(
                f"| {name} | {walls[locale][name]:.3f} | "
                f"{walls[locale][name] / walls[locale][floor]:.2f} | "
                f"{counts[locale][name]:,} | {counts[locale][name] / counts[locale][floor]:.2f} | "
                f"{memory[locale][name]:,} |")
        lines.append("")
    lines += ["## Budgets", "", "| budget | measured | limit | result |", "| --- | --- | --- | --- |"]
    for name, measured, limit, passed in checks:
        lines.append(f"| {name} | {measured} | {limit} | {'pass' if passed else 'FAIL'} |")
    lines += ["", "![Median wall time per run](results.png)", ""]
    (BENCH / "RESULTS.md").write_text("\n".join(lines))
    chart(walls, BENCH / "results.png")
    print("\n".join(lines))
    return 0 if all(passed for *_, passed in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
