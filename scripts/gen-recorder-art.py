#!/usr/bin/env python3
"""Draws the recorder's pictures and writes them as BMP and ICO files.

    gen-recorder-art.py OUTPUT_DIR

The pictures are kept as the drawing code below rather than as binary files, so that a change
to one of them is a readable diff. The build runs this script and the resource compiler takes the
files from OUTPUT_DIR. Only the standard library is used.

Bitmaps are 8-bit with a colour table. The button pictures stand on white, the first entry of
the table: a disabled button draws its picture as a silhouette of everything that is not white
(a picture on any other background becomes a grey block), and a recorder that masks the white
out (an icon) gets the picture on the button's own face. The static pictures, which the dialog
manager draws as they are stored, cover their whole square with a panel of their own.
"""
import math
import os
import struct
import sys

BACKGROUND = (255, 255, 255)
SUPERSAMPLE = 4


class Canvas:
    """A square RGBA picture drawn with supersampled coverage (anti-aliased edges)."""

    def __init__(self, size):
        self.size = size
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(size)] for _ in range(size)]

    def fill(self, inside, colour, alpha=1.0):
        """Paints colour over every pixel in proportion to the share of its samples for which
        inside(x, y) holds; x and y run in pixel units, (0, 0) at the top-left corner."""
        n = SUPERSAMPLE
        for j in range(self.size):
            for i in range(self.size):
                hits = 0
                for sj in range(n):
                    for si in range(n):
                        if inside(i + (si + 0.5) / n, j + (sj + 0.5) / n):
                            hits += 1
                if hits:
                    a = alpha * hits / (n * n)
                    r, g, b, da = self.px[j][i]
                    out_a = a + da * (1 - a)
                    mix = lambda c, d: (c * a + d * da * (1 - a)) / out_a
                    self.px[j][i] = (mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), out_a)

    # Shapes, as predicates for fill()
    @staticmethod
    def disc(cx, cy, r):
        return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    @staticmethod
    def ring(cx, cy, r0, r1):
        return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1

    @staticmethod
    def rect(x0, y0, x1, y1, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius <= 0:
                return True
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        return inside

    @staticmethod
    def polygon(points):
        def inside(x, y):
            hit = False
            n = len(points)
            for k in range(n):
                (xa, ya), (xb, yb) = points[k], points[(k + 1) % n]
                if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                    hit = not hit
            return hit
        return inside

    @staticmethod
    def segment(xa, ya, xb, yb, width):
        def inside(x, y):
            dx, dy = xb - xa, yb - ya
            t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)))
            return (x - xa - t * dx) ** 2 + (y - ya - t * dy) ** 2 <= (width / 2) ** 2
        return inside

    def on(self, background):
        """The picture composed over an opaque background, as rows of RGB tuples."""
        rows = []
        for row in self.px:
            out = []
            for r, g, b, a in row:
                c = tuple(int(round(v * a + bg * (1 - a))) for v, bg in zip((r, g, b), background))
                out.append(c)
            rows.append(out)
        return rows


# ---- the pictures -------------------------------------------------------------------------

def tile(c, top, bottom):
    """A sunken square panel over the whole picture: the static pictures are drawn by the dialog
    manager as they are stored, so they carry a background of their own that looks deliberate on
    any dialog colour."""
    s = c.size
    for j in range(s):
        t = j / (s - 1)
        col = tuple(a + (b - a) * t for a, b in zip(top, bottom))
        c.fill(c.rect(0, j, s, j + 1), col)
    c.fill(lambda x, y: x < 1 or y < 1, (70, 75, 90))                 # shadow edge, top and left
    c.fill(lambda x, y: x > s - 1 or y > s - 1, (255, 255, 255))      # light edge, bottom and right


def draw_record(s):
    c = Canvas(s)
    m = s / 2
    c.fill(c.disc(m, m + 0.6, s * 0.40), (90, 90, 90), 0.35)          # soft shadow
    c.fill(c.disc(m, m, s * 0.40), (150, 0, 0))                       # rim
    c.fill(c.disc(m, m, s * 0.40 - 1.2), (225, 25, 25))               # disc
    c.fill(c.disc(m - s * 0.12, m - s * 0.13, s * 0.12), (255, 150, 150), 0.8)  # highlight
    return c


