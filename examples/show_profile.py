"""Placeholder demo: shows what the native core exposes."""

import kevrola_core

print(kevrola_core.__doc__)
for name in dir(kevrola_core):
    if not name.startswith("_"):
        print(" ", name)
