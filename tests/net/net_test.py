#!/usr/bin/env python3
"""Socket tests that need more than one process.

  net_test.py EXE CASE

CASE is one of:
  python_peer    the interpreter against peer.py: echo, a reset peer, a
                 peer that never reads
  two_processes  one interpreter streams 10 MB to another
  many_clients   an interpreter echo server, 200 Python clients at once
                 and one silent connection

Scripts are the .tav files beside this one with {port} (a free loopback
port) and the case's other fields filled in. Every process runs under a
time-out and is stopped by its process id.
"""
import os, socket, subprocess, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlib import HERE, PY, LIMIT, free_port


def script(tmp, name, **fields):
    with open(os.path.join(HERE, name)) as f:
        text = f.read()
    for k, v in fields.items():
        text = text.replace('{%s}' % k, str(v))
    path = os.path.join(tmp, name)
    with open(path, 'w') as f:
        f.write(text)
    return path


def start(cmd, cwd):
    return subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(p, what):
    try:
        out, err = p.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        fail('%s timed out\n%s%s' % (what, out.decode('latin-1'), err.decode('latin-1')))
    return p.returncode, out.decode('latin-1'), err.decode('latin-1')


def fail(msg):
    print(msg)
    sys.exit(1)


def expect(got, want, what):
    if got != want:
        fail('%s:\n--- expected\n%s\n--- got\n%s' % (what, want, got))


def body(out):
    return out.split('\n', 1)[1] if '\n' in out else ''


def python_peer(exe, tmp):
    port = free_port()
    peer = start([PY, os.path.join(HERE, 'peer.py'), 'server', str(port)], tmp)
    try:
        if peer.stdout.readline().strip() != b'ready':
            fail('peer did not start')
        rc, out, err = finish(start([exe, script(tmp, 'peer_faults.tav', port=port)], tmp), 'client')
        expect(body(out), 'echo "echo me^/"\nafter reset "partial"\nwrite after reset 0 0\n'
               'stalled write stopped true\nalive\n', 'client output')
        expect(rc, 0, 'client status (stderr: %s)' % err)
    finally:
        peer.kill()
        peer.wait()


def two_processes(exe, tmp):
    port = free_port()
    server = start([exe, script(tmp, 'stream_server.tav', port=port)], tmp)
    client = start([exe, script(tmp, 'stream_client.tav', port=port, count=10000)], tmp)
    crc, cout, cerr = finish(client, 'client')
    src, sout, serr = finish(server, 'server')
    expect(body(sout), 'received 10000000\n', 'server output (stderr: %s)' % serr)
    expect(body(cout), 'sent 10000000 server counted 10000000\n', 'client output (stderr: %s)' % cerr)


def many_clients(exe, tmp):
    port = free_port()
    n = 200
    server = start([exe, script(tmp, 'echo_server.tav', port=port, clients=n)], tmp)
    try:
        # The server is up once a probe connects; the probe then leaves
        # without sending, which the server sees as a closed connection.
        for _ in range(200):
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                if server.poll() is not None:
                    break
                subprocess.run(['sleep', '0.05'])
        rc, out, err = finish(start([PY, os.path.join(HERE, 'peer.py'), 'crowd', str(port), str(n)], tmp),
                              'clients')
        expect(out, 'clients %d failures 0\n' % n, 'clients')
        src, sout, serr = finish(server, 'server')
        expect(body(sout), 'served %d\n' % n, 'server output (stderr: %s)' % serr)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    exe, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        globals()[case](exe, tmp)
    print('ok')


main()
