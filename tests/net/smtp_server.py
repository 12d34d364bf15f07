"""An SMTP sink for the mail port test, on aiosmtpd.

  smtp_server.py HOST PORT LOG [CERT KEY]

Each message received appends one JSON line to LOG: sender, recipients,
data, whether the session logged in and whether it ran over TLS. The
login "joe"/"secret" is accepted. With CERT and KEY the server offers
STARTTLS. A recipient "refuse@here" is refused.
"""
import json, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, log):
        self.log = log

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address == 'refuse@here':
            return '550 no such user'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        with open(self.log, 'a') as f:
            f.write(json.dumps({'from': envelope.mail_from, 'to': envelope.rcpt_tos,
                                'data': envelope.original_content.decode('latin-1'),
                                'login': bool(session.authenticated),
                                'tls': session.ssl is not None}) + '\n')
        return '250 stored'


def check(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == b'joe' and auth_data.password == b'secret'
    return AuthResult(success=ok, handled=False)


def main():
    host, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    kw = dict(authenticator=check, auth_require_tls=False)
    if len(sys.argv) > 5:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(sys.argv[4], sys.argv[5])
        kw.update(tls_context=ctx, require_starttls=True)
    c = Controller(Sink(log), hostname=host, port=port, **kw)
    c.start()
    while True:
        time.sleep(3600)


main()
