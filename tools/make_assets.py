#!/usr/bin/env python3
"""Draws the page's binary assets and the application icons.

Everything is made from Debian packages: Open Sans from fonts-open-sans
(compressed with woff2_compress), the licence from base-files, pictures drawn
here as SVG and rendered with rsvg-convert and ImageMagick, the clips encoded
with ffmpeg/libx264. Run through scripts/make-assets; the output is committed.
Random choices come from fixed seeds, so a rerun gives the same pictures.
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BRAND = os.path.join(ROOT, "dist-suite", "suite-brand")
MOTION = os.path.join(ROOT, "dist-suite", "motion")
ICONS = os.path.join(ROOT, "icons", "suite")
FONTS = "/usr/share/fonts/truetype/open-sans"
LICENCE = "/usr/share/common-licenses/Apache-2.0"


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def render(svg_text, png, width, height):
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False, encoding="utf-8") as f:
        f.write(svg_text)
    try:
        run("rsvg-convert", "-w", str(width), "-h", str(height), "-o", png, f.name)
    finally:
        os.unlink(f.name)


# ---------------------------------------------------------------- the star

STAR_DEFS = """
<linearGradient id="{p}hi-{d}" gradientUnits="userSpaceOnUse" x1="{tx}" y1="{ty}" x2="0" y2="0">
 <stop offset="0" stop-color="#ffd200"/><stop offset=".55" stop-color="#ffd200"/>
 <stop offset=".86" stop-color="#fff3b0"/><stop offset="1" stop-color="#fffbea"/></linearGradient>
<linearGradient id="{p}lo-{d}" gradientUnits="userSpaceOnUse" x1="{tx}" y1="{ty}" x2="0" y2="0">
 <stop offset="0" stop-color="#6f5520"/><stop offset=".45" stop-color="#a8863f"/>
 <stop offset=".8" stop-color="#c6a15b"/><stop offset="1" stop-color="#f1d48a"/></linearGradient>
"""


def star(prefix, ring=True, aura=True, glow=1.0):
    """The four-pointed star in a 1024-unit box centred on 0."""
    defs = []
    shapes = []
    if aura:
        defs.append(f'<radialGradient id="{prefix}aura"><stop offset="0" stop-color="#ffd200" stop-opacity=".30"/>'
                    f'<stop offset=".55" stop-color="#c6a15b" stop-opacity=".09"/>'
                    f'<stop offset="1" stop-color="#c6a15b" stop-opacity="0"/></radialGradient>')
        shapes.append(f'<circle r="470" fill="url(#{prefix}aura)"/>')
    if ring:
        defs.append(f'<linearGradient id="{prefix}ring" x1="0" y1="0" x2="1" y2="1">'
                    f'<stop offset="0" stop-color="#ffd200" stop-opacity=".6"/>'
                    f'<stop offset=".5" stop-color="#c6a15b" stop-opacity=".14"/>'
                    f'<stop offset="1" stop-color="#a8863f" stop-opacity=".45"/></linearGradient>')
        shapes.append(f'<circle r="352" fill="none" stroke="url(#{prefix}ring)" stroke-width="4"/>')
        for i, (x, y) in enumerate([(-249, -249), (249, -249), (249, 249), (-249, 249)]):
            shapes.append(f'<circle cx="{x}" cy="{y}" r="9" fill="#c6a15b" opacity="{0.95 if i == 0 else 0.55}"/>')
    tip, waist = 430, 92
    # Directions: up, right, down, left. Top and right points are bright on
    # their left facet, bottom and left points on their right facet.
    for d, (ux, uy) in enumerate([(0, -1), (1, 0), (0, 1), (-1, 0)]):
        px, py = -uy, ux  # the point's "right" when looking out along it
        tx, ty = ux * tip, uy * tip
        defs.append(STAR_DEFS.format(p=prefix, d=d, tx=tx, ty=ty))
        ox, oy = ux * 15, uy * 15
        left = f"{ox},{oy} {tx + ox},{ty + oy} {ox + (ux - px) * waist},{oy + (uy - py) * waist}"
        right = f"{ox},{oy} {tx + ox},{ty + oy} {ox + (ux + px) * waist},{oy + (uy + py) * waist}"
        bright_left = d in (0, 1)
        shapes.append(f'<polygon points="{left}" fill="url(#{prefix}{"hi" if bright_left else "lo"}-{d})"/>')
        shapes.append(f'<polygon points="{right}" fill="url(#{prefix}{"lo" if bright_left else "hi"}-{d})"/>')
    defs.append(f'<radialGradient id="{prefix}core"><stop offset="0" stop-color="#ffffff" stop-opacity="{glow}"/>'
                f'<stop offset=".35" stop-color="#fffbea" stop-opacity="{0.85 * glow}"/>'
                f'<stop offset=".7" stop-color="#ffd200" stop-opacity="{0.25 * glow}"/>'
                f'<stop offset="1" stop-color="#ffd200" stop-opacity="0"/></radialGradient>')
    shapes.append(f'<circle r="132" fill="url(#{prefix}core)"/>')
    shapes.append('<path d="M0,-64 L10,-10 L64,0 L10,10 L0,64 L-10,10 L-64,0 L-10,-10 Z" fill="#fff"/>')
    return "".join(defs), "".join(shapes)


def suite_icon_svg(size):
    """A gold star with a glowing centre and a thin gold orbit ring on a dark rounded square."""
    defs, shapes = star("m-", ring=True, aura=True)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 1024 1024">
<defs>{defs}
<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#2a2e3a"/>
<stop offset=".45" stop-color="#10131a"/><stop offset="1" stop-color="#07080b"/></linearGradient>
<linearGradient id="orbit" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ffd86a"/>
<stop offset="1" stop-color="#a8863f"/></linearGradient></defs>
<rect x="24" y="24" width="976" height="976" rx="224" fill="url(#tile)"/>
<rect x="25" y="25" width="974" height="974" rx="223" fill="none" stroke="#fff" stroke-opacity=".12" stroke-width="3"/>
<g transform="translate(512 512) scale(.92)">{shapes}
<ellipse rx="430" ry="150" fill="none" stroke="url(#orbit)" stroke-width="14" transform="rotate(-24)" opacity=".9"/>
</g></svg>"""


