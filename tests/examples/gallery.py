#!/usr/bin/env python3
"""The style gallery: drawn into a PNG without a window (`to image!`), then
opened on an Xvfb of its own. The window must open with no error, show the
same colours as the picture at chosen points inside the faces that are
painted (boxes, arrows, leds, sliders, the progress bar, the list, the
image; the panel's tiles repeat; headings sized from their text hold it; text is left out: the picture uses a bitmap font), run its
animation, and close on its Ctrl+Q key face.

usage: gallery.py INTERPRETER EXAMPLE.tav
"""
import os, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Session, fail, image_file

exe, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
cwd = os.path.dirname(example)


def inside(f, fx, fy):
    """A point at a fraction of a face's size, kept 4 pixels off its edges."""
    (x, y), (w, h) = f
    return x + min(max(int(w * fx), 4), w - 5), y + min(max(int(h * fy), 4), h - 5) if h > 8 else y + h // 2


with tempfile.TemporaryDirectory() as tmp, Session() as s:
    png = os.path.join(tmp, 'gallery.png')
    saver = s.start([exe, '-q', example, png], cwd=cwd)
    status, err = saver.finish()
    if status or err:
        fail('saving the picture: status %d, %s' % (status, err))
    faces = {}
    for line in saver.lines:
        if line.startswith('face '):
            _, style, off, size = line.split()
            faces.setdefault(style, []).append((tuple(map(int, off.split('x'))), tuple(map(int, size.split('x')))))
    if len(faces) < 50:
        fail('the gallery laid out only %d styles: %r' % (len(faces), sorted(faces)))

    # Points in window coordinates, each inside a face where no text is drawn.
    pts = {
        'window': (faces['panel'][0][0][0] + 210, faces['panel'][0][0][1] + 5),
        'box': inside(faces['box'][0], .5, .5),
        'led off': inside(faces['led'][0], .5, .5),
        'led on': inside(faces['led'][1], .5, .5),
        'progress done': inside(faces['progress'][0], .2, .5),
        'progress to do': inside(faces['progress'][0], .9, .5),
        'slider track': inside(faces['slider'][0], .9, .5),
        'slider knob': inside(faces['slider'][0], .3, .5),
        'scroller knob': inside(faces['scroller'][0], .12, .5),  # past its left arrow
        'list': inside(faces['text-list'][0], .95, .4),  # its scroller's knob, below the arrow
        'image corner': inside(faces['image'][0], 0, 0),
        'arrow rim': inside(faces['arrow'][0], 0, 0),
        'drop-down': inside(faces['drop-down'][0], .95, .5),
    }
    w, h, pic = image_file(png)
    want = {k: tuple(pic[(y * w + x) * 3:(y * w + x) * 3 + 3]) for k, (x, y) in pts.items()}
    if len(set(want.values())) < 8:
        fail('the chosen points show too few colours to tell faces apart: %r' % want)

    app = s.start([exe, '-q', example], cwd=cwd)
    line = app.expect('faces: ')
    if line != 'faces: %d' % sum(len(v) for v in faces.values()):
        fail('the window has %r, the picture %d faces' % (line, sum(len(v) for v in faces.values())))
    wid = s.window('TAVRO - Style gallery')
    ox, oy = s.origin(wid)
    names = list(pts)

    def differences():
        got = s.pixels([(ox + pts[k][0], oy + pts[k][1]) for k in names])
        out = ['%s: %r not %r' % (k, g, want[k]) for k, g in zip(names, got)
               if max(abs(a - b) for a, b in zip(g, want[k])) > 6]
        # The panel's backtile repeats its 8x8 image (the picture fits
        # images instead of tiling them): one period holds both colours.
        tile = set(s.pixels([(ox + x, oy + y) for x, y in block]))
        if tile != {(200, 208, 220), (180, 190, 205)}:
            out.append('panel tiles: %r' % tile)
        return out

    tx, ty = faces['panel'][0][0][0] + 150, faces['panel'][0][0][1] + 40
    block = [(tx + i, ty + j) for i in range(8) for j in range(8)]
    deadline = time.time() + 10
    while True:
        bad = differences()
        if not bad:
            break
        if time.time() > deadline:
            fail('window and picture differ at ' + ', '.join(bad))
        time.sleep(0.2)

    # Headings and texts sized from their text hold all of it: the ink of
    # the real font stops short of each face's right edge (it used to be
    # cut off there), while the face does hold ink.
    back = (222, 226, 232)
    for style in ('banner', 'vh1', 'vh2', 'vh3', 'vh4', 'title', 'h1', 'h2', 'h3', 'h4', 'h5', 'text', 'txt',
                  'tt', 'code', 'label', 'lbl'):
        (fx, fy), (fw, fh) = faces[style][0]
        edge = s.pixels([(ox + fx + fw - dx, oy + fy + y) for dx in (1, 2) for y in range(fh)])
        body = s.pixels([(ox + fx + x, oy + fy + y) for x in range(fw) for y in range(fh)])
        if any(c != back for c in edge) or all(c == back for c in body):
            fail('%s: text cut at its right edge, or no text (%d inked edge pixels)'
                 % (style, sum(c != back for c in edge)))

    # The animation steps through its frames (rate 4: a frame each 250 ms).
    (ax, ay), _ = faces['anim'][0]
    seen = set()
    for _ in range(12):
        seen.add(s.pixels([(ox + ax + 2, oy + ay + 2)])[0])
        time.sleep(0.1)
    if len(seen) < 2:
        fail('the animation did not move: %r' % seen)

    s.xdo('windowfocus', '--sync', wid)
    s.key('ctrl+q')
    status, err = app.finish()
    if status or err:
        fail('closing: status %d, error output %r' % (status, err))
    s.gone('TAVRO - Style gallery')
print('gallery: %d styles, window matches the picture at %d points' % (len(faces), len(pts)))
