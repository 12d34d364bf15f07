#!/usr/bin/env python3
"""The chat: a server on 127.0.0.1 (its own port) and two client windows on
an Xvfb of their own. A line typed in one window (Enter) and one sent with
the Send button reach both windows, in order; the server sees a client
leave when its window closes. The server is stopped by its process id.

usage: chat.py INTERPRETER EXAMPLE.tav
"""
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Session, fail

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FIELD, SEND = (180, 240), (380, 240)  # the field and button below the 400x200 log

with Session() as s:
    server = s.start([exe, '-q', example, 'serve', '0'])
    port = server.expect('listening on port ').split()[-1]
    ann = s.start([exe, '-q', example, 'connect', '127.0.0.1', port, 'Ann'])
    server.expect('Ann joined')
    a = s.window('TAVRO - Chat: Ann')
    bob = s.start([exe, '-q', example, 'connect', '127.0.0.1', port, 'Bob'])
    server.expect('Bob joined')
    b = s.window('TAVRO - Chat: Bob')
    s.xdo('windowmove', b, 500, 300)
    ann.expect('Bob joined')
    # No window manager here: the driver gives the window the keyboard.
    s.focus(a)
    s.click(a, *FIELD)
    s.type('hello there')
    s.key('Return')
    for who in (server, ann, bob):
        who.expect('Ann: hello there')
    s.focus(b)
    s.click(b, *FIELD)
    s.type('hi Ann')
    s.click(b, *SEND)
    for who in (server, ann, bob):
        who.expect('Bob: hi Ann')
    heard = [l for l in ann.lines if ': ' in l]
    if heard != ['Ann: hello there', 'Bob: hi Ann']:
        fail('Ann heard %r' % heard)
    s.close(a)
    status, err = ann.finish()
    if status or err:
        fail('Ann closing: status %d, %s' % (status, err))
    server.expect('client left, 1 now')
    s.close(b)
    status, err = bob.finish()
    if status or err:
        fail('Bob closing: status %d, %s' % (status, err))
    server.expect('client left, 0 now')
    server.kill()
print('chat: two windows talk through the server')
