# Sourced with $build set to a build folder: preloads the allocator that build names for the
# records (python/qxt-allocator.txt, written by standins/zoltcpp/CMakeLists.txt), so that the
# monitor's processes run on it. Nothing changes when the build names none (the sanitizer
# build), when the caller already preloads something (the sanitizer runtimes), or with
# QXT_ALLOCATOR=system.
qxt_allocator_list="$build/python/qxt-allocator.txt"
if [ "${QXT_ALLOCATOR:-}" != system ] && [ -z "${LD_PRELOAD:-}" ] && [ -f "$qxt_allocator_list" ]; then
  read -r qxt_allocator <"$qxt_allocator_list" || true
  if [ -n "${qxt_allocator:-}" ] && [ -f "$qxt_allocator" ]; then
    export LD_PRELOAD="$qxt_allocator"
    # jemalloc keeps what the process frees until the module says a run of large spills is
    # over (converter/FreedMemory.cc), as glibc's allocator kept it until malloc_trim: by
    # default it would hand back the tens of megabytes a spill of a thousand events
    # allocates in each call, for the next call to fault in afresh.
    export MALLOC_CONF=${MALLOC_CONF:-dirty_decay_ms:-1}
  fi
fi
unset qxt_allocator_list qxt_allocator
