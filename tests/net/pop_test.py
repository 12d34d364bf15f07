#!/usr/bin/env python3
"""read of pop:// urls against a small POP3 server on 127.0.0.1, and
against servers that misbehave.

  pop_test.py EXE
"""
import os, sys, tempfile, time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlib import *

SCRIPT = r'''
m: read pop://joe:secret@127.0.0.1:{P}
print [length? m equal? m/1 "Subject: first^/^/.^/.dot^/last" mold m/2]
print mold read pop://joe:wrong@127.0.0.1:{P}
print mold read pop://127.0.0.1:{P}
print mold read pop://:secret@127.0.0.1:{P}
big: read pop://joe:secret@127.0.0.1:{BIG}
print [length? big last big]
print mold read pop://joe:secret@127.0.0.1:{DEAD}
print mold read pop://joe:secret@127.0.0.1:{GARBAGE}
print mold read pop://joe:secret@127.0.0.1:{LONG}
print mold read pop://joe:secret@127.0.0.1:{DROP}
'''

OUT = '''2 true "Subject: 3"
none
none
none
1999 Subject: 2000
none
none
none
none
'''


def main():
    exe = os.path.abspath(sys.argv[1])
    server = os.path.join(HERE, 'pop_server.py')
    with tempfile.TemporaryDirectory() as tmp, servers() as procs:
        ports = {'P': free_port(), 'BIG': free_port(), 'DEAD': free_port()}
        procs.append(start_server([PY, server, str(ports['P']), '3'], ports['P']))
        procs.append(start_server([PY, server, str(ports['BIG']), '2500'], ports['BIG']))
        start_raw(procs, ports, (('garbage', 'GARBAGE'), ('longline', 'LONG'), ('drop', 'DROP'), ('silent', 'SILENT')))
        expect_lines(exe, fill(SCRIPT, ports), OUT, tmp)
        # A server that never answers costs the receive limit, then none.
        t0 = time.time()
        expect_lines(exe, 'print mold read pop://joe:secret@127.0.0.1:%d\n' % ports['SILENT'], 'none\n', tmp)
        took = time.time() - t0
        if not 10 < took < 30:
            fail('silent server took %.1f s' % took)
        for p in procs[:2]:
            p.kill()
            err = p.stderr.read().decode('latin-1')
            if err:
                fail('server saw unexpected commands:\n' + err)
    print('ok')


main()