# ---------------------------------------------------------------- wordmark

# Stroke outlines of the letters on a 20 x 28 cell (x, y from the top left).
LETTERS = {
    "N": ["M2,28 V2 L18,26 V0"], "O": ["M10,1 C-2,1 -2,27 10,27 C22,27 22,1 10,1 Z"],
    "R": ["M2,28 V1 H11 C19,1 19,14 11,14 H2 M10,14 L18,28"], "V": ["M1,0 L10,28 L19,0"],
    "D": ["M2,1 V27 H8 C21,27 21,1 8,1 Z"], "I": ["M10,0 V28"],
    "G": ["M18,6 C15,0 3,0 2,11 C1,24 8,27 11,27 C15,27 18,25 18,21 V15 H11"],
    "T": ["M1,1 H19 M10,1 V28"], "A": ["M1,28 L10,0 L19,28 M4.5,18 H15.5"], "L": ["M3,0 V27 H18"],
}


# Where each letter's ink starts and ends in its cell.
INK = {"N": (2, 18), "O": (1, 19), "R": (2, 18), "V": (1, 19), "D": (2, 18), "I": (10, 10), "G": (2, 18),
       "T": (1, 19), "A": (1, 19), "L": (3, 18)}


def wordmark_svg():
    parts = []
    x = 2.0
    for word, scale, top, gap in [("NORV", 1.0, 2, 5.5), ("DIGITAL", 0.72, 6, 5.2)]:
        for ch in word:
            left, right = INK[ch]
            parts.append(f'<g transform="translate({x - left * scale:.2f} {top}) scale({scale})">'
                         f'<path d="{LETTERS[ch][0]}"/></g>')
            x += (right - left) * scale + gap
        x += 7
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="218" height="32" viewBox="0 0 218 32">
<title>Norv Digital</title>
<g fill="none" stroke="#fff" stroke-width="4.2" stroke-linecap="round" stroke-linejoin="round">{"".join(parts)}</g>
</svg>
"""


# ---------------------------------------------------------------- the sky

def sky_svg():
    rng = random.Random(7)
    stars = []
    for _ in range(780):
        x = rng.uniform(0, 1800)
        y = rng.betavariate(1.1, 1.9) * 620
        r = rng.choice([0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.3, 1.6, 2.0]) * (1.3 if x > 900 else 1)
        o = rng.uniform(0.25, 0.95)
        colour = rng.choice(["#ffffff", "#ffffff", "#ffffff", "#fff3d0", "#d8e4ff", "#ffe9a8"])
        stars.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.2f}" fill="{colour}" opacity="{o:.2f}"/>')
    bright = []
    for _ in range(14):
        x, y = rng.uniform(950, 1760), rng.uniform(30, 560)
        s = rng.uniform(5, 11)
        bright.append(f'<g transform="translate({x:.1f} {y:.1f})" opacity="{rng.uniform(.5, .9):.2f}">'
                      f'<circle r="{s * 1.6:.1f}" fill="url(#glint)"/>'
                      f'<path d="M0,{-s:.1f} L{s / 6:.2f},0 L0,{s:.1f} L{-s / 6:.2f},0 Z M{-s:.1f},0 L0,{s / 6:.2f} '
                      f'L{s:.1f},0 L0,{-s / 6:.2f} Z" fill="#fffbea"/></g>')
    return f"""<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1800 620" preserveAspectRatio="none">
