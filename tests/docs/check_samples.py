#!/usr/bin/env python3
"""Runs the code samples of a Markdown document and compares their output.

A sample is a ```tavro fence; the ```output fence right after it, if any,
holds what the sample prints. All samples of one document run in order in
one interpreter, so later samples see the words earlier ones set. A sample
without an output fence must print nothing.

usage: check_samples.py INTERPRETER DOCUMENT [WORKDIR]
"""
import os, re, subprocess, sys, tempfile

FENCE = re.compile(r'^```(\w*)\s*$')

def samples(path):
    """[(line, code, expected)] in document order."""
    out, lines, i = [], open(path, encoding='utf-8').read().split('\n'), 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        kind, start, body = m.group(1), i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith('```'):
            body.append(lines[i])
            i += 1
        i += 1
        if kind == 'tavro':
            out.append([start, '\n'.join(body), ''])
        elif kind == 'output' and out and out[-1][2] == '':
            out[-1][2] = '\n'.join(body) + '\n'
    return out

def main():
    exe, doc = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    found = samples(doc)
    if not found:
        sys.exit('no samples in ' + doc)
    marker = '@@sample@@'
    script = 'TAVRO [Title: "samples"]\n' + ''.join(
        'print "%s"\n%s\n' % (marker, code) for _, code, _ in found)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, 'samples.tav')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(script)
        p = subprocess.run([exe, '-q', path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           cwd=sys.argv[3] if len(sys.argv) > 3 else work, timeout=60)
    text = p.stdout.decode('utf-8', 'replace')
    parts = text.split(marker + '\n')[1:]
    failed = 0
    for n, (line, code, want) in enumerate(found):
        got = parts[n] if n < len(parts) else '(not reached)\n'
        if got != want:
            failed += 1
            print('%s:%d: sample printed\n%s--- but the document shows\n%s' % (doc, line, got, want))
    if p.returncode != 0:
        print('interpreter exited with status %d' % p.returncode)
        failed += 1
    print('%d of %d samples match' % (len(found) - failed, len(found)))
    sys.exit(1 if failed else 0)

main()
