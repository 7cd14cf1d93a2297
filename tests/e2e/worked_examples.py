"""Where the square goes in the cases the tests check, in field coordinates:
the literal values of tests/support/worked_examples.h (which the C++ tests
use), for the end-to-end tests. test_soundmatch.py checks that the two agree.
"""

START = (216, 116)                 # the field's centre, where the square starts

# An arrow key held from the start: where the square stops and how many
# presses move it; every press after them is refused, with the wall sound.
LEFT_STOP, LEFT_MOVES = (6, 116), 42
RIGHT_STOP, RIGHT_MOVES = (426, 116), 42
UP_STOP, UP_MOVES = (216, 6), 22
DOWN_STOP, DOWN_MOVES = (216, 226), 22

# A press at SEEK_TARGET from the start: the square arrives at SEEK_ARRIVAL
# after SEEK_MOVES ticks of seeking.
SEEK_TARGET = (300, 116)
SEEK_ARRIVAL = (296, 116)
SEEK_MOVES = 16

# Where the walk's first ticks from the start land: the first sixteen touch
# no wall; the seventeenth pushes the square back from the top wall.
FIRST_WALK = [(191, 92), (209, 77), (197, 85), (187, 68), (180, 64), (159, 62),
              (137, 79), (114, 68), (134, 61), (147, 52), (156, 69), (166, 59),
              (149, 50), (147, 37), (163, 25), (162, 7)]
FIRST_PUSH = (180, 5)

# The keyboard rules the stops follow.
KEY_STEP = 5                       # pixels per arrow press
KEY_MARGIN = 10                    # a press is refused this close to an edge
