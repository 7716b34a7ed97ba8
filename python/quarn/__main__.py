"""`python -m quarn`: the same command line as `quarn`."""

import sys

from quarn.cli import main

sys.exit(main())
