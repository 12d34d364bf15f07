#!/usr/bin/env python3
"""Writes the reference pages: runs tools/reference.tav in the interpreter
and splits what it prints into one Markdown file per family, plus an index.
Fails when a function has no description or a literal example is wrong.

usage: make_reference.py INTERPRETER OUTDIR
"""
import os, subprocess, sys

def main():
    exe, out = sys.argv[1], sys.argv[2]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'reference.tav')
    p = subprocess.run([exe, '-q', script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, T2_SKIP_VIEW=''), timeout=120)
    text = p.stdout.decode('utf-8', 'replace')
    pages, problems, current = {}, [], None
    for line in text.split('\n'):
        if line.startswith('@@page '):
            current = line[7:].strip()
            pages[current] = []
        elif line.startswith('@@missing '):
            pass
        elif line.startswith('@@'):
            problems.append(line[2:])
        elif current:
            pages[current].append(line)
    if p.returncode != 0 or not pages or '@@missing 0' not in text:
        problems.append('generator failed (status %d): %s' % (p.returncode, p.stderr.decode()[-2000:]))
    if problems:
        sys.exit('reference: ' + '; '.join(problems))
    os.makedirs(out, exist_ok=True)
    index = ['# Reference', '', 'One page per family of functions, and the datatypes.', '']
    for name, lines in pages.items():
        with open(os.path.join(out, name + '.md'), 'w', encoding='utf-8') as f:
            f.write('\n'.join(lines).rstrip('\n') + '\n')
        title = next((l[2:] for l in lines if l.startswith('# ')), name)
        count = sum(1 for l in lines if l.startswith('### '))
        index.append('- [%s](%s.md)%s' % (title, name, ' (%d)' % count if count else ''))
    with open(os.path.join(out, 'index.md'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(index) + '\n')

main()
