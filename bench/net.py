#!/usr/bin/env python3
"""Loopback TCP throughput: one TAVRO interpreter streaming to another,
against two Python 3 processes doing the same with sendall/recv of 64 KB.

Usage: bench/net.py build/tavro-view [megabytes]   (default 1024)

Each pair runs three times, interleaved; the table shows the median wall
time of the whole transfer (both processes started, receiver done) and
the rate. The receivers count the bytes and print the total, which must
match what was sent.
"""
import os, shutil, socket, statistics, subprocess, sys, tempfile, time

TAV_RECV = '''srv: open/binary tcp://:%(port)d
srv/timeout: 30
conn: first srv
close srv
buf: make binary! 70000
total: 0
while [0 < n: read-io conn buf 65536] [total: total + n clear buf]
print total
'''
TAV_SEND = '''cli: none
loop 200 [if cli: attempt [open/binary tcp://127.0.0.1:%(port)d] [break] wait 0.02]
block: head insert/dup copy #{} #{5A} 65536
loop %(chunks)d [write-io cli block 65536]
close cli
'''
PY_RECV = '''import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', %(port)d)); s.listen(1)
c, _ = s.accept()
total = 0
while True:
    d = c.recv(65536)
    if not d:
        break
    total += len(d)
print(total)
'''
PY_SEND = '''import socket, time
for _ in range(200):
    try:
        c = socket.create_connection(('127.0.0.1', %(port)d)); break
    except OSError:
        time.sleep(0.02)
block = b'Z' * 65536
for _ in range(%(chunks)d):
    c.sendall(block)
c.close()
'''


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def run_pair(recv_cmd, send_cmd, d, fields):
    fields = dict(fields, port=free_port())
    for name, text in (('recv', recv_cmd[1]), ('send', send_cmd[1])):
        with open(os.path.join(d, name + recv_cmd[2]), 'w') as f:
            f.write(text % fields)
    t0 = time.perf_counter()
    r = subprocess.Popen([recv_cmd[0], 'recv' + recv_cmd[2]], cwd=d, stdout=subprocess.PIPE)
    s = subprocess.Popen([send_cmd[0], 'send' + recv_cmd[2]], cwd=d, stdout=subprocess.DEVNULL)
    out, _ = r.communicate(timeout=600)
    s.wait(timeout=600)
    wall = time.perf_counter() - t0
    got = int(out.decode().strip().splitlines()[-1])
    if got != fields['chunks'] * 65536:
        sys.exit('received %d bytes, sent %d' % (got, fields['chunks'] * 65536))
    return wall


def main():
    tavro = os.path.abspath(sys.argv[1])
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    py = sys.executable
    fields = {'chunks': mb * 16}
    d = tempfile.mkdtemp(prefix='tv-bench-net-')
    try:
        times = {'tavro': [], 'python': []}
        for _ in range(3):
            times['tavro'].append(run_pair((tavro, TAV_RECV, '.tav'), (tavro, TAV_SEND, '.tav'), d, fields))
            times['python'].append(run_pair((py, PY_RECV, '.py'), (py, PY_SEND, '.py'), d, fields))
        t, p = statistics.median(times['tavro']), statistics.median(times['python'])
        print('%d MB over loopback TCP' % mb)
        print('  tavro  -> tavro   %7.3f s  %7.1f MB/s' % (t, mb / t))
        print('  python -> python  %7.3f s  %7.1f MB/s' % (p, mb / p))
        print('  tavro rate / python rate  %.2f' % (p / t))
    finally:
        shutil.rmtree(d)


main()
