#!/usr/bin/env python3
"""Times bench/ffi/{loop,absolute,routine}.tav (processor time, median of
seven interleaved runs) and prints the routine/native ratio, both for the
whole programs and for the calls alone (the empty loop and start-up taken
out of both)."""
import os, statistics, subprocess, sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ffi')


def cpu(exe, name):
    p = subprocess.Popen([exe, name + '.tav'], cwd=HERE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('%s.tav failed: %s' % (name, p.stderr.read().decode(errors='replace')))
    return usage.ru_utime + usage.ru_stime


def main():
    exe = os.path.abspath(sys.argv[1])
    names = ['loop', 'absolute', 'routine']
    times = {n: [] for n in names}
    for _ in range(7):
        for n in names:
            times[n].append(cpu(exe, n))
    med = {n: statistics.median(v) for n, v in times.items()}
    for n in names:
        print('%-9s %7.3f s' % (n, med[n]))
    print('routine/native, whole programs: %.2f' % (med['routine'] / med['absolute']))
    native = med['absolute'] - med['loop']
    if native > 0:
        print('routine/native, calls alone:    %.2f' % ((med['routine'] - med['loop']) / native))


main()
