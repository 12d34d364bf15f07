#!/usr/bin/env python3
"""Runs an example program from examples/ on its fixture and compares its
output, banner dropped, with tests/examples/NAME.out.

tests/examples/NAME.args, when present, holds the example's arguments, in
which {tmp} is a fresh directory and {http} the address of a web server
started here on 127.0.0.1 for examples/data/site; the same placeholders in
NAME.out stand for the same values. Without it the example runs on its own
default data.

An example that serves rather than prints (a server) has a driver of its
own, tests/examples/NAME.py, run in its place with the same arguments.

usage: run_example.py INTERPRETER EXAMPLE.tav
"""
import difflib, functools, http.server, os, shlex, subprocess, sys, tempfile, threading

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
name = os.path.splitext(os.path.basename(example))[0]
here = os.path.dirname(os.path.abspath(__file__))
driver = os.path.join(here, name + '.py')
if os.path.exists(driver):
    sys.exit(subprocess.run([sys.executable, driver, exe, example], timeout=120).returncode)
expected = open(os.path.join(here, name + '.out'), 'rb').read()
args_file = os.path.join(here, name + '.args')

with tempfile.TemporaryDirectory() as tmp:
    values = {'tmp': tmp}
    args = []
    if os.path.exists(args_file):
        text = open(args_file).read()
        if '{http}' in text:
            site = os.path.join(os.path.dirname(example), 'data', 'site')
            handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
            handler.log_message = lambda *a: None
            server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            values['http'] = 'http://127.0.0.1:%d' % server.server_address[1]
        for k, v in values.items():
            text = text.replace('{%s}' % k, v)
        args = shlex.split(text)
    p = subprocess.run([exe, example] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=os.path.dirname(example), timeout=60)
    for k, v in values.items():
        expected = expected.replace(b'{%s}' % k.encode(), v.encode())
got = p.stdout.split(b'\n', 1)[1] if b'\n' in p.stdout else b''
if got != expected or p.returncode != 0:
    sys.stdout.writelines(difflib.unified_diff(expected.decode().splitlines(True),
                                               got.decode('latin-1').splitlines(True), 'expected', 'actual'))
    print('\nexit status %d\n%s' % (p.returncode, p.stderr.decode('latin-1')[-2000:]))
    sys.exit(1)
