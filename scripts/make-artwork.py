#!/usr/bin/python3
"""Draws the raster artwork: the pictures that must be PNG, ICO or GIF.

The vector icons are hand-written SVGs in resources/assets; this script makes
the rest from code, so every pixel is ours:

  resources/assets/icon_toggle.png, icon_toggle_filled.png   switch, off / on
  resources/assets/icon_toggle*_disabled.png                 the same, disabled
  resources/assets/icon_drag.png                             drag handle
  resources/assets/spinner.gif                               "connecting" animation
  resources/assets/low_power.png                             low-power still
  resources/assets/app.png, app.ico                          tray and window icon
  resources/assets/movies/*.gif                              setup tutorials
  resources/icons/hicolor/*/apps/TessaryControl.*           desktop icon

Its outputs are committed and small, so neither the build nor CI runs it; run
it again only after changing the artwork:

    /usr/bin/python3 scripts/make-artwork.py

Needs Debian's python3-pil (Pillow 9.4) and fonts-dejavu-core. Shapes are drawn
at several times the final size and scaled down, which gives them smooth edges.
"""

import math
import os
import shutil

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "resources", "assets")
HICOLOR = os.path.join(ROOT, "resources", "icons", "hicolor")
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

ACCENT = (0, 100, 218)
TEXT = (71, 71, 73)
GROOVE = (141, 141, 141)
PANEL = (236, 236, 237)
GREEN = (47, 180, 87)


class Canvas:
    """An image drawn in logical units at `ss` times its final size."""

    def __init__(self, w, h, ss=4, mode="RGBA", bg=(0, 0, 0, 0)):
        self.w, self.h, self.ss = w, h, ss
        self.img = Image.new(mode, (w * ss, h * ss), bg)
        self.d = ImageDraw.Draw(self.img)

    def _s(self, v):
        return v * self.ss

    def box(self, x0, y0, x1, y1):
        return [self._s(x0), self._s(y0), self._s(x1), self._s(y1)]

    def circle(self, cx, cy, r, fill=None, outline=None, width=0):
        self.d.ellipse(self.box(cx - r, cy - r, cx + r, cy + r), fill=fill,
                       outline=outline, width=round(self._s(width)))

    def rrect(self, x0, y0, x1, y1, r, fill=None, outline=None, width=0):
        self.d.rounded_rectangle(self.box(x0, y0, x1, y1), radius=self._s(r), fill=fill,
                                 outline=outline, width=round(self._s(width)))

    def rect(self, x0, y0, x1, y1, fill):
        self.d.rectangle(self.box(x0, y0, x1, y1), fill=fill)

    def poly(self, pts, fill):
        self.d.polygon([(self._s(x), self._s(y)) for x, y in pts], fill=fill)

    def line(self, pts, fill, width, round_caps=True):
        sp = [(self._s(x), self._s(y)) for x, y in pts]
        wpx = round(self._s(width))
        self.d.line(sp, fill=fill, width=wpx, joint="curve")
        if round_caps:
            for x, y in (sp[0], sp[-1]):
                self.d.ellipse([x - wpx / 2, y - wpx / 2, x + wpx / 2, y + wpx / 2], fill=fill)

    def arc(self, cx, cy, r, a0, a1, fill, width):
        """Arc from angle a0 to a1 in degrees, clockwise on screen, with round caps."""
        w = self._s(width)
        self.d.arc(self.box(cx - r - width / 2, cy - r - width / 2, cx + r + width / 2, cy + r + width / 2),
                   a0, a1, fill=fill, width=round(w))
        for a in (a0, a1):
            t = math.radians(a)
            self.circle(cx + r * math.cos(t), cy + r * math.sin(t), width / 2, fill=fill)

    def text(self, x, y, s, size, fill, bold=False, anchor="la", mono=False):
        name = "DejaVuSansMono.ttf" if mono else ("DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf")
        font = ImageFont.truetype(os.path.join(FONT_DIR, name), round(self._s(size)))
        self.d.text((self._s(x), self._s(y)), s, font=font, fill=fill, anchor=anchor)

    def result(self, size=None):
        size = size or (self.w, self.h)
        if self.img.mode == "RGBA":
            # Scale with premultiplied alpha so transparent edges carry no stray colour.
            return self.img.convert("RGBa").resize(size, Image.LANCZOS).convert("RGBA")
        return self.img.resize(size, Image.LANCZOS)


