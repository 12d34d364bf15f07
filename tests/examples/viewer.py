#!/usr/bin/env python3
"""The image viewer on an Xvfb of its own, over a directory of two images
(and a text file it must skip): the first image fills the picture, Next
shows the second, Page Up goes back; then one file given alone.

usage: viewer.py INTERPRETER EXAMPLE.tav
"""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Session, fail

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
CENTRE, NEXT = (220, 170), (98, 340)  # the 400x300 picture at 20x20; Next after Prev below it

with tempfile.TemporaryDirectory() as tmp, Session() as s:
    for name, colour, size in (('a.png', 'rgb(200,30,30)', '40x30'), ('b.png', 'rgb(30,60,200)', '60x20')):
        subprocess.run(['convert', '-size', size, 'xc:' + colour, os.path.join(tmp, name)], check=True, timeout=30)
    open(os.path.join(tmp, 'notes.txt'), 'w').write('not an image')
    app = s.start([exe, '-q', example, tmp], cwd=tmp)
    app.expect('showing a.png 40x30')
    wid = s.window('TAVRO - Viewer: ' + tmp)
    ox, oy = s.origin(wid)
    at = [(ox + CENTRE[0], oy + CENTRE[1]), (ox + 25, oy + 25), (ox + 414, oy + 314)]
    s.wait_pixels(at, [(200, 30, 30)] * 3, 'the first image fitted to the picture')
    s.click(wid, *NEXT)
    app.expect('showing b.png 60x20')
    s.wait_pixels(at, [(30, 60, 200)] * 3, 'the second image')
    s.xdo('windowfocus', '--sync', wid)
    s.key('Prior')
    app.expect('showing a.png 40x30')
    s.wait_pixels(at, [(200, 30, 30)] * 3, 'the first image again')
    s.close(wid)
    status, err = app.finish()
    if status or err:
        fail('closing: status %d, %s' % (status, err))
    app = s.start([exe, '-q', example, os.path.join(tmp, 'b.png')], cwd=tmp)
    app.expect('showing b.png 60x20')
    wid = s.window('TAVRO - Viewer: ' + tmp)
    s.close(wid)
    status, err = app.finish()
    if status or err:
        fail('closing the second: status %d, %s' % (status, err))
print('viewer: a directory paged with Next and Page Up, and one file')
