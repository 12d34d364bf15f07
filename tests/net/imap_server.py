"""A small IMAP server for the IMAP client test (Python standard library).

  imap_server.py PORT

User "joe" with password 'se"c\\ret' (quoted on the wire) has INBOX with
two messages and "Other box" with one; other mailboxes fail to SELECT.
"""
import re, socketserver, sys

BOXES = {'INBOX': [b'Subject: one\r\n\r\nfirst\r\n', b'Subject: two\r\n\r\n)second {5}\r\n'],
         'Other box': [b'Subject: other\r\n\r\nx']}
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def unquote(s):
    return re.sub(r'\\(.)', r'\1', s)


class Imap(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b'* OK ready\r\n')
        box = None
        for raw in self.rfile:
            line = raw.decode('latin-1').rstrip('\r\n')
            tag, _, rest = line.partition(' ')
            cmd, _, args = rest.partition(' ')
            cmd = cmd.upper()
            out = b''
            if cmd == 'LOGIN':
                user, pw = [unquote(m) for m in QUOTED.findall(args)]
                ok = user == 'joe' and pw == 'se"c\\ret'
                out = b'%s %s\r\n' % (tag.encode(), b'OK logged in' if ok else b'NO bad login')
            elif cmd == 'SELECT':
                name = unquote(QUOTED.findall(args)[0])
                box = BOXES.get(name)
                out = b'* %d EXISTS\r\n%s %s\r\n' % (len(box or []), tag.encode(),
                                                     b'OK selected' if box is not None else b'NO no box')
            elif cmd == 'FETCH':
                for i, m in enumerate(box or [], 1):
                    out += b'* %d FETCH (BODY[] {%d}\r\n%s)\r\n' % (i, len(m), m)
                out += b'%s OK done\r\n' % tag.encode()
            elif cmd == 'LOGOUT':
                self.wfile.write(b'* BYE\r\n%s OK\r\n' % tag.encode())
                return
            else:
                out = b'%s BAD\r\n' % tag.encode()
            self.wfile.write(out)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Imap).serve_forever()
