#!/usr/bin/python3
# Demosaicing quality at the DC120's site grid (a benchmark script, not a test):
#   demosaic_quality.py BUILD_DIR [MOSAIC_TO_KDC]
# Eight pictures from Debian's gnome-backgrounds and ukui-wallpapers, in linear light, their 4:3
# middle area-averaged onto the 848 x 976 sites (so a site is 1.53 times as wide as high),
# mosaicked G R / B G with a little noise (0.5 level plus shot noise) at 8 bits; then demosaiced by
# BUILD_DIR/bench/demosaic_run and, given the tool that wraps a mosaic in a DC120 file, by
# dcraw -q 3 (AHD), dcraw_emu -q 11 (DHT) and -q 12 (AAHD), all -4 -o 0 -r 1 1 1 1 -j. Scored
# against the truth after a per-channel gain match: PSNR of sRGB-encoded values and mean
# CIEDE2000, 8 sites of border left out.
import os, re, subprocess, sys, tempfile
import numpy as np
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
W, H = 848, 976
scenes = {
 'adwaita': '/usr/share/backgrounds/gnome/adwaita-l.webp',
 'grid': '/usr/share/backgrounds/gnome/grid-l.webp',
 'licorice': '/usr/share/backgrounds/gnome/licorice-l.webp',
 'pixels': '/usr/share/backgrounds/gnome/pixels-d.webp',
 'truchet': '/usr/share/backgrounds/gnome/truchet-l.webp',
 'wood': '/usr/share/backgrounds/gnome/wood-l.webp',
 'rhythm': '/usr/share/backgrounds/rhythm.jpg',
 'string': '/usr/share/backgrounds/string.jpg',
}
B = 8
def enc(v):
    v = np.clip(v, 0, 1)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)
M = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
WP = M.sum(1)
def lab(rgb):
    xyz = np.clip(rgb, 0, 1) @ M.T / WP
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)
def de2000(l1, l2):
    L1, a1, b1 = l1[..., 0], l1[..., 1], l1[..., 2]
    L2, a2, b2 = l2[..., 0], l2[..., 1], l2[..., 2]
    C1 = np.hypot(a1, b1); C2 = np.hypot(a2, b2); Cm = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cm ** 7 / (Cm ** 7 + 25.0 ** 7)))
    a1p = (1 + G) * a1; a2p = (1 + G) * a2
    C1p = np.hypot(a1p, b1); C2p = np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360; h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dLp = L2 - L1; dCp = C2p - C1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(C1p * C2p == 0, 0, dh)
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh) / 2)
    Lpm = (L1 + L2) / 2; Cpm = (C1p + C2p) / 2
    hs = h1p + h2p
    hpm = np.where(C1p * C2p == 0, hs, np.where(np.abs(h1p - h2p) <= 180, hs / 2, np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2)))
    T = 1 - 0.17 * np.cos(np.radians(hpm - 30)) + 0.24 * np.cos(np.radians(2 * hpm)) + 0.32 * np.cos(np.radians(3 * hpm + 6)) - 0.20 * np.cos(np.radians(4 * hpm - 63))
    dth = 30 * np.exp(-((hpm - 275) / 25) ** 2)
    RC = 2 * np.sqrt(Cpm ** 7 / (Cpm ** 7 + 25.0 ** 7))
    SL = 1 + 0.015 * (Lpm - 50) ** 2 / np.sqrt(20 + (Lpm - 50) ** 2)
    SC = 1 + 0.045 * Cpm; SH = 1 + 0.015 * Cpm * T
    RT = -np.sin(np.radians(2 * dth)) * RC
    return np.sqrt((dLp / SL) ** 2 + (dCp / SC) ** 2 + (dHp / SH) ** 2 + RT * (dCp / SC) * (dHp / SH))
def score(out, truth, match=True):
    o = out[B:-B, B:-B].astype(np.float64); t = truth[B:-B, B:-B].astype(np.float64)
    if match:
        g = (o * t).sum((0, 1)) / (o * o).sum((0, 1))
        o = o * g
    mse = ((enc(o) - enc(t)) ** 2).mean()
    return 10 * np.log10(1 / mse), de2000(lab(t), lab(o)).mean()
