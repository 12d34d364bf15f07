#!/usr/bin/env python3
"""File soak: one interpreter appends numbered lines to a log while a second
one follows the growing file; the follower must see every line, whole and in
order.

usage: append.py INTERPRETER LINES
"""
import os, subprocess, sys, tempfile

def main():
    exe, lines = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        writer = subprocess.Popen([exe, '-q', os.path.join(here, 'append_writer.tav'), str(lines), work + '/'],
                                  cwd=work, stderr=subprocess.PIPE)
        try:
            reader = subprocess.run([exe, '-q', os.path.join(here, 'append_reader.tav'), work + '/'], cwd=work,
                                    capture_output=True, text=True, timeout=240)
            writer.wait(timeout=60)
        finally:
            writer.kill()
        if writer.returncode != 0:
            sys.exit('writer failed: %s' % writer.stderr.read().decode()[-2000:])
        out = reader.stdout.strip()
        print(out)
        if reader.returncode != 0 or out != 'read %d lines' % lines:
            sys.exit('reader: %s %s' % (out, reader.stderr[-2000:]))

main()
