#!/usr/bin/env python3
"""Times each benchmark program in TAVRO, Python 3 and Lua 5.4.

Each language runs three times, interleaved; the table shows median wall
times, the ratios TAVRO/Python and TAVRO/Lua, and peak resident memory.
The outputs of the three languages must agree (TAVRO's banner line is
dropped), otherwise the row is marked MISMATCH.
"""
import math, os, resource, statistics, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGS = os.path.join(HERE, 'programs')

def run(cmd, drop_banner):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=PROGS)
    out, err = p.communicate()
    elapsed = time.perf_counter() - start
    text = out.decode('latin-1')
    if drop_banner:
        text = text.split('\n', 1)[1] if '\n' in text else ''
    return elapsed, text.strip(), p.returncode, err.decode('latin-1')

def peak_rss(cmd):
    """Peak resident set size in MiB of one run (wait4 on the child)."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=PROGS)
    _, _, usage = os.wait4(p.pid, 0)
    return usage.ru_maxrss / 1024.0

def main():
    tavro = os.path.abspath(sys.argv[1])
    filt = sys.argv[2] if len(sys.argv) > 2 else ''
    names = sorted(f[:-4] for f in os.listdir(PROGS) if f.endswith('.tav') and filt in f)
    langs = [('tavro', lambda n: [tavro, n + '.tav'], True),
             ('python', lambda n: ['python3', n + '.py'], False),
             ('lua', lambda n: ['lua5.4', n + '.lua'], False)]
    print('%-16s %9s %9s %9s %8s %8s %9s %9s' % ('benchmark', 'tavro s', 'python s', 'lua s',
                                                't/py', 't/lua', 'tavro MB', 'py MB'))
    ratios = []
    for n in names:
        times = {l: [] for l, _, _ in langs}
        outs = {}
        failed = ''
        for _ in range(3):
            for lang, cmd, banner in langs:
                if not os.path.exists(os.path.join(PROGS, cmd(n)[-1])):
                    continue
                t, out, rc, err = run(cmd(n), banner)
                if rc != 0:
                    failed = '%s exit %d: %s' % (lang, rc, err.strip()[:100])
                times[lang].append(t)
                outs[lang] = out
        med = {l: statistics.median(v) if v else float('nan') for l, v in times.items()}
        agree = len(set(outs.values())) == 1
        rp = med['tavro'] / med['python']
        rl = med['tavro'] / med['lua']
        if agree and not failed:
            ratios.append(rp)
        mem_t = peak_rss(langs[0][1](n))
        mem_p = peak_rss(langs[1][1](n))
        note = '' if agree else '  MISMATCH ' + repr({k: v[:40] for k, v in outs.items()})
        if failed:
            note += '  FAILED ' + failed
        print('%-16s %9.3f %9.3f %9.3f %8.2f %8.2f %9.1f %9.1f%s' % (n, med['tavro'], med['python'], med['lua'],
                                                                 rp, rl, mem_t, mem_p, note))
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print('geometric mean tavro/python: %.2f' % geo)

main()
