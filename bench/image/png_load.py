#!/usr/bin/env python3
"""Loading a 4000x3000 RGBA PNG: TAVRO's load against Pillow's decode.

Usage: png_load.py TAVRO-VIEW [WORK-DIR]. The picture (smooth gradients
under noise, so it compresses like a photograph, at zlib's default level)
is made once in WORK-DIR. Pillow decodes it in-process; TAVRO runs
`load` in a fresh process, less the processor time of a process that only
starts. Both take the best of five processor times."""
import os, resource, subprocess, sys, time
from PIL import Image, ImageChops


def make_picture(path):
    size = (4000, 3000)
    r = Image.linear_gradient('L').resize(size)
    g = Image.radial_gradient('L').resize(size)
    b = ImageChops.add(Image.effect_noise(size, 48), r.rotate(90, expand=False).resize(size), 2.0)
    a = Image.effect_noise(size, 8).point(lambda v: 255 - v // 16)
    Image.merge('RGBA', (r, g, b, a)).save(path)


def child_cpu(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    err = p.stderr.read()
    if status != 0 or err:
        sys.exit('failed: %s %s' % (cmd, err.decode('latin-1')))
    return usage.ru_utime + usage.ru_stime


def main():
    tavro = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else '/tmp'
    path = os.path.join(work, 'bench-4000x3000.png')
    if not os.path.exists(path):
        make_picture(path)
    pil = []
    for _ in range(5):
        t = time.process_time()
        im = Image.open(path)
        im.load()
        pil.append(time.process_time() - t)
        assert im.size == (4000, 3000) and im.mode == 'RGBA'
    ours = []
    for _ in range(5):
        base = child_cpu([tavro, '--do', 'i: none'])
        full = child_cpu([tavro, '--do', 'i: load %s if i/size <> 4000x3000 [quit/return 1]'
                          % ('%' + path)])
        ours.append(full - base)
    p, t = min(pil), min(ours)
    print('png load 4000x3000 (%d KB): tavro %.3f s, pillow %.3f s, ratio %.2f'
          % (os.path.getsize(path) // 1024, t, p, t / p))


if __name__ == '__main__':
    main()
