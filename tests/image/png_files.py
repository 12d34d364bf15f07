#!/usr/bin/env python3
"""PNG files written by save: every chunk and CRC is valid, the pixels are
the image's (opacity = 255 - transparency), they load back equal, and a
failed write is reported. Usage: png_files.py TAVRO-VIEW"""
import os, resource, shutil, signal, struct, subprocess, sys, tempfile, zlib

SCRIPT = r'''
small: make image! 3x2
poke small 1 255.0.0.0
poke small 2 10.20.30.255
poke small 3 1.2.3.127
poke small 4 200.100.50.1
poke small 6 0.255.0.254
save %small.png small
save/png %refined.img small
save %UPPER.PNG small
save %text.txt small
big: make image! [300x7 40.50.60 33]
repeat k 300 [poke big k * 7 load rejoin [k // 256 "." 255 - (k // 256) ".7." k // 200]]
save %big.png big
print mold load %small.png
print mold load %refined.img
print equal? mold load %big.png mold big
print mold try [save %missing/x.png small]
'''

def chunks(data):
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    pos, out = 8, []
    while pos < len(data):
        n, = struct.unpack('>I', data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
        assert len(body) == n, 'chunk %r cut short' % kind
        assert crc == zlib.crc32(kind + body), 'bad CRC on %r' % kind
        out.append((kind, body))
        pos += 12 + n
    assert pos == len(data), 'trailing bytes'
    return out

def pixels(path):
    cs = chunks(open(path, 'rb').read())
    kinds = [k for k, _ in cs]
    assert kinds == [b'IHDR', b'IDAT', b'IEND'], kinds
    w, h, depth, colour, comp, filt, lace = struct.unpack('>IIBBBBB', cs[0][1])
    assert (depth, colour, comp, filt, lace) == (8, 6, 0, 0, 0)
    assert cs[2][1] == b''
    raw = zlib.decompress(cs[1][1])
    row = w * 4 + 1
    assert len(raw) == h * row
    assert all(raw[y * row] == 0 for y in range(h)), 'filter bytes'
    px = b''.join(raw[y * row + 1:(y + 1) * row] for y in range(h))
    return w, h, [tuple(px[i:i + 4]) for i in range(0, len(px), 4)]

def main():
    exe = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp()
    try:
        p = subprocess.run([exe, '--do', SCRIPT], cwd=tmp, capture_output=True, timeout=60)
        out = p.stdout.decode().split('\n', 1)[1]
        small = (3, 2, [(255, 0, 0, 255), (10, 20, 30, 0), (1, 2, 3, 128),
                        (200, 100, 50, 254), (0, 0, 0, 255), (0, 255, 0, 1)])
        for name in ('small.png', 'refined.img', 'UPPER.PNG'):
            assert pixels(os.path.join(tmp, name)) == small, name
        assert not open(os.path.join(tmp, 'text.txt'), 'rb').read().startswith(b'\x89PNG')
        w, h, big = pixels(os.path.join(tmp, 'big.png'))
        assert (w, h) == (300, 7)
        for k in range(1, 301):
            want = (k % 256, 255 - k % 256, 7, 255 - k % 200)
            assert big[k * 7 - 1] == want, (k, big[k * 7 - 1], want)
        assert big[0] == (40, 50, 60, 255 - 33)
        # Fully transparent pixels come back without their colour.
        back = 'make image! [3x2 #{\nFF0000000000010203C8643200000000FF00\n} #{\n00FF7F0100FE\n}]'
        expect = '\n'.join([back, back, 'true', 'make error! "cannot-open ./missing/x.png"'])
        got = '\n'.join(l for l in out.strip().split('\n'))
        if got != expect:
            print('stdout:\n' + out + '\nstderr:\n' + p.stderr.decode())
            print('expected:\n' + expect)
            return 1
        assert not os.path.exists(os.path.join(tmp, 'missing'))
        # A write cut short (file size limit) is an error, and leaves no file.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (40, 40))
        p = subprocess.run([exe, '--do', 'print mold try [save %cut.png make image! 30x30]'],
                           cwd=tmp, capture_output=True, timeout=60, preexec_fn=limit)
        got = p.stdout.decode().split('\n', 1)[1].strip()
        if not (got.startswith('make error! "write-error') and 'cut.png' in got):
            print('short write gave: ' + got)
            return 1
        assert not os.path.exists(os.path.join(tmp, 'cut.png'))
    finally:
        shutil.rmtree(tmp)
    return 0

if __name__ == '__main__':
    sys.exit(main())
