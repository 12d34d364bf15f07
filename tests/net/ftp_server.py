"""An FTP server for the FTP client test, on pyftpdlib.

  ftp_server.py PORT ROOT [MASQUERADE]

Users "j@e" (password "secret", read and write) and anonymous (read
only) see ROOT. With MASQUERADE, passive replies name that address
instead of the server's own.
"""
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.disable(logging.CRITICAL)
port, root = int(sys.argv[1]), sys.argv[2]
auth = DummyAuthorizer()
auth.add_user('j@e', 'secret', root, perm='elradfmwMT')
auth.add_anonymous(root)
handler = FTPHandler
handler.authorizer = auth
if len(sys.argv) > 3:
    handler.masquerade_address = sys.argv[3]
FTPServer(('127.0.0.1', port), handler).serve_forever()