def draw_stop(s):
    c = Canvas(s)
    k = s * 0.2
    c.fill(c.rect(k + 0.6, k + 0.9, s - k + 0.6, s - k + 0.9, 2), (90, 90, 90), 0.35)
    c.fill(c.rect(k, k, s - k, s - k, 2), (20, 30, 60))
    c.fill(c.rect(k + 1.2, k + 1.2, s - k - 1.2, s - k - 1.2, 1.2), (55, 75, 140))
    c.fill(c.rect(k + 2, k + 2, s - k - 2, s / 2, 1), (110, 135, 200), 0.6)
    return c


def draw_settings(s):
    """A gear: twelve-sided wheel with eight teeth around a hole."""
    c = Canvas(s)
    m = s / 2
    teeth, r_out, r_in = 8, s * 0.46, s * 0.34

    def gear(x, y):
        dx, dy = x - m, y - m
        d = math.hypot(dx, dy)
        ang = (math.atan2(dy, dx) / (2 * math.pi) * teeth) % 1.0
        tooth = 0.18 < ang < 0.62
        return d <= (r_out if tooth else r_in) and d >= s * 0.13

    c.fill(lambda x, y: gear(x - 0.6, y - 0.8), (90, 90, 90), 0.35)
    c.fill(gear, (50, 60, 80))
    c.fill(lambda x, y: gear(x, y) and math.hypot(x - m, y - m) <= r_in - 1.2
           and math.hypot(x - m, y - m) >= s * 0.13 + 1.2, (120, 135, 165))
    c.fill(c.ring(m, m, s * 0.20, s * 0.27), (170, 182, 205), 0.7)
    return c


def draw_save(s):
    """A floppy disk: dark body, metal shutter at the top, white label below."""
    c = Canvas(s)
    k = s * 0.12
    x0, y0, x1, y1 = k, k, s - k, s - k
    body = c.polygon([(x0, y0), (x1 - 3, y0), (x1, y0 + 3), (x1, y1), (x0, y1)])
    c.fill(lambda x, y: body(x - 0.6, y - 0.8), (90, 90, 90), 0.35)
    c.fill(body, (25, 40, 95))
    w = x1 - x0
    c.fill(c.rect(x0 + w * 0.25, y0, x0 + w * 0.75, y0 + w * 0.34), (200, 205, 215))      # shutter
    c.fill(c.rect(x0 + w * 0.56, y0 + 1.5, x0 + w * 0.68, y0 + w * 0.28), (25, 40, 95))   # slot
    c.fill(c.rect(x0 + w * 0.14, y0 + w * 0.50, x1 - w * 0.14, y1 - 1.5, 1), (250, 250, 245))  # label
    for t in (0.62, 0.76):
        c.fill(c.rect(x0 + w * 0.22, y0 + w * t, x1 - w * 0.22, y0 + w * t + 1.0), (150, 160, 190))
    return c


def draw_quit(s):
    """An open door with an arrow leaving through it."""
    c = Canvas(s)
    f = s / 24.0
    c.fill(c.rect(9 * f, 3 * f, 19 * f, 21 * f), (70, 45, 20))                     # frame
    c.fill(c.rect(10.2 * f, 4.2 * f, 17.8 * f, 21 * f), (250, 245, 225))          # daylight
    door = c.polygon([(10.2 * f, 4.2 * f), (15.5 * f, 6 * f), (15.5 * f, 22.5 * f), (10.2 * f, 21 * f)])
    c.fill(door, (160, 95, 35))
    c.fill(c.disc(14.2 * f, 13.5 * f, 0.9 * f), (250, 210, 60))                  # handle
    arrow = c.polygon([(1.5 * f, 10.5 * f), (6.5 * f, 10.5 * f), (6.5 * f, 7.5 * f), (11.5 * f, 12.5 * f),
                       (6.5 * f, 17.5 * f), (6.5 * f, 14.5 * f), (1.5 * f, 14.5 * f)])
    c.fill(lambda x, y: arrow(x - 0.6, y - 0.8), (60, 60, 60), 0.35)
    c.fill(arrow, (20, 130, 40))
    return c


