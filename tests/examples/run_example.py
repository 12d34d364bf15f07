#!/usr/bin/env python3
"""Runs an example program from examples/ on its fixture (the example's own
default data file) and compares its output, banner dropped, with
tests/examples/NAME.out.

usage: run_example.py INTERPRETER EXAMPLE.tav
"""
import difflib, os, subprocess, sys

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
name = os.path.splitext(os.path.basename(example))[0]
expected = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name + '.out'), 'rb').read()
p = subprocess.run([exe, example], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   cwd=os.path.dirname(example), timeout=60)
got = p.stdout.split(b'\n', 1)[1] if b'\n' in p.stdout else b''
if got != expected or p.returncode != 0:
    sys.stdout.writelines(difflib.unified_diff(expected.decode().splitlines(True),
                                               got.decode('latin-1').splitlines(True), 'expected', 'actual'))
    print('\nexit status %d\n%s' % (p.returncode, p.stderr.decode('latin-1')[-2000:]))
    sys.exit(1)
