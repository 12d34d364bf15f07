#!/usr/bin/env python3
"""read of imap:// urls against a small IMAP server on 127.0.0.1, and
against servers that misbehave.

  imap_test.py EXE
"""
import os, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlib import *

SCRIPT = r'''
m: read imap://joe:se%22c%5Cret@127.0.0.1:{P}
print [length? m equal? m/1 "Subject: one^M^/^M^/first^M^/" equal? m/2 "Subject: two^M^/^M^/)second {5}^M^/"]
print mold read imap://joe:se%22c%5Cret@127.0.0.1:{P}/Other%20box
print mold read imap://joe:se%22c%5Cret@127.0.0.1:{P}/Nowhere
print mold read imap://joe:wrong@127.0.0.1:{P}
print mold read imap://127.0.0.1:{P}
print mold read imap://joe:x@127.0.0.1:{GARBAGE}
print mold read imap://joe:x@127.0.0.1:{DROP}
print mold read imap://joe:x@127.0.0.1:{DEAD}
'''

OUT = '''2 true true
["Subject: other^M^/^M^/x"]
none
none
none
none
none
none
'''


def main():
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp, servers() as procs:
        ports = {'P': free_port(), 'DEAD': free_port()}
        procs.append(start_server([PY, os.path.join(HERE, 'imap_server.py'), str(ports['P'])], ports['P']))
        start_raw(procs, ports, (('garbage', 'GARBAGE'), ('drop', 'DROP')))
        expect_lines(exe, fill(SCRIPT, ports), OUT, tmp)
    print('ok')


main()