def draw_clock(s):
    c = Canvas(s)
    tile(c, (70, 110, 190), (30, 55, 120))
    m = s / 2
    r = s * 0.42
    c.fill(c.disc(m, m, r), (40, 45, 60))
    c.fill(c.disc(m, m, r - 1.4), (252, 252, 245))
    for h in range(12):
        a = h * math.pi / 6
        long_tick = h % 3 == 0
        r0 = r - (3.2 if long_tick else 2.5)
        c.fill(c.segment(m + r0 * math.sin(a), m - r0 * math.cos(a),
                         m + (r - 1.8) * math.sin(a), m - (r - 1.8) * math.cos(a),
                         1.1 if long_tick else 0.7), (40, 45, 60))
    # ten past ten, the hour hand short and broad, the minute hand long; a red seconds hand
    for ang, length, width, col in ((-60, 0.50, 1.6, (30, 30, 40)), (60, 0.75, 1.2, (30, 30, 40)),
                                    (160, 0.80, 0.6, (210, 20, 20))):
        a = math.radians(ang)
        c.fill(c.segment(m, m, m + r * length * math.sin(a), m - r * length * math.cos(a), width), col)
    c.fill(c.disc(m, m, 1.1), (210, 20, 20))
    return c


def draw_microphone(s, live):
    """A microphone on its stand, on a grey panel when stopped; live: a blue panel, a red
    microphone, sound waves and a red light."""
    c = Canvas(s)
    f = s / 32.0
    if live:
        tile(c, (70, 110, 190), (30, 55, 120))
    else:
        tile(c, (120, 126, 140), (78, 84, 98))
    head = (225, 35, 35) if live else (200, 204, 212)
    grill = (255, 150, 140) if live else (150, 155, 165)
    metal = (235, 238, 245) if live else (200, 204, 212)
    capsule = c.rect(11 * f, 3 * f, 21 * f, 19 * f, 5 * f)
    c.fill(lambda x, y: capsule(x - 0.6, y - 0.8), (10, 10, 30), 0.35)
    c.fill(capsule, head)
    for yy in (7, 10, 13, 16):
        c.fill(c.rect(13 * f, yy * f, 19 * f, yy * f + 1.0), grill)
    # the fork that holds the capsule, the stem and the foot
    c.fill(lambda x, y: (8.5 * f <= x <= 23.5 * f and y >= 12 * f and
                         (x - 16 * f) ** 2 + (y - 15 * f) ** 2 <= (7.5 * f) ** 2 and
                         (x - 16 * f) ** 2 + (y - 15 * f) ** 2 >= (6.2 * f) ** 2), metal)
    c.fill(c.rect(15.2 * f, 22 * f, 16.8 * f, 27 * f), metal)
    c.fill(c.rect(10 * f, 27 * f, 22 * f, 29 * f, 1), metal)
    if live:
        for r in (9.5, 12.5):
            for side in (-1, 1):
                c.fill(lambda x, y, r=r, side=side:
                       side * (x - 16 * f) > 0 and abs(y - 11 * f) < 0.6 * abs(x - 16 * f)
                       and (r - 0.7) * f <= math.hypot(x - 16 * f, y - 11 * f) <= (r + 0.7) * f,
                       (255, 210, 80))
        c.fill(c.disc(27 * f, 26 * f, 3.2 * f), (120, 0, 0))
        c.fill(c.disc(27 * f, 26 * f, 2.4 * f), (255, 40, 40))
    return c


def draw_icon(s):
    """The recorder's icon: the live microphone on a round badge, readable down to 16 pixels."""
    if s <= 16:
        return draw_small_icon(s)
    c = Canvas(s)
    f = s / 32.0
    c.fill(c.disc(16 * f, 16 * f, 15.5 * f), (30, 50, 110))
    c.fill(c.disc(16 * f, 16 * f, 14.2 * f), (60, 100, 190))
    capsule = c.rect(11.5 * f, 4.5 * f, 20.5 * f, 19 * f, 4.5 * f)
    c.fill(capsule, (235, 235, 240))
    for yy in (8, 11, 14):
        c.fill(c.rect(13.5 * f, yy * f, 18.5 * f, yy * f + max(1.0, f)), (140, 150, 175))
    white = (235, 235, 240)
    c.fill(lambda x, y: (y >= 13 * f and 7.2 * f <= math.hypot(x - 16 * f, y - 14.5 * f) <= 8.8 * f), white)
    c.fill(c.rect(15 * f, 22.5 * f, 17 * f, 26 * f), white)
    c.fill(c.rect(11 * f, 25.5 * f, 21 * f, 27.5 * f, 1), white)
    c.fill(c.disc(25 * f, 25 * f, 5 * f), (255, 255, 255))
    c.fill(c.disc(25 * f, 25 * f, 3.8 * f), (225, 25, 25))
    return c


