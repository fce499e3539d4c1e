#!/usr/bin/env python3
"""Draw the images of the resource bundle into images/ beside this script,
and the suite's icon for the hicolor theme (PNGs of every size and an SVG)
into packaging/icons/.

The files are committed, so the build needs no Python; rerun this script
(it needs only Pillow) after changing the artwork:

    python3 resources/draw_images.py
"""

import math
import os
import sys

try:
    from PIL import Image, ImageChops, ImageDraw
except ImportError:
    sys.exit("draw_images.py needs Pillow (Debian package python3-pil)")

# Everything is drawn at SS times the final size, then downscaled, so the
# edges come out anti-aliased.
SS = 4

GREEN = (0x55, 0xAA, 0x7F)
WHITE = (0xFF, 0xFF, 0xFF)
LIGHT = (0xE8, 0xE8, 0xE8)
DARK = (0x4F, 0x4F, 0x4F)

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")
ICON_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons")
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def mix(a, b, t):
    """Colour a moved towards b by t (0..1)."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    """An RGBA image built from supersampled coverage masks; shapes are
    given in final-pixel units."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.size = (w * SS, h * SS)
        self.img = Image.new("RGBA", (w, h), (0, 0, 0, 0))

    def mask(self):
        return Image.new("L", self.size, 0)

    # ImageDraw overwrites RGBA pixels instead of blending, so each shape is
    # a coverage mask, downscaled and then composited in a flat colour.
    def paint(self, mask, rgb, alpha=1.0):
        small = mask.resize((self.w, self.h), Image.LANCZOS)
        layer = Image.new("RGBA", (self.w, self.h), rgb + (0,))
        layer.putalpha(small.point(lambda v: round(v * alpha)))
        self.img = Image.alpha_composite(self.img, layer)

    def result(self):
        return self.img


def _pt(x, y):
    # Final-pixel coordinates to supersampled pixel-index coordinates.
    return (x * SS - 0.5, y * SS - 0.5)


def _box(x0, y0, x1, y1):
    return (round(x0 * SS), round(y0 * SS), round(x1 * SS) - 1, round(y1 * SS) - 1)


def fill_ellipse(m, x0, y0, x1, y1):
    ImageDraw.Draw(m).ellipse(_box(x0, y0, x1, y1), fill=255)
    return m


def fill_polygon(m, points):
    ImageDraw.Draw(m).polygon([_pt(x, y) for x, y in points], fill=255)
    return m


def fill_rrect(m, x0, y0, x1, y1, rx, ry=None):
    """Rounded rectangle; rx != ry gives elliptic corners, which turn round
    again when Qt stretches the image unevenly."""
    ry = rx if ry is None else ry
    d = ImageDraw.Draw(m)
    if x1 - x0 > 2 * rx:
        d.rectangle(_box(x0 + rx, y0, x1 - rx, y1), fill=255)
    if y1 - y0 > 2 * ry:
        d.rectangle(_box(x0, y0 + ry, x1, y1 - ry), fill=255)
    for cx, cy in ((x0, y0), (x1 - 2 * rx, y0), (x0, y1 - 2 * ry), (x1 - 2 * rx, y1 - 2 * ry)):
        d.ellipse(_box(cx, cy, cx + 2 * rx, cy + 2 * ry), fill=255)
    return m


def stroke(m, points, width):
    """Polyline with round caps and joins."""
    r = width / 2.0
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        length = math.hypot(bx - ax, by - ay)
        nx, ny = -(by - ay) / length * r, (bx - ax) / length * r
        fill_polygon(m, [(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)])
    for x, y in points:
        fill_ellipse(m, x - r, y - r, x + r, y + r)
    return m


def ring(outer, inner):
    """Mask of outer minus inner."""
    return ImageChops.subtract(outer, inner)


# --- title-strip buttons ----------------------------------------------------

def title_button(glyph, hover):
    c = Canvas(28, 28)
    # Qt shows these at 16x16, so the glyph strokes are thick.
    c.paint(fill_rrect(c.mask(), 1, 1, 27, 27, 6), WHITE, 0.42 if hover else 0.16)
    border = ring(fill_rrect(c.mask(), 1, 1, 27, 27, 6), fill_rrect(c.mask(), 2.5, 2.5, 25.5, 25.5, 4.5))
    c.paint(border, WHITE, 0.55 if hover else 0.30)
    if glyph == "min":
        g = stroke(c.mask(), [(8.5, 16.5), (19.5, 16.5)], 3.6)
    else:
        g = stroke(c.mask(), [(9, 9), (19, 19)], 3.4)
        stroke(g, [(19, 9), (9, 19)], 3.4)
    c.paint(g, WHITE)
    return c.result()


# --- back button (CSS border-image stretched to 51x22) ----------------------

