#!/usr/bin/env python3
"""read, write and dir? of ftp:// urls against pyftpdlib on 127.0.0.1,
and against servers that misbehave.

  ftp_test.py EXE
"""
import os, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlib import *

SCRIPT = r'''
u: ftp://j%40e:secret@127.0.0.1:{P}
print mold read u/a.txt
print mold read/lines u/a.txt
print mold read/binary ftp://127.0.0.1:{P}/a.txt
print mold sort read ftp://127.0.0.1:{P}/
print mold sort read ftp://127.0.0.1:{P}/sub
print mold sort read ftp://127.0.0.1:{P}/sub/
print mold read ftp://127.0.0.1:{P}/missing.txt
print mold read ftp://j%40e:wrong@127.0.0.1:{P}/a.txt
print mold read ftp://127.0.0.1:{MASQ}/a.txt
print mold write u/new.txt "first^/"
print mold write/append u/new.txt #{7365636F6E64}
print mold write ftp://127.0.0.1:{P}/anon.txt "refused"
print mold write ftp://127.0.0.1:{DEAD}/x.txt "nobody"
print [dir? u/sub dir? u/a.txt dir? u/missing dir? ftp://127.0.0.1:{DEAD}/ dir? ftp://127.0.0.1:{DEAD}/x]
print mold read ftp://127.0.0.1:{GARBAGE}/a.txt
print mold read ftp://127.0.0.1:{LONG}/a.txt
print mold read ftp://127.0.0.1:{DROP}/a.txt
print mold read ftp://127.0.0.1:{DEAD}/a.txt
'''

OUT = '''"one^/two^M^/three"
["one" "two" "three"]
#{6F6E650A74776F0D0A7468726565}
[%a.txt %sub/]
[%b.txt %deeper/]
[%b.txt %deeper/]
none
none
"one^/two^M^/three"
ftp://j%40e:secret@127.0.0.1:{P}/new.txt
ftp://j%40e:secret@127.0.0.1:{P}/new.txt
none
none
true false false true false
none
none
none
none
'''


def main():
    exe = os.path.abspath(sys.argv[1])
    server = os.path.join(HERE, 'ftp_server.py')
    with tempfile.TemporaryDirectory() as tmp, servers() as procs:
        root = os.path.join(tmp, 'root')
        os.makedirs(os.path.join(root, 'sub', 'deeper'))
        with open(os.path.join(root, 'a.txt'), 'wb') as f:
            f.write(b'one\ntwo\r\nthree')
        with open(os.path.join(root, 'sub', 'b.txt'), 'wb') as f:
            f.write(b'b')
        ports = {'P': free_port(), 'MASQ': free_port(), 'DEAD': free_port()}
        procs.append(start_server([PY, server, str(ports['P']), root], ports['P']))
        # Passive replies pointing at an address that is not the server.
        procs.append(start_server([PY, server, str(ports['MASQ']), root, '192.0.2.77'], ports['MASQ']))
        start_raw(procs, ports, (('garbage', 'GARBAGE'), ('longline', 'LONG'), ('drop', 'DROP')))
        expect_lines(exe, fill(SCRIPT, ports), fill(OUT, ports), tmp)
        with open(os.path.join(root, 'new.txt'), 'rb') as f:
            expect(f.read(), b'first\nsecond', 'stored file')
        expect(os.path.exists(os.path.join(root, 'anon.txt')), False, 'anonymous store')
    print('ok')


main()