def draw_small_icon(s):
    """The icon at 16 pixels: the same badge with a plainer microphone on whole pixels, since the
    scaled-down drawing blurs into a smudge."""
    c = Canvas(s)
    f = s / 16.0
    white = (245, 245, 250)
    c.fill(c.disc(8 * f, 8 * f, 8 * f), (30, 50, 110))
    c.fill(c.disc(8 * f, 8 * f, 7.2 * f), (60, 100, 190))
    c.fill(c.rect(6 * f, 2 * f, 10 * f, 9 * f, 2 * f), white)
    c.fill(lambda x, y: y >= 7 * f and 3.0 * f <= math.hypot(x - 8 * f, y - 7 * f) <= 4.0 * f, white)
    c.fill(c.rect(7 * f, 11 * f, 9 * f, 13 * f), white)
    c.fill(c.rect(5 * f, 13 * f, 11 * f, 14 * f), white)
    c.fill(c.disc(12.5 * f, 12.5 * f, 3.4 * f), (255, 255, 255))
    c.fill(c.disc(12.5 * f, 12.5 * f, 2.5 * f), (225, 25, 25))
    return c


# ---- file formats -------------------------------------------------------------------------

def palette_of(rows):
    """An 8-bit colour table for rows of RGB pixels, the background first. Colours are merged at
    a coarser step until at most 256 remain."""
    step = 1
    while True:
        quant = lambda c: c if step == 1 or c == BACKGROUND else \
            tuple(min(254, (v // step) * step + step // 2) for v in c)
        colours = {BACKGROUND: 0}
        for row in rows:
            for px in row:
                colours.setdefault(quant(px), len(colours))
        if len(colours) <= 256:
            return colours, quant
        step *= 2


def bmp_8bit(rows):
    colours, quant = palette_of(rows)
    table = sorted(colours, key=colours.get)
    table += [(0, 0, 0)] * (256 - len(table))
    h, w = len(rows), len(rows[0])
    stride = (w + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):                       # bottom-up rows
        line = bytes(colours[quant(px)] for px in row)
        pixels += line + bytes(stride - w)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    pal = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in table)
    offset = 14 + len(info) + len(pal)
    head = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    return head + info + pal + bytes(pixels)


def ico(canvases):
    """An icon file with one 32-bit image (alpha and an AND mask) per canvas."""
    images = []
    for c in canvases:
        s = c.size
        xor = bytearray()
        mask = bytearray()
        mask_stride = ((s + 31) // 32) * 4
        for row in reversed(c.px):
            bits = 0
            line = bytearray()
            for i, (r, g, b, a) in enumerate(row):
                xor += bytes((int(round(b)), int(round(g)), int(round(r)), int(round(a * 255))))
                if a < 0.5:
                    bits |= 0x80 >> (i % 8)
                if i % 8 == 7:
                    line.append(bits)
                    bits = 0
            line += bytes(mask_stride - len(line))
            mask += line
        info = struct.pack('<IiiHHIIiiII', 40, s, 2 * s, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((s, info + bytes(xor) + bytes(mask)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b''.join(d for _, d in images)


# name: (drawing, size, blank columns on the right). The button pictures keep a blank strip on
# their right, since common controls put a button's text right against its picture.
PICTURES = {
    'clock.bmp': (draw_clock, 24, 0),
    'record.bmp': (draw_record, 24, 4),
    'settings.bmp': (draw_settings, 24, 4),
    'save.bmp': (draw_save, 24, 4),
    'quit.bmp': (draw_quit, 24, 4),
    'state_recording.bmp': (lambda s: draw_microphone(s, True), 32, 0),
    'state_stopped.bmp': (lambda s: draw_microphone(s, False), 32, 0),
    'stop.bmp': (draw_stop, 24, 4),
}


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: gen-recorder-art.py OUTPUT_DIR')
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (draw, size, pad) in PICTURES.items():
        rows = [row + [BACKGROUND] * pad for row in draw(size).on(BACKGROUND)]
        write(os.path.join(out, name), bmp_8bit(rows))
    write(os.path.join(out, 'recorder.ico'), ico([draw_icon(32), draw_icon(16)]))


if __name__ == '__main__':
    main()
