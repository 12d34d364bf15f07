#!/usr/bin/env python3
"""read of http:// and https:// urls against servers on 127.0.0.1.

  http_test.py EXE
"""
import os, sys, tempfile, time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlib import *

PLAIN = r'''
u: http://127.0.0.1:{P}
print mold read u/a.txt
print mold read/lines u/a.txt
print equal? read/binary u/bytes.bin read/binary %www/bytes.bin
print mold read http://127.0.0.1:{P}/echo/x?q=1&r=a%20b#frag
print mold read u/hop/5
print mold read u/hop/19
print mold read u/loop
print mold read u/missing
print mold read u/empty
print mold read u/garbage
print mold read u/nocode
print mold read u/longline
print mold read u/drop
print mold read http://127.0.0.1:{DEAD}/a.txt
print mold read gopher://127.0.0.1:{P}/a.txt
print mold read http://
print length? load u/a.txt
'''

PLAIN_OUT = '''"one^/two^M^/three"
["one" "two" "three"]
true
"GET /echo/x?q=1&r=a%20b HTTP/1.1|TAVRO2-clone/1.0"
"one^/two^M^/three"
"one^/two^M^/three"
none
"no such page"
none
none
none
none
none
none
none
none
3
'''

TLS = r'''
print mold read https://localhost:{GOOD}/a.txt
print mold read https://127.0.0.1:{GOOD}/a.txt
print mold read https://localhost:{ROGUE}/a.txt
'''


def main():
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        www = os.path.join(tmp, 'www')
        os.mkdir(www)
        with open(os.path.join(www, 'a.txt'), 'wb') as f:
            f.write(b'one\ntwo\r\nthree')
        with open(os.path.join(www, 'bytes.bin'), 'wb') as f:
            f.write(bytes(range(256)) * 4000)
        server = os.path.join(HERE, 'http_server.py')
        port, dead = free_port(), free_port()
        with servers() as procs:
            procs.append(start_server([PY, server, str(port), www], port))
            script = PLAIN.replace('{P}', str(port)).replace('{DEAD}', str(dead))
            expect_lines(exe, script, PLAIN_OUT, tmp)

            # A server that stops sending is given up after the receive limit.
            t0 = time.time()
            expect_lines(exe, 'print mold read http://127.0.0.1:%d/stall\n' % port, 'none\n', tmp)
            took = time.time() - t0
            if not 10 < took < 30:
                fail('stalled read took %.1f s' % took)

            ca, cert, key, rogue_cert, rogue_key = make_certs(tmp)
            good, rogue = free_port(), free_port()
            procs.append(start_server([PY, server, str(good), www, cert, key], good))
            procs.append(start_server([PY, server, str(rogue), www, rogue_cert, rogue_key], rogue))
            tls = TLS.replace('{GOOD}', str(good)).replace('{ROGUE}', str(rogue))
            trusted = '"one^/two^M^/three"\n"one^/two^M^/three"\nnone\n'
            # Either variable names the bundle; without one the private CA is not trusted.
            expect_lines(exe, tls, trusted, tmp, env={'SSL_CERT_FILE': ca, 'CURL_CA_BUNDLE': ''})
            expect_lines(exe, tls, trusted, tmp, env={'CURL_CA_BUNDLE': ca, 'SSL_CERT_FILE': ''})
            env = {k: '' for k in ('SSL_CERT_FILE', 'CURL_CA_BUNDLE', 'SSL_CERT_DIR')}
            expect_lines(exe, tls, 'none\nnone\nnone\n', tmp, env=env)
    print('ok')


main()