def back_face(h, hover):
    c = Canvas(24, h)
    # Corner radii are pre-squashed so the ends are round once stretched.
    sx, sy = 51 / 24.0, 22.0 / h
    r_final = 10.0
    outer = fill_rrect(c.mask(), 0.25, 0.25, 23.75, h - 0.25, r_final / sx, r_final / sy)
    inset_x, inset_y = 1.1 / sx, 1.1 / sy
    inner = fill_rrect(c.mask(), 0.25 + inset_x, 0.25 + inset_y, 23.75 - inset_x, h - 0.25 - inset_y,
                       (r_final - 1.1) / sx, (r_final - 1.1) / sy)
    c.paint(inner, WHITE, 0.26 if hover else 0.10)
    c.paint(ring(outer, inner), WHITE, 0.60 if hover else 0.28)
    return c.result()


# --- shield logo ------------------------------------------------------------

def shield_points(x0, y0, x1, y1, n=48):
    """Shield outline inside the box: a shallow peaked top, straight flanks,
    and sides curving into a point at the bottom."""
    w, h = x1 - x0, y1 - y0

    def p(u, v):
        return (x0 + u * w, y0 + v * h)

    def quad(a, ctrl, b):
        return [tuple((1 - t) ** 2 * a[i] + 2 * (1 - t) * t * ctrl[i] + t * t * b[i] for i in (0, 1))
                for t in (k / n for k in range(n + 1))]

    right = quad(p(0.5, 0.0), p(0.78, 0.13), p(1.0, 0.11)) + [p(1.0, 0.50)] + \
        quad(p(1.0, 0.50), p(0.98, 0.82), p(0.5, 1.0))[1:]
    left = [(2 * (x0 + w / 2) - x, y) for x, y in reversed(right[:-1])]
    return right + left[:-1]


def offset_polygon(points, d):
    """Move a clockwise outline inwards by d, mitring the corners, so a rim
    drawn between the two has an even width all round."""
    def normal(a, b):
        dx, dy = b[0] - a[0], b[1] - a[1]
        length = math.hypot(dx, dy)
        return (-dy / length, dx / length)

    n = len(points)
    out = []
    for i in range(n):
        n1 = normal(points[i - 1], points[i])
        n2 = normal(points[i], points[(i + 1) % n])
        k = d / (1.0 + n1[0] * n2[0] + n1[1] * n2[1])
        out.append((points[i][0] + (n1[0] + n2[0]) * k, points[i][1] + (n1[1] + n2[1]) * k))
    return out


def shield(w, h, sw, sh, layers):
    """Shield of sw x sh centred in a w x h image, painted as nested rims
    (inset, colour) from the outside in, with a white check mark."""
    c = Canvas(w, h)
    x0, y0 = (w - sw) / 2.0, (h - sh) / 2.0
    outline = shield_points(x0, y0, x0 + sw, y0 + sh)
    for inset, rgb in layers:
        pts = offset_polygon(outline, inset) if inset else outline
        c.paint(fill_polygon(c.mask(), pts), rgb)
    pts = [(x0 + sw * 0.30, y0 + sh * 0.50), (x0 + sw * 0.45, y0 + sh * 0.64),
           (x0 + sw * 0.71, y0 + sh * 0.35)]
    c.paint(stroke(c.mask(), pts, sw * 0.12), WHITE)
    return c.result()


# --- list row background ----------------------------------------------------

def row_background():
    w, h = 418, 80
    # Flat white: the row's labels repeat this image from their own origin,
    # so any gradient would show as bands behind the text.
    img = Image.new("RGB", (w, h), WHITE)
    # Separator between rows, softened by a paler line above it.
    img.paste(LIGHT, (0, h - 1, w, h))
    img.paste(mix(LIGHT, WHITE, 0.5), (0, h - 2, w, h - 1))
    return img


# --- on/off switch ----------------------------------------------------------

def switch(on):
    w, h = 76, 20
    c = Canvas(w, h)
    track = fill_rrect(c.mask(), 0.5, 0.5, w - 0.5, h - 0.5, (h - 1) / 2.0)
    if on:
        c.paint(track, mix(GREEN, DARK, 0.25))
        c.paint(fill_rrect(c.mask(), 1.5, 1.5, w - 1.5, h - 1.5, (h - 3) / 2.0), GREEN)
        # "I" power symbol in the free half.
        c.paint(stroke(c.mask(), [(22, 6), (22, 14)], 2.4), WHITE)
        kx = w - h
    else:
        c.paint(track, mix(LIGHT, DARK, 0.25))
        c.paint(fill_rrect(c.mask(), 1.5, 1.5, w - 1.5, h - 1.5, (h - 3) / 2.0), LIGHT)
        # "O" power symbol in the free half.
        o = ring(fill_ellipse(c.mask(), 49, 5, 59, 15), fill_ellipse(c.mask(), 51.3, 7.3, 56.7, 12.7))
        c.paint(o, DARK, 0.7)
        kx = 0
    # Knob: soft shadow, grey edge, white face.
    c.paint(fill_ellipse(c.mask(), kx + 2, 2.6, kx + h - 2, h - 1.4), DARK, 0.30)
    c.paint(fill_ellipse(c.mask(), kx + 2, 2, kx + h - 2, h - 2), mix(LIGHT, DARK, 0.15))
    c.paint(fill_ellipse(c.mask(), kx + 2.8, 2.8, kx + h - 2.8, h - 2.8), WHITE)
    return c.result()


