#!/usr/bin/env python3
"""Runs full_disk.tav with the full-disk shim preloaded and compares its
output; a write that claims success or a file that changed fails the test.

usage: full_disk.py INTERPRETER SHIM
"""
import os, subprocess, sys, tempfile

EXPECTED = """write true old
binary true old
save true old
append true old
lines true old
port true
left behind [%blk.txt %keep.txt %port.txt]
"""

def main():
    exe, shim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'full_disk.tav')
    env = dict(os.environ, LD_PRELOAD=shim, TV_DISK_ROOM='50000')
    # The sanitizer build wants its runtime first; the shim only wraps write.
    env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'), 'verify_asan_link_order=0']))
    with tempfile.TemporaryDirectory() as work:
        r = subprocess.run([exe, '-q', script, work + '/'], cwd=work, env=env, capture_output=True,
                           text=True, timeout=60)
    if r.stdout != EXPECTED:
        sys.exit('output differs:\n%s\nexpected:\n%s\nstderr: %s' % (r.stdout, EXPECTED, r.stderr[-2000:]))
    print(r.stdout, end='')

main()
