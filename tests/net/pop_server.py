"""A small POP3 server for the POP client test (Python standard library).

  pop_server.py PORT COUNT

The mailbox of user "joe" (password "secret") holds COUNT messages:
message 1 has dot-stuffed lines and CR LF line ends, every other one is
"Subject: n". RETR of message 2 fails. Every command received is logged
to standard error, so the test can check nothing was deleted.
"""
import socketserver, sys

COUNT = 0
FIRST = ['Subject: first', '', '.', '.dot', 'last']


def message(n):
    return FIRST if n == 1 else ['Subject: %d' % n]


class Pop(socketserver.StreamRequestHandler):
    def send(self, line):
        self.wfile.write(line.encode() + b'\r\n')

    def handle(self):
        self.send('+OK ready')
        user = None
        authed = False
        for raw in self.rfile:
            cmd = raw.decode('latin-1').rstrip('\r\n')
            verb, _, arg = cmd.partition(' ')
            verb = verb.upper()
            if verb == 'USER':
                user = arg
                self.send('+OK')
            elif verb == 'PASS':
                authed = user == 'joe' and arg == 'secret'
                self.send('+OK' if authed else '-ERR bad login')
            elif not authed:
                self.send('-ERR log in first')
            elif verb == 'STAT':
                self.send('+OK %d %d' % (COUNT, COUNT * 20))
            elif verb == 'RETR':
                n = int(arg)
                if n == 2 or not 1 <= n <= COUNT:
                    self.send('-ERR no such message')
                    continue
                lines = ['+OK message follows'] + ['.' + l if l.startswith('.') else l for l in message(n)]
                self.send('\r\n'.join(lines + ['.']))
            elif verb == 'QUIT':
                self.send('+OK bye')
                return
            else:
                sys.stderr.write('unexpected %s\n' % cmd)
                sys.stderr.flush()
                self.send('-ERR unknown')


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global COUNT
    port, COUNT = int(sys.argv[1]), int(sys.argv[2])
    Server(('127.0.0.1', port), Pop).serve_forever()


main()
