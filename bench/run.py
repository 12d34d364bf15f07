#!/usr/bin/env python3
"""Times each benchmark program in TAVRO, Python 3 and Lua 5.4.

Each language runs three times, interleaved. The table shows the median
processor time (user + system: the machines are shared, so wall time says
more about the neighbours than about the program), the ratios TAVRO/Python
and TAVRO/Lua, and the peak resident memory of TAVRO and Python. The
outputs of the three languages must agree (TAVRO's banner line is dropped),
otherwise the row is marked MISMATCH.
"""
import math, os, statistics, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGS = os.path.join(HERE, 'programs')


def run(cmd, drop_banner):
    """Returns (cpu seconds, output, exit status, stderr, peak MiB)."""
    # Processor time comes from wait4 to the microsecond (the time command's
    # own figures move in 10 ms steps, which swallow the short programs); the
    # time command still reports the peak memory, which a child forked from
    # this Python process would otherwise inherit in its figures.
    fd, stats = tempfile.mkstemp()
    os.close(fd)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(['/usr/bin/time', '-o', stats, '-f', '%M'] + cmd,
                             stdout=out, stderr=err, cwd=PROGS)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    with open(stats) as f:
        fields = f.read().split()[-1:]
    os.unlink(stats)
    cpu = usage.ru_utime + usage.ru_stime
    try:
        peak = float(fields[0]) / 1024.0
    except (ValueError, IndexError):
        peak = float('nan')
    text = stdout.decode('latin-1')
    if drop_banner:
        text = text.split('\n', 1)[1] if '\n' in text else ''
    return cpu, text.strip(), p.returncode, stderr.decode('latin-1'), peak


def main():
    tavro = os.path.abspath(sys.argv[1])
    filt = sys.argv[2] if len(sys.argv) > 2 else ''
    names = sorted(f[:-4] for f in os.listdir(PROGS) if f.endswith('.tav') and filt in f)
    langs = [('tavro', lambda n: [tavro, n + '.tav'], True),
             ('python', lambda n: [sys.executable, n + '.py'], False),
             ('lua', lambda n: ['lua5.4', n + '.lua'], False)]
    print('%-12s %8s %8s %8s %7s %7s %9s %9s' % ('benchmark', 'tavro s', 'py s', 'lua s',
                                              't/py', 't/lua', 'tavro MB', 'py MB'))
    ratios = []
    for n in names:
        times = {l: [] for l, _, _ in langs}
        peaks = {l: [] for l, _, _ in langs}
        outs, failed = {}, ''
        for _ in range(3):
            for lang, cmd, banner in langs:
                cpu, out, rc, err, peak = run(cmd(n), banner)
                if rc != 0:
                    failed = '%s exit %d: %s' % (lang, rc, err.strip()[:100])
                times[lang].append(cpu)
                peaks[lang].append(peak)
                outs[lang] = out
        med = {l: statistics.median(v) for l, v in times.items()}
        mem = {l: max(v) for l, v in peaks.items()}
        rp = med['tavro'] / med['python'] if med['python'] else float('nan')
        rl = med['tavro'] / med['lua'] if med['lua'] else float('nan')
        agree = len(set(outs.values())) == 1
        if agree and not failed and rp == rp:
            ratios.append(max(rp, 1e-3))
        note = '' if agree else '  MISMATCH ' + repr({k: v[:40] for k, v in outs.items()})
        if failed:
            note += '  FAILED ' + failed
        print('%-12s %8.3f %8.3f %8.3f %7.2f %7.2f %9.1f %9.1f%s' % (
            n, med['tavro'], med['python'], med['lua'], rp, rl, mem['tavro'], mem['python'], note))
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print('geometric mean tavro/python: %.2f' % geo)


main()