def lin(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
def scene(path, rng):
    im = np.asarray(Image.open(path).convert('RGB'), dtype=np.float64) / 255
    h, w = im.shape[:2]
    cw, ch = (w, w * 3 // 4) if w * 3 // 4 <= h else (h * 4 // 3, h)
    x0, y0 = (w - cw) // 2, (h - ch) // 2
    im = lin(im[y0:y0 + ch, x0:x0 + cw])
    truth = np.stack([np.asarray(Image.fromarray(im[..., c].astype(np.float32), 'F').resize((W, H), Image.BOX)) for c in range(3)], -1)
    truth = np.clip(truth * 0.92, 0, 1)
    cfa = np.empty((H, W))
    cfa[0::2, 0::2] = truth[0::2, 0::2, 1]; cfa[0::2, 1::2] = truth[0::2, 1::2, 0]
    cfa[1::2, 0::2] = truth[1::2, 0::2, 2]; cfa[1::2, 1::2] = truth[1::2, 1::2, 1]
    lv = cfa * 255
    lv = np.clip(np.round(lv + rng.standard_normal(lv.shape) * np.sqrt(0.5 ** 2 + 0.03 * lv)), 0, 255)
    return truth.astype(np.float32), lv.astype(np.uint8)
def read_ppm(f):
    d = open(f, 'rb').read(); m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+(\d+)\s', d); w, h, mx = map(int, m.groups())
    return np.frombuffer(d[m.end():], '>u2' if mx > 255 else 'u1').reshape(h, w, 3).astype(np.float32) / mx
def main():
    build = sys.argv[1]; wrap = sys.argv[2] if len(sys.argv) > 2 else None
    rng = np.random.default_rng(29); rows = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, path in scenes.items():
            truth, lv = scene(path, rng)
            (lv / 255).astype(np.float32).tofile(f'{tmp}/{name}.f32')
            out = subprocess.run([f'{build}/bench/demosaic_run', str(W), str(H), f'{tmp}/{name}.f32', f'{tmp}/{name}.out'],
                                 check=True, capture_output=True, text=True).stdout.split()
            results = {'ours': np.fromfile(f'{tmp}/{name}.out', np.float32).reshape(H, W, 3)}
            if wrap:
                open(f'{tmp}/{name}.pgm', 'wb').write(b'P5 %d %d 255\n' % (W, H) + lv.tobytes())
                subprocess.run([wrap, f'{tmp}/{name}.pgm', f'{tmp}/{name}.kdc', '--matrix', 'identity'], check=True)
                common = ['-4', '-o', '0', '-r', '1', '1', '1', '1', '-j']
                results['dcraw -q 3'] = read_ppm_bytes(subprocess.run(['dcraw', '-q', '3', *common, '-c', f'{tmp}/{name}.kdc'], check=True, capture_output=True).stdout)
                for q in ('11', '12'):
                    subprocess.run(['dcraw_emu', '-q', q, *common, f'{tmp}/{name}.kdc'], check=True, capture_output=True)
                    results[f'dcraw_emu -q {q}'] = read_ppm(f'{tmp}/{name}.kdc.ppm')
            for method, picture in results.items():
                rows.setdefault(method, []).append(score(picture, truth))
            print(name, f'{float(out[1]):.1f} ms', file=sys.stderr)
    print(f'{"":16s}' + ''.join(f'{n:>14s}' for n in scenes) + f'{"mean":>14s}')
    for method, row in rows.items():
        print(f'{method:16s}' + ''.join(f'{p:7.2f}/{d:5.2f} ' for p, d in row) + f'{np.mean([r[0] for r in row]):7.3f}/{np.mean([r[1] for r in row]):5.3f}')
def read_ppm_bytes(d):
    with tempfile.NamedTemporaryFile(suffix='.ppm') as f:
        f.write(d); f.flush(); return read_ppm(f.name)
main()
