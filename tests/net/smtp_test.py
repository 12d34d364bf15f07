#!/usr/bin/env python3
"""The mail port (open of an esmtp description, insert, close) against an
aiosmtpd sink on 127.0.0.1, with and without STARTTLS.

  smtp_test.py EXE
"""
import json, os, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlib import *

SHOW = r'''
show: func [blk /local r] [
    either error? set/any 'r try blk [r: disarm r print [r/id form r/arg1]] [print "ok"]
]
'''

PLAIN = SHOW + r'''
mail: open [scheme: 'esmtp host: "127.0.0.1" port-id: {P}]
show [insert mail [me@here.net [you@there.net "two@there.net"] {Subject: one^/^/.^/..two^/line^M^/last}]]
show [insert mail [me@here.net you@there.net {second}]]
print mail/__sock >= 0
close mail
print mail/__sock
show [insert mail [me@here.net [refuse@here] "refused"]]
print mail/__sock
show [insert mail [me@here.net you@there.net]]
show [insert mail "not a block"]
auth: open [scheme: 'esmtp host: "127.0.0.1" port-id: {P} user: "joe" pass: "secret"]
show [insert auth [me@here.net you@there.net "with login"]]
close auth
bad: open [scheme: 'esmtp host: "127.0.0.1" port-id: {P} user: "joe" pass: "wrong"]
show [insert bad [me@here.net you@there.net "never"]]
show [insert open [scheme: 'esmtp host: "127.0.0.1" port-id: {DEAD}] [a@b c@d "x"]]
show [insert open [scheme: 'esmtp host: "127.0.0.1" port-id: {GARBAGE}] [a@b c@d "x"]]
show [insert open [scheme: 'esmtp host: "127.0.0.1" port-id: {LONG}] [a@b c@d "x"]]
show [insert open [scheme: 'esmtp host: "127.0.0.1" port-id: {DROP}] [a@b c@d "x"]]
show [insert mail [me@here.net "you@there.net>^M^/RSET" "smuggled"]]
set-net [me@here.net "127.0.0.1"]
system/schemes/esmtp/port-id: {P}
show [send you@there.net "Greetings^/.body"]
'''

PLAIN_OUT = '''ok
ok
true
-1
cannot-open 127.0.0.1
-1
invalid-arg smtp message
invalid-arg smtp message
ok
cannot-open localhost
cannot-open 127.0.0.1
cannot-open 127.0.0.1
cannot-open 127.0.0.1
cannot-open 127.0.0.1
invalid-arg smtp message
ok
'''

TLS = SHOW + r'''
mail: open [scheme: 'esmtp host: "localhost" port-id: {P} user: "joe" pass: "secret"]
show [insert mail [me@here.net you@there.net "over tls"]]
close mail
show [insert open [scheme: 'esmtp host: "localhost" port-id: {ROGUE} user: "joe" pass: "secret"] [a@b c@d "x"]]
'''

REMOTE = SHOW + r'''
show [insert open [scheme: 'esmtp host: "{IP}" port-id: {P} user: "joe" pass: "secret"] [a@b c@d "x"]]
system/schemes/esmtp/plain-auth: true
show [insert open [scheme: 'esmtp host: "{IP}" port-id: {P} user: "joe" pass: "secret"] [a@b c@d "allowed"]]
'''


def received(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(l) for l in f]


def non_loopback_ip():
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(('192.0.2.1', 9))
            ip = s.getsockname()[0]
            return None if ip.startswith('127.') else ip
    except OSError:
        return None


def main():
    exe = os.path.abspath(sys.argv[1])
    server = os.path.join(HERE, 'smtp_server.py')
    with tempfile.TemporaryDirectory() as tmp, servers() as procs:
        log = os.path.join(tmp, 'plain.log')
        port = free_port()
        procs.append(start_server([PY, server, '127.0.0.1', str(port), log], port))
        ports = {'P': port, 'DEAD': free_port()}
        start_raw(procs, ports, (('garbage', 'GARBAGE'), ('longline', 'LONG'), ('drop', 'DROP')))
        script = fill(PLAIN, ports)
        # The bad login names the host as given, so use localhost there.
        script = script.replace('host: "127.0.0.1" port-id: %d user: "joe" pass: "wrong"' % port,
                                'host: "localhost" port-id: %d user: "joe" pass: "wrong"' % port)
        expect_lines(exe, script, PLAIN_OUT, tmp)
        got = received(log)
        want = [
            {'from': 'me@here.net', 'to': ['you@there.net', 'two@there.net'],
             'data': 'Subject: one\r\n\r\n.\r\n..two\r\nline\r\nlast\r\n', 'login': False, 'tls': False},
            {'from': 'me@here.net', 'to': ['you@there.net'], 'data': 'second\r\n', 'login': False, 'tls': False},
            {'from': 'me@here.net', 'to': ['you@there.net'], 'data': 'with login\r\n', 'login': True,
             'tls': False},
        ]
        sent = got.pop()
        expect(got, want, 'messages received')
        head, _, body = sent['data'].partition('\r\n\r\n')
        fields = dict(l.split(': ', 1) for l in head.split('\r\n'))
        expect((sent['to'], fields['From'], fields['To'], fields['Subject'], fields['X-TAVRO'][:6], body),
               (['you@there.net'], 'me@here.net', 'you@there.net', 'Greetings', 'TAVRO ',
                'Greetings\r\n.body\r\n'), 'sent message')

        ca, cert, key, rogue_cert, rogue_key = make_certs(tmp)
        tlog = os.path.join(tmp, 'tls.log')
        good, rogue = free_port(), free_port()
        procs.append(start_server([PY, server, '127.0.0.1', str(good), tlog, cert, key], good))
        procs.append(start_server([PY, server, '127.0.0.1', str(rogue), tlog, rogue_cert, rogue_key], rogue))
        script = TLS.replace('{P}', str(good)).replace('{ROGUE}', str(rogue))
        expect_lines(exe, script, 'ok\ncannot-open localhost\n', tmp,
                     env={'SSL_CERT_FILE': ca, 'CURL_CA_BUNDLE': ''})
        expect(received(tlog), [{'from': 'me@here.net', 'to': ['you@there.net'], 'data': 'over tls\r\n',
                                 'login': True, 'tls': True}], 'messages over TLS')

        # Credentials stay off a plain connection to another host unless allowed.
        ip = non_loopback_ip()
        if ip:
            rlog = os.path.join(tmp, 'remote.log')
            rport = free_port()
            procs.append(start_server([PY, server, ip, str(rport), rlog], rport, connect_host=ip))
            script = REMOTE.replace('{P}', str(rport)).replace('{IP}', ip)
            expect_lines(exe, script, 'cannot-open %s\nok\n' % ip, tmp)
            expect([m['data'] for m in received(rlog)], ['allowed\r\n'], 'remote messages')
        else:
            print('no non-loopback address: the clear-text refusal is not exercised')
    print('ok')


main()