<defs>
<radialGradient id="deep" cx="76%" cy="18%" r="90%"><stop offset="0" stop-color="#26344b"/>
<stop offset=".64" stop-color="#0e1421"/><stop offset="1" stop-color="#090e18"/></radialGradient>
<radialGradient id="haze" cx="72%" cy="40%" r="38%"><stop offset="0" stop-color="#3b4d72" stop-opacity=".55"/>
<stop offset="1" stop-color="#3b4d72" stop-opacity="0"/></radialGradient>
<radialGradient id="warm" cx="88%" cy="86%" r="30%"><stop offset="0" stop-color="#c6a15b" stop-opacity=".22"/>
<stop offset="1" stop-color="#c6a15b" stop-opacity="0"/></radialGradient>
<linearGradient id="band" x1="0" y1="1" x2="1" y2="0"><stop offset="0" stop-color="#8fa6d6" stop-opacity="0"/>
<stop offset=".5" stop-color="#8fa6d6" stop-opacity=".10"/><stop offset="1" stop-color="#8fa6d6" stop-opacity="0"/></linearGradient>
<radialGradient id="glint"><stop offset="0" stop-color="#fff3b0" stop-opacity=".7"/>
<stop offset="1" stop-color="#ffd200" stop-opacity="0"/></radialGradient>
</defs>
<rect width="1800" height="620" fill="url(#deep)"/>
<rect width="1800" height="620" fill="url(#haze)"/>
<rect width="1800" height="620" fill="url(#warm)"/>
<path d="M600,620 C900,420 1300,260 1800,80 V300 C1400,420 1000,560 880,620 Z" fill="url(#band)"/>
{chr(10).join(stars)}
{"".join(bright)}
</svg>
"""


# ---------------------------------------------------------------- products

PRODUCTS = {
    # id: (name, base, deep, accent)
    "dravi": ("Dravi", "#1c3b6e", "#0b1630", "#7fb2ff"),
    "vossik": ("Vossik", "#3c1f5c", "#140a24", "#c59bff"),
    "tavro": ("Tavro", "#6b2a1c", "#230c07", "#ff9a6b"),
    "quillary": ("Quillary", "#1d4f45", "#08201c", "#7fe0c4"),
    "brenic": ("Norv Brenic", "#4a3a12", "#1b1406", "#ffca19"),
    "kemto": ("Kemto", "#184d2b", "#07200f", "#7fd49c"),
}


def glyph(pid, accent):
    """The product's emblem in a 200-unit box centred on 0."""
    a = accent
    if pid == "dravi":  # a calendar page with a booked slot
        return (f'<rect x="-70" y="-62" width="140" height="128" rx="18" fill="none" stroke="{a}" stroke-width="12"/>'
                f'<path d="M-70,-24 H70" stroke="{a}" stroke-width="12"/>'
                f'<path d="M-36,-82 V-48 M36,-82 V-48" stroke="{a}" stroke-width="12" stroke-linecap="round"/>'
                f'<rect x="-40" y="0" width="34" height="30" rx="6" fill="{a}"/>'
                f'<rect x="10" y="0" width="34" height="30" rx="6" fill="{a}" opacity=".35"/>')
    if pid == "vossik":  # a speech bubble with a decision tick
        return (f'<path d="M-74,-56 H74 V40 H-10 L-44,70 V40 H-74 Z" fill="none" stroke="{a}" stroke-width="12" '
                f'stroke-linejoin="round"/><path d="M-34,-8 L-8,18 L38,-30" fill="none" stroke="{a}" '
                f'stroke-width="14" stroke-linecap="round" stroke-linejoin="round"/>')
    if pid == "tavro":  # a ticket with a star
        return (f'<path d="M-80,-44 H80 V-14 A16,16 0 0 0 80,14 V44 H-80 V14 A16,16 0 0 0 -80,-14 Z" fill="none" '
                f'stroke="{a}" stroke-width="12" stroke-linejoin="round"/>'
                f'<path d="M0,-26 L8,-8 L27,-6 L12,7 L17,26 L0,16 L-17,26 L-12,7 L-27,-6 L-8,-8 Z" fill="{a}"/>')
    if pid == "quillary":  # two stacked documents
        return (f'<rect x="-44" y="-74" width="100" height="126" rx="12" fill="none" stroke="{a}" stroke-width="10" '
                f'opacity=".5"/><rect x="-60" y="-56" width="100" height="130" rx="12" fill="#0006" stroke="{a}" '
                f'stroke-width="12"/><path d="M-38,-22 H18 M-38,6 H18 M-38,34 H0" stroke="{a}" stroke-width="10" '
                f'stroke-linecap="round"/>')
    if pid == "brenic":  # a shield around a clock
        return (f'<path d="M0,-84 L70,-58 V4 C70,46 38,72 0,86 C-38,72 -70,46 -70,4 V-58 Z" fill="none" '
                f'stroke="{a}" stroke-width="12" stroke-linejoin="round"/><circle r="34" fill="none" stroke="{a}" '
                f'stroke-width="10"/><path d="M0,-18 V2 L14,12" stroke="{a}" stroke-width="10" '
                f'stroke-linecap="round" fill="none"/>')
    # kemto: two chat bubbles
    return (f'<path d="M-78,-60 H30 V10 H-36 L-60,32 V10 H-78 Z" fill="none" stroke="{a}" stroke-width="11" '
            f'stroke-linejoin="round"/><path d="M-8,28 H78 V-22 H50" fill="none" stroke="{a}" stroke-width="11" '
            f'stroke-linejoin="round" opacity=".6"/><circle cx="-46" cy="-25" r="7" fill="{a}"/>'
            f'<circle cx="-24" cy="-25" r="7" fill="{a}"/><circle cx="-2" cy="-25" r="7" fill="{a}"/>')


