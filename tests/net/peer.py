"""The Python side of the socket tests: a peer server and a crowd of clients.

  peer.py server PORT   echo server; a line "reset" gets a partial reply
                        and a reset, a line "stall" is never read further
  peer.py crowd PORT N  N clients at once, each sends a line and checks
                        the echo; one silent client stays connected
"""
import socket, struct, sys, threading


def handle(conn):
    f = conn.makefile('rb')
    line = f.readline()
    if line == b'reset\n':
        conn.sendall(b'partial')
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        conn.close()
    elif line == b'stall\n':
        threading.Event().wait(30)
    else:
        conn.sendall(line)
        conn.close()


def server(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', port))
    s.listen(64)
    print('ready', flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handle, args=(c,), daemon=True).start()


def crowd(port, n):
    silent = socket.create_connection(('127.0.0.1', port), timeout=20)
    start = threading.Barrier(n)
    failures = []

    def client(i):
        try:
            start.wait()
            with socket.create_connection(('127.0.0.1', port), timeout=20) as c:
                line = b'client %d\n' % i
                c.sendall(line)
                got = b''
                while not got.endswith(b'\n'):
                    d = c.recv(100)
                    if not d:
                        break
                    got += d
                if got != line:
                    failures.append('%d: %r' % (i, got))
        except OSError as e:
            failures.append('%d: %s' % (i, e))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    silent.close()
    print('clients %d failures %d' % (n, len(failures)))
    for f in failures[:10]:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    if sys.argv[1] == 'server':
        server(int(sys.argv[2]))
    else:
        crowd(int(sys.argv[2]), int(sys.argv[3]))
