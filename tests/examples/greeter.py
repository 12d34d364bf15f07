#!/usr/bin/env python3
"""Runs the greeter example on an Xvfb of its own: types a name into the
field, presses Greet, presses Enter in the field, then Quit, and checks what
the example printed. Each step waits for the line it should print rather
than for a fixed time; every wait has a time-out.

usage: greeter.py INTERPRETER EXAMPLE.tav
"""
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Session, fail

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

with Session() as s:
    app = s.start([exe, '-q', example], cwd=os.path.dirname(example))
    wid = s.window('.*Greeter')
    s.focus(wid)
    # Window coordinates, from the layout's offsets and sizes.
    s.click(wid, 170, 61)                            # the field
    s.type('Ada')
    s.click(wid, 70, 119)                            # Greet
    app.expect('Hello, Ada!')
    s.key('Return')                                  # Enter in the field
    app.expect('Hello, Ada!')
    s.click(wid, 178, 119)                           # Quit
    status, err = app.finish()
    want = ['Hello, Ada!', 'Hello, Ada!', 'Bye.']
    if app.lines != want or status != 0:
        fail('printed %r (status %d), expected %r\n%s' % (app.lines, status, want, err[-2000:]))
print('greeted twice and closed')