def cover_svg(pid):
    name, base, deep, accent = PRODUCTS[pid]
    rng = random.Random(pid)
    dots = "".join(f'<circle cx="{rng.uniform(0, 800):.0f}" cy="{rng.uniform(0, 450):.0f}" '
                   f'r="{rng.uniform(.6, 1.8):.1f}" fill="#fff" opacity="{rng.uniform(.15, .6):.2f}"/>'
                   for _ in range(90))
    rings = "".join(f'<circle cx="560" cy="225" r="{r}" fill="none" stroke="{accent}" stroke-opacity="{o}" '
                    f'stroke-width="2"/>' for r, o in [(110, .5), (170, .3), (240, .18), (320, .1)])
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="800" height="450" viewBox="0 0 800 450">
<defs><radialGradient id="bg" cx="70%" cy="45%" r="85%"><stop offset="0" stop-color="{base}"/>
<stop offset="1" stop-color="{deep}"/></radialGradient>
<radialGradient id="glow" cx="560" cy="225" r="200" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="{accent}" stop-opacity=".35"/><stop offset="1" stop-color="{accent}" stop-opacity="0"/>
</radialGradient></defs>
<rect width="800" height="450" fill="url(#bg)"/>{dots}
<circle cx="560" cy="225" r="200" fill="url(#glow)"/>{rings}
<g transform="translate(560 225) scale(1.1)">{glyph(pid, accent)}</g>
<text x="56" y="250" font-family="Open Sans" font-weight="800" font-size="54" fill="#fff"
 letter-spacing="-2">{name}</text>
