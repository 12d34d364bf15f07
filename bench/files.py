#!/usr/bin/env python3
"""File throughput: TAVRO against cp and Python.

  read/binary + write of a 100 MB file   vs  cp of the same file
  read/lines of a 1 M-line file          vs  Python's f.read().splitlines()

Usage: bench/files.py build/tavro-view [megabytes] [lines]

Each command runs five times, interleaved; the table shows the median
processor time (user + system) and the wall time, with the start-up of
an empty program (TAVRO's boot, Python's interpreter) taken off both
sides so the ratio compares the file work. Files live in a temporary
directory that is removed at the end.
"""
import os, shutil, statistics, subprocess, sys, tempfile, time


def timed(cmd, cwd):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    out = p.stdout.read().decode('latin-1')
    err = p.stderr.read().decode('latin-1')
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('failed: %s\n%s' % (' '.join(cmd), err))
    return usage.ru_utime + usage.ru_stime, wall, out


def median_of(cmds, cwd, runs=5):
    cpu = {k: [] for k in cmds}
    wall = {k: [] for k in cmds}
    outs = {}
    for _ in range(runs):
        for k, c in cmds.items():
            a, b, o = timed(c, cwd)
            cpu[k].append(a)
            wall[k].append(b)
            outs[k] = o
    return ({k: statistics.median(v) for k, v in cpu.items()},
            {k: statistics.median(v) for k, v in wall.items()}, outs)


def main():
    tavro = os.path.abspath(sys.argv[1])
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    nlines = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    py = sys.executable
    d = tempfile.mkdtemp(prefix='tv-bench-files-')
    try:
        with open(os.path.join(d, 'big.bin'), 'wb') as f:
            f.write(os.urandom(1 << 20) * mb)
        with open(os.path.join(d, 'lines.txt'), 'w') as f:
            for i in range(nlines):
                f.write('line %d of the benchmark text, some words to fill it\n' % i)
        with open(os.path.join(d, 'empty.tav'), 'w') as f:
            f.write('')
        with open(os.path.join(d, 'copy.tav'), 'w') as f:
            f.write('write %copy.bin read/binary %big.bin\n')
        with open(os.path.join(d, 'lines.tav'), 'w') as f:
            f.write('print length? read/lines %lines.txt\n')
        with open(os.path.join(d, 'lines.py'), 'w') as f:
            f.write("with open('lines.txt', 'rb') as f:\n    print(len(f.read().splitlines()))\n")
        cmds = {
            'tavro-empty': [tavro, 'empty.tav'],
            'python-empty': [py, '-c', 'pass'],
            'tavro-copy': [tavro, 'copy.tav'],
            'cp': ['cp', 'big.bin', 'cp.bin'],
            'cat': ['sh', '-c', 'cat big.bin > cat.bin'],
            'tavro-lines': [tavro, 'lines.tav'],
            'python-lines': [py, 'lines.py'],
        }
        cpu, wall, outs = median_of(cmds, d)
        if outs['tavro-lines'].split('\n', 1)[1].strip() != outs['python-lines'].strip():
            sys.exit('line counts differ: %r %r' % (outs['tavro-lines'], outs['python-lines']))
        with open(os.path.join(d, 'copy.bin'), 'rb') as a, open(os.path.join(d, 'big.bin'), 'rb') as b:
            if a.read() != b.read():
                sys.exit('the copy differs from the original')

        def row(name, mine, theirs, base_mine, base_theirs):
            for label, t in (('cpu', cpu), ('wall', wall)):
                m = t[mine] - t[base_mine]
                o = t[theirs] - (t[base_theirs] if base_theirs else 0)
                print('%-32s %4s %8.3f s %8.3f s  ratio %5.2f' % (name, label, m, o, m / o if o > 0 else float('nan')))

        print('%-32s %4s %10s %10s' % ('', '', 'tavro', 'other'))
        row('read/binary+write %d MB vs cp' % mb, 'tavro-copy', 'cp', 'tavro-empty', None)
        row('read/binary+write %d MB vs cat' % mb, 'tavro-copy', 'cat', 'tavro-empty', None)
        row('read/lines %d lines vs python' % nlines, 'tavro-lines', 'python-lines', 'tavro-empty', 'python-empty')
    finally:
        shutil.rmtree(d)


main()