# --- return button ----------------------------------------------------------

def return_button(hover):
    w, h = 60, 22
    c = Canvas(w, h)
    face = mix(GREEN, WHITE, 0.22) if hover else GREEN
    c.paint(fill_rrect(c.mask(), 0.5, 0.5, w - 0.5, h - 0.5, 6), mix(GREEN, DARK, 0.25))
    c.paint(fill_rrect(c.mask(), 1.5, 1.5, w - 1.5, h - 1.5, 5), face)
    # Faint top highlight gives the face a little relief.
    hi = ImageChops.subtract(fill_rrect(c.mask(), 1.5, 1.5, w - 1.5, h - 1.5, 5),
                             fill_rrect(c.mask(), 1.5, 2.5, w - 1.5, h - 1.5, 5))
    c.paint(hi, WHITE, 0.35)
    arrow = stroke(c.mask(), [(21, 11), (39, 11)], 2.6)
    stroke(arrow, [(27, 5.5), (21, 11), (27, 16.5)], 2.6)
    c.paint(arrow, WHITE)
    return c.result()


# --- the suite's icon ----------------------------------------------------------

def icon_layers(scale):
    # Tray panels may be light or dark: a dark-green edge and a white line
    # keep the shield outlined on either.
    return [(0, mix(GREEN, DARK, 0.45)), (1.3 * scale, WHITE), (2.5 * scale, GREEN)]


def icon(size):
    scale = size / 32.0
    return shield(size, size, 28 * scale, 31 * scale, icon_layers(scale))


def icon_svg():
    """The same shield as an SVG on a 32-unit canvas: the rims as polygons
    from the same outline, the check mark as a round-capped stroke."""
    size, sw, sh = 32, 28, 31
    x0, y0 = (size - sw) / 2.0, (size - sh) / 2.0
    outline = shield_points(x0, y0, x0 + sw, y0 + sh)
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (size, size, size, size)]
    for inset, rgb in icon_layers(1.0):
        pts = offset_polygon(outline, inset) if inset else outline
        parts.append('  <polygon fill="%s" points="%s"/>'
                     % ("#%02x%02x%02x" % rgb, " ".join("%.2f,%.2f" % p for p in pts)))
    check = [(x0 + sw * 0.30, y0 + sh * 0.50), (x0 + sw * 0.45, y0 + sh * 0.64),
             (x0 + sw * 0.71, y0 + sh * 0.35)]
    parts.append('  <polyline fill="none" stroke="#ffffff" stroke-width="%.2f" stroke-linecap="round"'
                 ' stroke-linejoin="round" points="%s"/>'
                 % (sw * 0.12, " ".join("%.2f,%.2f" % p for p in check)))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def write_icons():
    for size in HICOLOR_SIZES:
        path = os.path.join(ICON_DIR, "%dx%d" % (size, size), "tessavor.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        icon(size).save(path, optimize=True)
    path = os.path.join(ICON_DIR, "scalable", "tessavor.svg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(icon_svg())


# name: (size Qt lays the image out with, drawing function)
IMAGES = {
    "min.png": ((28, 28), lambda: title_button("min", False)),
    "min_enter.png": ((28, 28), lambda: title_button("min", True)),
    "close.png": ((28, 28), lambda: title_button("close", False)),
    "close_enter.png": ((28, 28), lambda: title_button("close", True)),
    "blank.png": ((24, 11), lambda: back_face(11, False)),
    "blank_enter.png": ((24, 14), lambda: back_face(14, True)),
    "logo.png": ((30, 34), lambda: shield(30, 34, 28, 32, [(0, WHITE), (2.6, GREEN)])),
    "bg.png": ((418, 80), row_background),
    "btn_on.png": ((76, 20), lambda: switch(True)),
    "btn_off.png": ((76, 20), lambda: switch(False)),
    "tessavor.png": ((32, 32), lambda: icon(32)),
    "return.png": ((60, 22), lambda: return_button(False)),
    "return_hover.png": ((60, 22), lambda: return_button(True)),
}


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for name, (size, draw) in IMAGES.items():
        path = os.path.join(OUT_DIR, name)
        # No timestamps or other metadata, so reruns give identical files.
        draw().save(path, optimize=True)
        with Image.open(path) as saved:
            if saved.size != size:
                sys.exit("%s came out %dx%d, expected %dx%d" % ((name,) + saved.size + size))
    write_icons()


if __name__ == "__main__":
    main()