<rect x="56" y="278" width="48" height="5" rx="2.5" fill="{accent}"/>
</svg>"""


def icon_svg(pid):
    name, base, deep, accent = PRODUCTS[pid]
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="-128 -128 256 256">
<defs><linearGradient id="t" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{base}"/>
<stop offset="1" stop-color="{deep}"/></linearGradient></defs>
<rect x="-128" y="-128" width="256" height="256" rx="59" fill="url(#t)"/>
<rect x="-127" y="-127" width="254" height="254" rx="58" fill="none" stroke="#fff" stroke-opacity=".14" stroke-width="2"/>
<g transform="scale(.95)">{glyph(pid, accent)}</g></svg>"""


# ---------------------------------------------------------------- clips

FPS = 25
SECONDS = 5


def orbit_frame(i):
    """One frame of the Home stage loop; every motion has a whole number of cycles in 5 s."""
    t = i / (FPS * SECONDS)  # 0 .. 1, exclusive
    cx, cy = 560, 225
    parts = []
    for k, (rx, ry, tilt, speed, dots) in enumerate([(150, 54, -16, 1, 3), (250, 92, -16, -1, 4), (350, 128, -16, 1, 5)]):
        parts.append(f'<ellipse cx="{cx}" cy="{cy}" rx="{rx}" ry="{ry}" fill="none" stroke="#ffda86" '
                     f'stroke-opacity="{0.32 - k * 0.07:.2f}" stroke-width="1.6" transform="rotate({tilt} {cx} {cy})"/>')
        for d in range(dots):
            a = 2 * math.pi * (d / dots + speed * t)
            x = cx + rx * math.cos(a)
            y = cy + ry * math.sin(a)
            c, s = math.cos(math.radians(tilt)), math.sin(math.radians(tilt))
            xr = cx + (x - cx) * c - (y - cy) * s
            yr = cy + (x - cx) * s + (y - cy) * c
            parts.append(f'<circle cx="{xr:.2f}" cy="{yr:.2f}" r="14" fill="url(#spark)"/>'
                         f'<circle cx="{xr:.2f}" cy="{yr:.2f}" r="3.2" fill="#fff3b0"/>')
    rng = random.Random(11)
    for _ in range(40):
        x, y, ph = rng.uniform(0, 800), rng.uniform(0, 450), rng.uniform(0, 1)
        o = 0.15 + 0.55 * (0.5 + 0.5 * math.sin(2 * math.pi * (t * rng.choice([1, 2]) + ph)))
        parts.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="1.4" fill="#fff" opacity="{o:.2f}"/>')
    pulse = 0.75 + 0.25 * math.sin(2 * math.pi * t)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="800" height="450" viewBox="0 0 800 450">
<defs><radialGradient id="spark"><stop offset="0" stop-color="#ffd200" stop-opacity=".55"/>
<stop offset="1" stop-color="#ffd200" stop-opacity="0"/></radialGradient>
<radialGradient id="core" cx="{cx}" cy="{cy}" r="190" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#ffe9a0" stop-opacity="{0.42 * pulse:.3f}"/>
<stop offset=".4" stop-color="#c6a15b" stop-opacity="{0.16 * pulse:.3f}"/>
<stop offset="1" stop-color="#c6a15b" stop-opacity="0"/></radialGradient></defs>
<rect width="800" height="450" fill="#000"/>
<circle cx="{cx}" cy="{cy}" r="190" fill="url(#core)"/>
{"".join(parts)}
</svg>"""


def victory_frame(i):
    t = i / (FPS * SECONDS)
    rays = []
    for k in range(12):
        a = 360 * (k / 12) + 360 * t
        rays.append(f'<path d="M0,0 L-9,-100 L9,-100 Z" fill="url(#ray)" transform="rotate({a:.2f})"/>')
    sparks = []
    for k in range(8):
        a = 2 * math.pi * (k / 8 - t)
        r = 70 + 8 * math.sin(2 * math.pi * (2 * t + k / 8))
        o = 0.3 + 0.6 * (0.5 + 0.5 * math.sin(2 * math.pi * (t + k / 8)))
        sparks.append(f'<circle cx="{r * math.cos(a):.2f}" cy="{r * math.sin(a):.2f}" r="3" fill="#fff3b0" '
                      f'opacity="{o:.2f}"/>')
    pulse = 0.8 + 0.2 * math.sin(2 * math.pi * t)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="216" height="216" viewBox="-108 -108 216 216">
<defs><linearGradient id="ray" x1="0" y1="0" x2="0" y2="-100" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#ffd200" stop-opacity=".5"/><stop offset="1" stop-color="#ffd200" stop-opacity="0"/>
</linearGradient><radialGradient id="g"><stop offset="0" stop-color="#fff1b4" stop-opacity="{0.8 * pulse:.3f}"/>
<stop offset=".6" stop-color="#ffbe18" stop-opacity="{0.3 * pulse:.3f}"/>
<stop offset="1" stop-color="#cf7a03" stop-opacity="0"/></radialGradient></defs>
<rect x="-108" y="-108" width="216" height="216" fill="#000"/>
{"".join(rays)}<circle r="60" fill="url(#g)"/>{"".join(sparks)}
</svg>"""


