#!/usr/bin/env python3
"""The to-do list on an Xvfb of its own, saving to a file in a fresh
directory: three tasks typed (Enter and the Add button), two picked and
marked done, the file checked after each change; then started again on the
same file, where the list shows the task left.

usage: todo.py INTERPRETER EXAMPLE.tav
"""
import os, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Session, fail

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FIELD, ADD, DONE = (140, 32), (280, 32), (40, 272)


def row(n):  # the list's nth line (from 1): 300x200 at 20x52, lines of 16
    return 120, 52 + 2 + 16 * (n - 1) + 8


with tempfile.TemporaryDirectory() as tmp, Session() as s:
    path = os.path.join(tmp, 'sub', 'tasks.txt')
    app = s.start([exe, '-q', example, path], cwd=tmp)
    wid = s.window('TAVRO - To-do: tasks.txt')

    def saved(n, lines):
        app.expect('saved %d tasks' % n)
        got = open(path).read().splitlines()
        if got != lines:
            fail('the file holds %r, want %r' % (got, lines))

    s.click(wid, *FIELD)
    s.type('buy milk')
    s.key('Return')
    saved(1, ['buy milk'])
    s.type('call Bob')
    s.key('Return')
    saved(2, ['buy milk', 'call Bob'])
    s.type('water plants')
    s.click(wid, *ADD)
    saved(3, ['buy milk', 'call Bob', 'water plants'])
    s.click(wid, *row(1))
    s.click(wid, *row(3))
    s.click(wid, *DONE)
    saved(1, ['call Bob'])
    s.close(wid)
    status, err = app.finish()
    if status or err:
        fail('closing: status %d, %s' % (status, err))

    # Read back: the task left is the list's first line (dark text on it).
    app = s.start([exe, '-q', example, path], cwd=tmp)
    wid = s.window('TAVRO - To-do: tasks.txt')
    ox, oy = s.origin(wid)
    line = [(ox + x, oy + row(1)[1] + dy) for x in range(24, 80) for dy in range(-5, 5)]
    empty = [(ox + x, oy + row(2)[1] + dy) for x in range(24, 80) for dy in range(-5, 5)]
    deadline = time.time() + 10
    while True:
        ink = sum(1 for c in s.pixels(line + empty)[:len(line)] if max(c) < 100)
        blank = [c for c in s.pixels(empty) if c != (240, 240, 240)]
        if ink > 10 and not blank:
            break
        if time.time() > deadline:
            fail('the saved task is not shown: %d dark pixels on line 1, %d marks on line 2' % (ink, len(blank)))
        time.sleep(0.2)
    s.close(wid)
    status, err = app.finish()
    if status or err:
        fail('closing again: status %d, %s' % (status, err))
print('todo: tasks added, done, saved and read back')
