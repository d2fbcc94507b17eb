"""The states a run's status.json can show (the page and a later run's --reference read them).

Every run that ends for a reason the process can see leaves one of the last four.
"""

RUNNING = "running"
FINISHED = "finished"
INTERRUPTED = "interrupted"      # SIGINT (Ctrl-C)
TERMINATED = "terminated"        # SIGTERM, SIGHUP
FAILED = "failed"                # bad input, an output folder problem, an internal error
STATES = (RUNNING, FINISHED, INTERRUPTED, TERMINATED, FAILED)