def clip(name, frame, width, height, crf):
    out = os.path.join(MOTION, name + ".mp4")
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(FPS * SECONDS):
            render(frame(i), os.path.join(tmp, f"f{i:03d}.png"), width, height)
        run("ffmpeg", "-loglevel", "error", "-y", "-framerate", str(FPS), "-i", os.path.join(tmp, "f%03d.png"),
            "-c:v", "libx264", "-preset", "slow", "-crf", str(crf), "-pix_fmt", "yuv420p", "-profile:v", "main",
            "-g", str(FPS * SECONDS), "-an", "-movflags", "+faststart", "-map_metadata", "-1",
            "-fflags", "+bitexact", "-flags:v", "+bitexact", out)


# ---------------------------------------------------------------- main

def main():
    for d in (BRAND, MOTION, ICONS):
        os.makedirs(d, exist_ok=True)

    for face, src in [("regular", "OpenSans-Regular"), ("700", "OpenSans-Bold"), ("800", "OpenSans-ExtraBold"),
                      ("700italic", "OpenSans-BoldItalic")]:
        with tempfile.TemporaryDirectory() as tmp:
            ttf = os.path.join(tmp, src + ".ttf")
            shutil.copyfile(os.path.join(FONTS, src + ".ttf"), ttf)
            run("woff2_compress", ttf)
            shutil.move(os.path.join(tmp, src + ".woff2"), os.path.join(BRAND, f"open-sans-{face}.woff2"))
    shutil.copyfile(LICENCE, os.path.join(BRAND, "OPEN-SANS-LICENSE.txt"))

    write(os.path.join(BRAND, "logo-white.svg"), wordmark_svg())
    write(os.path.join(BRAND, "sky.svg"), sky_svg())

    with tempfile.TemporaryDirectory() as tmp:
        for pid in PRODUCTS:
            png = os.path.join(tmp, pid + ".png")
            render(cover_svg(pid), png, 800, 450)
            run("convert", png, "-strip", "-quality", "86", "-sampling-factor", "4:2:0",
                os.path.join(BRAND, pid + "-cover.jpg"))
            render(icon_svg(pid), os.path.join(tmp, pid + "-icon.png"), 256, 256)
            run("convert", os.path.join(tmp, pid + "-icon.png"), "-strip", "-define", "png:exclude-chunks=date,time",
                os.path.join(BRAND, pid + "-icon.png"))

        sizes = [16, 24, 32, 48, 64, 128, 256, 512]
        pngs = {}
        for s in sizes:
            raw = os.path.join(tmp, f"suite-{s}.png")
            render(suite_icon_svg(s), raw, s, s)
            pngs[s] = os.path.join(ICONS, f"{s}x{s}.png")
            run("convert", raw, "-strip", "-define", "png:exclude-chunks=date,time", pngs[s])
        shutil.copyfile(pngs[256], os.path.join(ICONS, "128x128@2x.png"))
        run("convert", *[pngs[s] for s in (256, 128, 64, 48, 32, 16)], os.path.join(ICONS, "icon.ico"))
        run("png2icns", os.path.join(ICONS, "icon.icns"), *[pngs[s] for s in (16, 32, 48, 128, 256, 512)])
        # The window's default icon: 256 x 256 straight RGBA, rows from the top.
        run("convert", pngs[256], "-depth", "8", "rgba:" + os.path.join(ICONS, "window-icon-256.rgba"))

    clip("orbit", orbit_frame, 800, 450, 20)
    clip("victory", victory_frame, 216, 216, 22)


if __name__ == "__main__":
    main()
