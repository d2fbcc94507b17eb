import sys

from qxt_monitor.cli import main

sys.exit(main())
