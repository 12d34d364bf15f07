#!/usr/bin/env python3
"""Starts the echo server example on a port the system picks, talks to it
with two clients at once, and stops it by its process id.

usage: echo-server.py INTERPRETER EXAMPLE.tav
"""
import os, socket, subprocess, sys

exe, example = sys.argv[1], sys.argv[2]
p = subprocess.Popen([exe, '-q', example], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     cwd=os.path.dirname(example))
try:
    first = p.stdout.readline().decode()  # "Listening on port N"
    if not first.startswith('Listening on port '):
        sys.exit('no port announced: %r %s' % (first, p.stderr.read(2000) if p.poll() is not None else ''))
    port = int(first.split()[-1])
    a = socket.create_connection(('127.0.0.1', port), timeout=10)
    b = socket.create_connection(('127.0.0.1', port), timeout=10)
    for conn, text in ((a, b'hello\n'), (b, b'second client\n'), (a, b'again\n')):
        conn.settimeout(10)
        conn.sendall(text)
        got = b''
        while not got.endswith(b'\n'):
            chunk = conn.recv(100)
            if not chunk:
                break
            got += chunk
        if got != text.upper():
            sys.exit('sent %r, got back %r' % (text, got))
    a.close()
    b.close()
    lines = [p.stdout.readline().decode().strip() for _ in range(4)]
    want = ['client 1 connected', 'client 2 connected', 'client left, 1 still connected',
            'client left, 0 still connected']
    if lines != want:
        sys.exit('server printed %r' % lines)
    print('echoed three lines for two clients')
finally:
    p.kill()
    p.wait()
