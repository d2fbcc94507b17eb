"""The exit status of `qxt-monitor run` (also listed in `run --help`)."""

OK = 0
SPILLS_FAILED = 1         # the run went through, but some spills failed
USAGE = 2                 # bad arguments, datacards or input (a port that cannot be served included)
OUTPUT_FAILED = 3         # the output folder cannot be used, canvases or pictures could not be written,
                          # or the registry could not record the run
QUALITY = 4               # the final overall quality flag is as bad as --fail-on asks
# A stop signal ends the run with 128 + its number: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.

HELP = """\
exit status:
  0        all went well
  1        some spills failed (each is reported on stderr)
  2        bad arguments, datacards or input, or a port that cannot be served
  3        the output folder cannot be used, or a file in it could not be written,
           or the run could not be recorded in the registry (its output folder is complete)
  4        the final overall quality flag is as bad as --fail-on asks (before 1 and 3)
  128+N    stopped by signal N after publishing what was filled:
           130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP"""
