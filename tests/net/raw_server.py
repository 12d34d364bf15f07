"""A misbehaving server for the protocol clients' failure tests.

  raw_server.py PORT MODE

Every connection gets, by MODE:
  garbage   bytes that are no protocol reply, then the connection closes
  nocode    a reply line without a number
  longline  a 1 MB line starting "220+OK", then the connection closes
  drop      half a line, then the connection closes
  silent    nothing: the connection stays open and unanswered
"""
import socket, sys, threading, time

REPLIES = {
    'garbage': b'\x00\xff garbage garbage\r\n',
    'nocode': b'hello there\r\n',
    'longline': b'220+OK ' + b'x' * (1 << 20) + b'\r\n',
    'drop': b'22',
}


def handle(conn, mode):
    with conn:
        if mode == 'silent':
            time.sleep(60)
            return
        conn.sendall(REPLIES[mode])


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', port))
    s.listen(16)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handle, args=(c, mode), daemon=True).start()


main()
