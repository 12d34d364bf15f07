#!/usr/bin/env python3
"""Runs the greeter example on an Xvfb of its own: types a name into the
field, presses Greet, presses Enter in the field, then Quit, and checks what
the example printed. Xvfb is stopped by its process id; every step has a
time-out.

usage: greeter.py INTERPRETER EXAMPLE.tav
"""
import os, select, subprocess, sys, time

exe, example = sys.argv[1], sys.argv[2]
LIMIT = 30


def run(*args, env):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=LIMIT)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from xserver import start_xvfb, stop_xvfb

try:
    xvfb, env = start_xvfb('800x600x24', LIMIT)
except RuntimeError as e:
    sys.exit(str(e))
app = None
try:
    app = subprocess.Popen([exe, '-q', example], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=os.path.dirname(example))
    found = run('xdotool', 'search', '--sync', '--name', 'Greeter$', env=env).stdout.split()
    if not found:
        sys.exit('no window titled Greeter')
    win = found[0]

    def click(x, y):  # window coordinates, from the layout's offsets and sizes
        run('xdotool', 'mousemove', '--window', win, '300', '300', env=env)
        run('xdotool', 'mousemove', '--window', win, str(x), str(y), 'click', '1', env=env)
        time.sleep(0.3)

    click(170, 61)                                   # the field
    run('xdotool', 'type', '--delay', '30', 'Ada', env=env)
    time.sleep(0.3)
    click(70, 119)                                   # Greet
    run('xdotool', 'key', 'Return', env=env)         # Enter in the field
    time.sleep(0.3)
    click(178, 119)                                  # Quit
    out, err = app.communicate(timeout=LIMIT)
    want = 'Hello, Ada!\nHello, Ada!\nBye.\n'
    if out.decode() != want or app.returncode != 0:
        sys.exit('printed %r (status %d), expected %r\n%s' % (out.decode(), app.returncode, want, err.decode()[-2000:]))
    print('greeted twice and closed')
finally:
    if app and app.poll() is None:
        app.kill()
        app.wait()
    stop_xvfb(xvfb)
