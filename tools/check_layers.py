#!/usr/bin/env python3
"""Checks that the source tree's #include lines point one way: down.

Layers, lowest first (a file may include headers of lower layers and of its
own directory):

  core < text < eval < natives < codec < graphics, ffi, ports < view < boot

Two refinements:
  - a file that registers natives (TV_REGISTER_NATIVES) is a native family
    and sits at the natives layer wherever it lives (text/load.cpp calls
    the evaluator; the molder itself may not);
  - each subsystem's entry-point header (SEAMS below) declares what lower
    layers may call in it, so any file may include it; a seam header
    itself includes only core headers.

Usage: check_layers.py SRC_DIR. Prints each offending line; exit status 1
when there is one.
"""
import os
import re
import sys

LAYERS = {'core': 0, 'text': 1, 'eval': 2, 'natives': 3, 'codec': 4,
          'graphics': 5, 'ffi': 5, 'ports': 5, 'view': 6, 'boot': 7}
NATIVES = LAYERS['natives']
SEAMS = {'ffi/ffi.h', 'graphics/graphics.h', 'graphics/image.h',
         'ports/ports.h', 'view/platform/platform.h'}
# Crossings still to be removed, each with its reason.
KNOWN = {
    # Block-path selection compares keys as select does; value equality
    # belongs in core and moves there with the comparison code.
    ('eval/path.cpp', 'natives/compare.h'),
    # ... and finds the key through the block's search index as select does;
    # it moves to core with the comparison code.
    ('eval/path.cpp', 'natives/search_index.h'),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else 'src'
    bad = []
    checked = 0
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            top = rel.split('/')[0]
            if top not in LAYERS:
                bad.append('%s: directory %s has no layer' % (rel, top))
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = f.read().split('\n')
            level = LAYERS[top]
            if level < NATIVES and any('TV_REGISTER_NATIVES(' in l for l in lines) and top != 'core':
                level = NATIVES
            checked += 1
            for n, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                inc = m.group(1)
                itop = inc.split('/')[0]
                if itop not in LAYERS:
                    continue  # generated files and system headers
                if (rel, inc) in KNOWN:
                    ok = True
                elif rel in SEAMS:
                    ok = itop == 'core'
                elif inc in SEAMS or itop == top:
                    ok = True
                else:
                    ok = LAYERS[itop] < level
                if not ok:
                    bad.append('%s:%d: includes %s (%s may not depend on %s)' % (rel, n, inc, top, itop))
    for b in bad:
        print(b)
    if not checked:
        print('no sources under %s' % src)
        return 1
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