def save_png(img, *parts):
    path = os.path.join(*parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, optimize=True)
    print(path, os.path.getsize(path))


# --- Application mark (the same shapes as resources/assets/app_blue.svg) -----

def logo(size, dark):
    """The webcam mark on its tile, 64 logical units square."""
    c = Canvas(64, 64, ss=max(4, size // 16))
    top, bottom = ((62, 62, 66), (30, 30, 32)) if dark else ((42, 134, 245), (0, 87, 194))
    grad = Image.new("RGBA", c.img.size)
    gd = ImageDraw.Draw(grad)
    for y in range(grad.height):
        t = y / (grad.height - 1)
        gd.line([(0, y), (grad.width, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
    mask = Image.new("L", c.img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(c.box(3, 3, 61, 61), radius=c._s(14), fill=255)
    c.img.paste(grad, (0, 0), mask)
    if dark:
        # A light rim keeps the dark tile apart from a dark panel.
        c.rrect(3.5, 3.5, 60.5, 60.5, 13.5, outline=(255, 255, 255, 110), width=1.5)
    white = (255, 255, 255, 255)
    c.circle(32, 28, 15 + 2.75, outline=white, width=5.5)
    c.circle(32, 28, 8, fill=ACCENT + (255,) if dark else (11, 47, 102, 255))
    c.circle(29, 25, 2.4, fill=white)
    c.rect(29.5, 43, 34.5, 49, fill=white)
    c.rrect(21, 47.5, 43, 53, 2.75, fill=white)
    return c.result((size, size))


def make_app_icons():
    save_png(logo(256, dark=True), ASSETS, "app.png")
    sizes = [16, 24, 32, 48, 64, 128, 256]
    blue = {s: logo(s, dark=False) for s in sizes}
    ico = os.path.join(ASSETS, "app.ico")
    blue[256].save(ico, sizes=[(s, s) for s in sizes], append_images=[blue[s] for s in sizes[:-1]])
    print(ico, os.path.getsize(ico))
    for s in sizes:
        save_png(blue[s], HICOLOR, f"{s}x{s}", "apps", "TessaryControl.png")
    svg = os.path.join(HICOLOR, "scalable", "apps", "TessaryControl.svg")
    os.makedirs(os.path.dirname(svg), exist_ok=True)
    shutil.copyfile(os.path.join(ASSETS, "app_blue.svg"), svg)


# --- Toolkit pictures ----------------------------------------------------------

def make_toggles():
    # Final colours: the grey and the accent read on both the light and the dark panel.
    # A disabled switch keeps its position, faded: it must not read as "off".
    for name, on, disabled in (("icon_toggle.png", False, False), ("icon_toggle_filled.png", True, False),
                               ("icon_toggle_disabled.png", False, True),
                               ("icon_toggle_filled_disabled.png", True, True)):
        c = Canvas(40, 40, ss=12)
        track = ACCENT if on else GROOVE
        alpha = 90 if disabled else 255
        c.rrect(3, 10, 37, 30, 10, fill=track + (alpha,))
        kx = 27 if on else 13
        if not disabled:
            c.circle(kx, 20.4, 8.2, fill=(0, 0, 0, 50))  # soft edge under the knob
        c.circle(kx, 20, 8, fill=(255, 255, 255, 170 if disabled else 255))
        save_png(c.result((120, 120)), ASSETS, name)


def make_drag_handle():
    # Black on transparent: the rows show it at 20 % opacity and invert it in dark mode.
    c = Canvas(30, 25, ss=8)
    for x in (11.5, 18.5):
        for y in (6.5, 12.5, 18.5):
            c.circle(x, y, 2.2, fill=(0, 0, 0, 255))
    save_png(c.result((60, 50)), ASSETS, "icon_drag.png")


def make_low_power():
    # A light glyph for the black preview: a nearly empty battery with a leaf.
    c = Canvas(64, 64, ss=8)
    white = (240, 240, 242, 255)
    c.rrect(7, 19, 53, 45, 5, outline=white, width=3.5)
    c.rrect(54, 27, 59, 37, 1.5, fill=white)
    c.rrect(12, 24, 20, 40, 2, fill=(245, 166, 35, 255))
    # Leaf: two arcs meeting at the tips, and its vein.
    leaf = [(30 + 16 * t, 39 - 16 * t + 7 * math.sin(math.pi * t)) for t in [i / 20 for i in range(21)]]
    leaf += [(30 + 16 * t, 39 - 16 * t - 7 * math.sin(math.pi * t)) for t in [i / 20 for i in range(20, -1, -1)]]
    c.poly(leaf, fill=(110, 210, 120, 255))
    c.line([(28, 41), (42, 27)], fill=(20, 20, 22, 255), width=1.6)
    save_png(c.result((256, 256)), ASSETS, "low_power.png")


def to_gif_frames(frames, colors=96):
    """One palette for every frame, so nothing flickers; RGB frames in, P frames out.

    The palette is fitted to all frames, plus the interface colours, which
    small areas (a green word, a blue button) would otherwise lose."""
    strip = Image.new("RGB", (frames[0].width, frames[0].height * len(frames)))
    for i, f in enumerate(frames):
        strip.paste(f.convert("RGB"), (0, i * f.height))
    fixed = [(0, 0, 0), (255, 255, 255), ACCENT, TEXT, GREEN, GROOVE, PANEL, BG]
    fitted = strip.quantize(colors=colors - len(fixed), method=Image.MEDIANCUT).getpalette()
    palette = [v for c in fixed for v in c] + fitted[:3 * (colors - len(fixed))]
    pal = Image.new("P", (1, 1))
    pal.putpalette(palette + [0] * (768 - len(palette)))
    return [f.convert("RGB").quantize(palette=pal, dither=Image.NONE) for f in frames]


def save_gif(frames, durations, *parts, transparent_black=False):
    path = os.path.join(*parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    pf = to_gif_frames(frames)
    extra = {}
    if transparent_black:
        # The preview paints the spinner on black: black becomes transparent, and the
        # glyph's soft edges were blended with black, so they meet it without a seam.
        extra = dict(transparency=0, disposal=2)  # palette entry 0 is black
    pf[0].save(path, save_all=True, append_images=pf[1:], duration=durations, loop=0,
               optimize=False, **extra)
    print(path, os.path.getsize(path), len(frames), "frames")


def make_spinner():
    n = 12
    frames = []
    for k in range(n):
        c = Canvas(64, 64, ss=6, mode="RGB", bg=(0, 0, 0))
        for i in range(n):
            a = math.radians(i * 360 / n - 90)
            age = (k - i) % n  # the lead bar is brightest, the others fade behind it
            v = round(255 * max(0.18, 1 - age / (n - 1)))
            p0 = (32 + 14 * math.cos(a), 32 + 14 * math.sin(a))
            p1 = (32 + 26 * math.cos(a), 32 + 26 * math.sin(a))
            c.line([p0, p1], fill=(v, v, v), width=5.5)
        frames.append(c.result((200, 200)))  # the preview shows it at up to ~105 px, twice that at 2x
    save_gif(frames, [80] * n, ASSETS, "spinner.gif", transparent_black=True)


# --- Setup tutorials -----------------------------------------------------------
#
# 408 x 335, the size the wizard shows them at. The wizard plays them at half
# speed, so every duration below is half of what the viewer sees.

MW, MH = 408, 335
BG = (246, 247, 249)


def ease(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


def lerp(a, b, t):
    return a + (b - a) * t


def glyph(c, kind, x, y, s, col):
    """Small versions of our SVG glyphs, `s` units square at (x, y)."""
    k = s / 48.0
    P = lambda px, py: (x + px * k, y + py * k)
    if kind == "camera":
        c.rrect(*P(4, 13), *P(32, 35), 5 * k, fill=col)
        c.poly([P(35, 21), P(44, 15.5), P(44, 32.5), P(35, 27)], fill=col)
    elif kind == "microphone":
        c.rrect(*P(17, 4), *P(31, 29), 7 * k, fill=col)
        c.arc(*P(24, 22), 13 * k, 0, 180, col, 4 * k)
        c.line([P(24, 35), P(24, 42)], col, 4 * k)
        c.line([P(16, 43), P(32, 43)], col, 4 * k)
    elif kind == "extension":
        c.rect(*P(6, 14), *P(34, 42), fill=col)
        c.circle(*P(20, 11.7), 5.5 * k, fill=col)
        c.circle(*P(36.3, 26), 5.5 * k, fill=col)


def request_icon(c, cx, cy, r, col, pressed=False):
    if pressed:
        c.circle(cx, cy, r + 5, fill=(ACCENT[0], ACCENT[1], ACCENT[2], 60) if c.img.mode == "RGBA" else (196, 216, 242))
    c.circle(cx, cy, r, outline=col, width=2)
    c.line([(cx - 2.5, cy - 5.5), (cx + 3, cy), (cx - 2.5, cy + 5.5)], col, 2.2)


def check_icon(c, cx, cy, r):
    c.circle(cx, cy, r, fill=GREEN)
    k = r / 21
    c.line([(cx - 9.5 * k, cy + 0.5 * k), (cx - 3 * k, cy + 7 * k), (cx + 9.5 * k, cy - 6.5 * k)],
           (255, 255, 255), 2.4)


def pointer(c, x, y, pressed=False):
    """Mouse arrow with its tip at (x, y)."""
    pts = [(0, 0), (0, 17), (4.2, 13.2), (7, 19.5), (9.8, 18.3), (7.1, 12.2), (12.5, 12.2)]
    outer = [(x + px * 1.05 - 0.6, y + py * 1.05 - 0.9) for px, py in pts]
    c.poly(outer, fill=(255, 255, 255))
    c.poly([(x + px * 0.86 + 0.4, y + py * 0.86 + 0.6) for px, py in pts], fill=(20, 20, 22))
    if pressed:
        c.circle(x, y, 9, outline=ACCENT, width=2)


def step_panel(c, kind, title, text, state, y=14):
    c.rrect(14, y, MW - 14, y + 56, 8, fill=PANEL)
    glyph(c, kind, 26, y + 15, 26, TEXT)
    c.text(64, y + 11, title, 13, TEXT, bold=True)
    c.text(64, y + 31, text, 10, TEXT)
    cx, cy = MW - 38, y + 28
    if state == "check":
        check_icon(c, cx, cy, 11)
    else:
        request_icon(c, cx, cy, 10, TEXT, pressed=(state == "pressed"))
    return cx, cy


def caption(c, lines):
    c.rect(0, 268, MW, MH, fill=BG)
    c.line([(24, 270), (MW - 24, 270)], (220, 221, 224), 1, round_caps=False)
    for i, s in enumerate(lines):
        c.text(MW / 2, 290 + i * 19, s, 11.5, TEXT, anchor="mm")


def window(c, x0, y0, x1, y1, title):
    """A plain desktop window: title bar, close cross, white body."""
    c.rrect(x0 + 2, y0 + 3, x1 + 2, y1 + 3, 7, fill=(220, 222, 226))
    c.rrect(x0, y0, x1, y1, 7, fill=(255, 255, 255), outline=(200, 202, 206), width=1)
    c.rect(x0 + 1, y0 + 23, x1 - 1, y0 + 24, fill=(225, 226, 229))
    c.text((x0 + x1) / 2, y0 + 12, title, 10, TEXT, bold=True, anchor="mm")
    c.line([(x1 - 16, y0 + 8), (x1 - 9, y0 + 15)], (120, 120, 124), 1.4)
    c.line([(x1 - 9, y0 + 8), (x1 - 16, y0 + 15)], (120, 120, 124), 1.4)


def person_view(c, x0, y0, x1, y1, alpha):
    """What the camera sees: a person against a soft background, faded in by alpha."""
    def blend(col):  # from the window's white to the picture
        return tuple(round(lerp(255, v, alpha)) for v in col)
    h = y1 - y0
    # Flat colours only (gradients band in a GIF palette): a wall with a window.
    w = x1 - x0
    c.rect(x0, y0, x1, y1, fill=blend((92, 132, 178)))
    c.rect(x0 + w * 0.06, y0 + h * 0.12, x0 + w * 0.26, y0 + h * 0.62, fill=blend((176, 206, 232)))
    c.rect(x0 + w * 0.155, y0 + h * 0.12, x0 + w * 0.165, y0 + h * 0.62, fill=blend((92, 132, 178)))
    cx = (x0 + x1) / 2
    skin, shirt = blend((236, 196, 160)), blend((40, 44, 52))
    c.circle(cx, y0 + h * 0.42, h * 0.17, fill=skin)
    c.d.pieslice(c.box(cx - h * 0.42, y0 + h * 0.66, cx + h * 0.42, y0 + h * 1.34), 180, 360, fill=shirt)


def timeline(segments):
    """[(seconds, frames)] -> sample times and (halved) frame durations in ms."""
    times, durs, t0 = [], [], 0.0
    for length, n in segments:
        for i in range(n):
            times.append(t0 + length * i / n)
            durs.append(max(20, round(length / n * 1000 / 2 / 10) * 10))
        t0 += length
    return times, durs


def render_movie(draw, segments, name):
    times, durs = timeline(segments)
    frames = []
    for t in times:
        c = Canvas(MW, MH, ss=3, mode="RGB", bg=BG)
        draw(c, t)
        frames.append(c.result())
    save_gif(frames, durs, ASSETS, "movies", name)


CLICK_FROM = (250, 235)


def click_phase(c, t, target, t_move=(0.3, 1.2), t_click=1.3):
    """Pointer glides to `target` and clicks it; returns whether it is pressed now."""
    p = ease((t - t_move[0]) / (t_move[1] - t_move[0]))
    x, y = lerp(CLICK_FROM[0], target[0], p), lerp(CLICK_FROM[1], target[1], p)
    pressed = t_click <= t < t_click + 0.25
    pointer(c, x + 2, y + 2, pressed)
    return pressed


def device_card(c, kind, line1, line2, y, opened, mono=True):
    c.rrect(14, y, MW - 14, y + 44, 8, fill=(255, 255, 255), outline=(222, 223, 226), width=1)
    glyph(c, kind, 26, y + 11, 22, TEXT)
    c.text(60, y + 8, line1, 10.5, TEXT, mono=mono)
    c.text(60, y + 25, line2, 10, (110, 110, 114))
    if opened:
        c.text(MW - 26, y + 22, "open", 10, GREEN, bold=True, anchor="rm")


def movie_camera(c, t):
    # 0-1.6 click, 1.6-3.6 the camera opens, 3.6-7 done.
    state = "check" if t >= 3.6 else "request"
    if state == "request" and 1.3 <= t < 1.55:
        state = "pressed"
    target = step_panel(c, "camera", "Camera", "Use your Tessary device camera", state)
    if t >= 1.6:
        device_card(c, "camera", "/dev/video0", "Tessary Camera Pro", 84, opened=t >= 2.2)
    if t >= 2.2:
        a = ease((t - 2.2) / 0.6)
        window(c, 104, 138, 304, 262, "Preview")
        person_view(c, 105, 162, 303, 261, a)
    if t < 1.6:
        caption(c, ["Click the arrow beside Camera", "in the setup window."])
        click_phase(c, t, target)
    elif t < 3.6:
        caption(c, ["TessaryControl opens the camera directly:", "Linux shows no prompt."])
    else:
        caption(c, ["Done. If the camera is refused, add your", "user to the \u201cvideo\u201d group and log in again."])


def movie_microphone(c, t):
    state = "check" if t >= 3.6 else "request"
    if state == "request" and 1.3 <= t < 1.55:
        state = "pressed"
    target = step_panel(c, "microphone", "Microphone", "Use your Tessary device microphone", state)
    if t >= 1.6:
        device_card(c, "microphone", "Tessary Camera Pro", "Microphone", 84, opened=t >= 2.2, mono=False)
        # Level meter: the voice moves it once the microphone is open.
        c.rrect(14, 140, MW - 14, 252, 8, fill=(255, 255, 255), outline=(222, 223, 226), width=1)
        c.text(30, 152, "Input level", 10.5, TEXT, bold=True)
        n = 24
        for i in range(n):
            x = 30 + i * 14.5
            if t >= 2.2:
                v = 0.5 + 0.5 * math.sin(t * 9 + i * 0.55) * math.sin(t * 3.1 + i * 0.21)
                h = 8 + 62 * abs(v) * (1 - abs(i - n / 2) / n)
            else:
                h = 4
            col = ACCENT if t >= 2.2 else (200, 200, 204)
            c.rrect(x, 240 - h, x + 9, 240, 2, fill=col)
    if t < 1.6:
        caption(c, ["Click the arrow beside Microphone", "in the setup window."])
        click_phase(c, t, target)
    elif t < 3.6:
        caption(c, ["TessaryControl opens the microphone directly:", "Linux shows no prompt."])
    else:
        caption(c, ["Done. The microphone is ready;", "speak and the level moves."])


def auth_dialog(c, typed, pressed_ok):
    c.rect(0, 0, MW, 268, fill=(205, 207, 212))  # the desktop dims behind the prompt
    x0, y0, x1, y1 = 44, 28, MW - 44, 252
    c.rrect(x0 + 2, y0 + 4, x1 + 2, y1 + 4, 10, fill=(180, 182, 188))
    c.rrect(x0, y0, x1, y1, 10, fill=(255, 255, 255))
    c.text(MW / 2, y0 + 24, "Authentication Required", 13, TEXT, bold=True, anchor="mm")
    c.text(MW / 2, y0 + 50, "Loading the Tessary vCam camera", 10, TEXT, anchor="mm")
    c.text(MW / 2, y0 + 65, "module needs an administrator.", 10, TEXT, anchor="mm")
    # The account, as a round avatar and a name.
    c.circle(MW / 2 - 44, y0 + 96, 11, fill=(190, 198, 210))
    c.circle(MW / 2 - 44, y0 + 92, 4, fill=(255, 255, 255))
    c.d.pieslice(c.box(MW / 2 - 52, y0 + 98, MW / 2 - 36, y0 + 114), 180, 360, fill=(255, 255, 255))
    c.text(MW / 2 - 26, y0 + 96, "Administrator", 11, TEXT, anchor="lm")
    fx0, fy = x0 + 24, y0 + 122
    c.rrect(fx0, fy, x1 - 24, fy + 28, 5, fill=(255, 255, 255), outline=ACCENT, width=1.5)
    if typed == 0:
        c.text(fx0 + 10, fy + 14, "Password", 10.5, (160, 160, 164), anchor="lm")
    for i in range(typed):
        c.circle(fx0 + 14 + i * 11, fy + 14, 3, fill=TEXT)
    by = y1 - 44
    c.rrect(x0 + 24, by, MW / 2 - 6, by + 28, 6, fill=(232, 232, 234))
    c.text((x0 + 24 + MW / 2 - 6) / 2, by + 14, "Cancel", 10.5, TEXT, anchor="mm")
    okc = (0, 80, 180) if pressed_ok else ACCENT
    c.rrect(MW / 2 + 6, by, x1 - 24, by + 28, 6, fill=okc)
    c.text((MW / 2 + 6 + x1 - 24) / 2, by + 14, "Authenticate", 10.5, (255, 255, 255), bold=True, anchor="mm")
    return ((MW / 2 + 6 + x1 - 24) / 2, by + 14)


def camera_list(c, t_new):
    c.rrect(14, 84, MW - 14, 252, 8, fill=(255, 255, 255), outline=(222, 223, 226), width=1)
    c.text(30, 96, "Cameras in your video apps", 10.5, TEXT, bold=True)
    rows = [("Tessary Camera Pro", False)]
    if t_new >= 0:
        rows.append(("Tessary vCam", True))
    for i, (name, new) in enumerate(rows):
        y = 122 + i * 40
        if new:
            a = ease(t_new / 0.5)
            fill = tuple(round(lerp(255, v, a)) for v in (222, 236, 252))
            c.rrect(24, y - 4, MW - 24, y + 30, 6, fill=fill)
        glyph(c, "camera", 34, y + 2, 22, TEXT)
        c.text(68, y + 13, name, 11, TEXT, bold=new, anchor="lm")
        if new:
            c.text(MW - 34, y + 13, "new", 10, ACCENT, bold=True, anchor="rm")


def movie_extension(c, t):
    # 0-1.6 click; 1.6-4.6 password; 4.6-6.4 the camera appears; 6.4-9 done.
    state = "check" if t >= 6.4 else "request"
    if state == "request" and 1.3 <= t < 1.55:
        state = "pressed"
    target = step_panel(c, "extension", "Camera Extension",
                        "Install Tessary vCamera for post-processing effects", state)
    if t < 1.6:
        caption(c, ["Click the arrow beside Camera Extension", "in the setup window."])
        click_phase(c, t, target)
        return
    if t < 4.6:
        typed = min(8, max(0, int((t - 2.0) / 0.16)))
        ok = auth_dialog(c, typed, 4.0 <= t < 4.3)
        caption(c, ["Your desktop asks for an administrator\u2019s", "password: type it and authenticate."])
        p = ease((t - 3.3) / 0.6)
        pointer(c, lerp(300, ok[0], p) + 2, lerp(250, ok[1], p) + 2, 4.0 <= t < 4.3)
        return
    camera_list(c, t - 5.0 if t >= 5.0 else -1)
    if t < 6.4:
        caption(c, ["Tessary vCam now appears", "among the cameras of your video apps."])
    else:
        caption(c, ["Done. Restart video apps that were", "open before, so they see Tessary vCam."])


def make_movies():
    hold = lambda s: (s, 1)
    click = [(0.3, 1), (1.0, 12), (0.3, 3)]  # rest, glide, press
    render_movie(movie_camera, click + [(0.6, 2), (0.6, 6), (0.8, 1), (3.4, 1)], "camera.gif")
    render_movie(movie_microphone, click + [(0.6, 2), (1.4, 18), (3.4, 34)], "microphone.gif")
    ext = click + [(0.4, 1), (1.3, 9), (0.7, 7), (0.3, 2), (0.3, 1), (0.4, 1), (0.5, 5), (0.9, 1), hold(2.6)]
    render_movie(movie_extension, ext, "extension.gif")
    # Linux has one set of steps whatever the version: the same film for both names.
    shutil.copyfile(os.path.join(ASSETS, "movies", "extension.gif"),
                    os.path.join(ASSETS, "movies", "extension_macos15.gif"))


if __name__ == "__main__":
    make_app_icons()
    make_toggles()
    make_drag_handle()
    make_low_power()
    make_spinner()
    make_movies()
