#!/usr/bin/env python3
"""The calculator on an Xvfb of its own: sums clicked on its buttons, one
ended by the Enter key, a division by zero and C; then closed like a window
manager closes it.

usage: calculator.py INTERPRETER EXAMPLE.tav
"""
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Session, fail

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
# Button centres from the layout: 44x34 buttons, 8 apart, from 20x62.
grid = ['789/', '456*', '123-', '0.=+']
where = {k: (20 + 22 + 52 * col, 62 + 17 + 42 * row) for row, keys in enumerate(grid) for col, k in enumerate(keys)}
where['C'] = (120, 245)

with Session() as s:
    app = s.start([exe, '-q', example], cwd=os.path.dirname(example))
    wid = s.window('TAVRO - Calculator')
    for keys, want in (('12+3=', '12 + 3 = 15'), ('7/0=', '7 / 0 = Error'), ('C2.5*4-1=', '10 - 1 = 9'),
                       ('1/4=', '1 / 4 = 0.25')):
        for k in keys:
            s.click(wid, *where[k], pause=0.15)
        got = app.expect(want.split(' = ')[0])
        if got != want:
            fail('%s gave %r, want %r' % (keys, got, want))
    for k in '6*7':
        s.click(wid, *where[k], pause=0.15)
    s.key('Return')
    got = app.expect('6 * 7')
    if got != '6 * 7 = 42':
        fail('Enter gave %r' % got)
    s.close(wid)
    status, err = app.finish()
    if status or err:
        fail('closing: status %d, %s' % (status, err))
print('calculator: sums, an error, C and Enter')
