"""Where things are in the program's windows as the user sees them: client
coordinates in pixels at 96 dots per inch, on a display without a window
manager (so the client area is the whole window). One place for every
end-to-end test; the layouts themselves are src/app/unit2.ui and
src/motion/unit1.ui.
"""

SPLASH_TITLE = "ЛР14. Видеозаставка."
MAIN_TITLE = "Графика. Движение объекта."
# The desktop's name for the program: its menu entry, metainfo and app id.
APP_ID = "io.github.motion_demo.motion_demo"

SPLASH_SIZE = (244, 189)           # width, height of the splash's client area
MAIN_SIZE = (536, 314)             # ... and of the main window's

# Rectangles as (x, y, width, height) in the main window.
FIELD = (56, 32, 433, 233)         # the navy paint box
BUTTONS = {
    "&Close": (384, 271, 81, 26),
    "&Go Auto": (288, 272, 75, 25),
    "Stop": (192, 272, 75, 25),
    "&Go Key": (96, 272, 75, 25),
}
CHECKBOX = (368, 8, 81, 17)        # "Звук", the sound switch
LABEL_AREA = (0, 0, 200, 24)       # where "<Esc> - выход." is written, in red

# The error box's title: the executable's name up to its first dot
# (window titles are matched without regard to case).
ERROR_BOX_TITLE = "motion-demo"

NAVY = (0, 0, 128)                 # the field
RED = (255, 0, 0)                  # the square

# The square reaches this far left of and above its centre and is this wide.
SQUARE_REACH = 5
SQUARE_SIDE = 10


def centre_of(rect):
    """The middle of an (x, y, width, height) rectangle."""
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def on_field(point):
    """A point of the field (the square's coordinates) in window coordinates."""
    return FIELD[0] + point[0], FIELD[1] + point[1]


def square_rect(centre):
    """The window rectangle the square covers when centred at a field point."""
    x, y = on_field(centre)
    return x - SQUARE_REACH, y - SQUARE_REACH, SQUARE_SIDE, SQUARE_SIDE
