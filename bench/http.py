#!/usr/bin/env python3
"""Large HTTP download over loopback: `read/binary` of a url against
`curl -s -o /dev/null` fetching the same file from the same server.

Usage: bench/http.py build/tavro-view [megabytes]   (default 200)

The server answers every GET with the file through sendfile, so the
clients' own costs dominate. Each client runs five times, interleaved;
the table shows the median wall time and the ratio. The interpreter
checks the length it received.
"""
import os, socket, statistics, subprocess, sys, tempfile, threading, time


def serve(sock, path, size):
    while True:
        c, _ = sock.accept()
        def one(c=c):
            with c:
                req = b''
                while b'\r\n\r\n' not in req:
                    d = c.recv(4096)
                    if not d:
                        return
                    req += d
                c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % size)
                with open(path, 'rb') as f:
                    c.sendfile(f)
        threading.Thread(target=one, daemon=True).start()


def timed(cmd, env=None):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, env=env)
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit('%s failed: %s' % (cmd[0], r.stderr.decode('latin-1')))
    return dt, r.stdout.decode().strip()


def main():
    exe = os.path.abspath(sys.argv[1])
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    size = mb << 20
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'big.bin')
        with open(path, 'wb') as f:
            chunk = os.urandom(1 << 20)
            for _ in range(mb):
                f.write(chunk)
        sock = socket.socket()
        sock.bind(('127.0.0.1', 0))
        sock.listen(16)
        port = sock.getsockname()[1]
        threading.Thread(target=serve, args=(sock, path, size), daemon=True).start()
        url = 'http://127.0.0.1:%d/big.bin' % port
        tav = [exe, '-q', '--do', 'print length? read/binary %s' % url]
        curl = ['curl', '-s', '-o', '/dev/null', url]
        env = dict(os.environ, http_proxy='', HTTP_PROXY='')
        times = {'tavro-view': [], 'curl': []}
        for _ in range(5):
            dt, out = timed(tav, env)
            if out != str(size):
                sys.exit('tavro-view read %s bytes, expected %d' % (out, size))
            times['tavro-view'].append(dt)
            times['curl'].append(timed(curl, env)[0])
        t, c = statistics.median(times['tavro-view']), statistics.median(times['curl'])
        print('%-12s %8s %10s' % ('client', 'median s', 'MB/s'))
        for name, v in (('curl', c), ('tavro-view', t)):
            print('%-12s %8.3f %10.0f' % (name, v, mb / v))
        print('ratio tavro-view / curl: %.2f' % (t / c))


main()
