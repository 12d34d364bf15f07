#!/usr/bin/env python3
"""Runs a soak script for a while and samples its resident memory once a
second; fails when memory keeps growing after the warm-up (the collector
must reclaim what each round drops).

usage: soak.py INTERPRETER SCRIPT [SECONDS]   (SECONDS defaults to 300)
The script gets a scratch directory as its argument.
The verdict: the peak of the last third of the run may exceed the peak of
the middle third by at most 10%.
"""
import os, subprocess, sys, tempfile, time

def rss_kib(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0

def main():
    exe, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    with tempfile.TemporaryDirectory() as work:
        p = subprocess.Popen([exe, '-q', script, work + '/'], cwd=work, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        samples = []
        try:
            for _ in range(seconds):
                time.sleep(1)
                if p.poll() is not None:
                    sys.exit('soak script ended early (status %d): %s'
                             % (p.returncode, p.stderr.read().decode()[-2000:]))
                samples.append(rss_kib(p.pid))
        finally:
            p.kill()
            p.wait()
    third = max(1, len(samples) // 3)
    middle, last = max(samples[third:2 * third]), max(samples[2 * third:])
    print('rss KiB: first %d, middle peak %d, last peak %d over %d s'
          % (samples[0], middle, last, len(samples)))
    if last > middle * 1.10:
        sys.exit('memory keeps growing: %d KiB -> %d KiB' % (middle, last))

main()
