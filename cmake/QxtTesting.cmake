# Test labels (ctest -L / -LE): every GoogleTest case is "cpp", every pytest file "python";
# a pytest file may add:
#   slow     takes ten seconds or more on its own
#   browser  drives chromium
#   server   starts the --serve web server
#   node     runs node with JSROOT (skipped where node or web/node_modules is missing)
#   build    configures and builds a tree of its own
# The everyday command leaves the slow ones out: ctest --test-dir build -j 6 -LE slow

# qxt_add_gtest(name SOURCES... LIBS...): one GoogleTest executable, its cases registered with CTest.
function(qxt_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QXT_PYTHON_DIR="${QXT_PYTHON_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS cpp
               ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0:use_tls=0")
endfunction()

# The interpreter is not built with the sanitizers: their runtimes are preloaded
# into it, and leak reports are limited to our code by the suppressions file.
set(QXT_PYTEST_PATH "${QXT_PYTHON_DIR}:${PROJECT_SOURCE_DIR}/monitor")
if(QXT_SANITIZE)
  # Its sitecustomize imports numpy and scipy with the leak checker paused (they leak at start).
  set(QXT_PYTEST_PATH "${PROJECT_SOURCE_DIR}/cmake/sanitizer-python:${QXT_PYTEST_PATH}")
endif()
set(QXT_PYTEST_ENV
  "PYTHONPATH=${QXT_PYTEST_PATH}"
  "QXT_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "QXT_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  # The runs of the tests are recorded into a registry of the build's own, never the user's.
  "QXT_REGISTRY=${CMAKE_BINARY_DIR}/test-registry")
if(QXT_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE QXT_LIBASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE QXT_LIBUBSAN OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND QXT_PYTEST_ENV
    "LD_PRELOAD=${QXT_LIBASAN}:${QXT_LIBUBSAN}"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-python.supp:print_suppressions=0:use_tls=0"
    "PYTHONMALLOC=malloc"
    "QXT_SANITIZED=1")
endif()

# qxt_add_pytest(file [LABELS label...]): one CTest test per pytest file, run with the Python
# modules of this build. The test is named after the file's place in the tree, its tests/ folder
# left out: monitor/tests/run/test_sources.py is py.monitor.run.test_sources.
# pytest's exit code 5 ("no tests collected") counts as a failure: a file that collects nothing is broken.
function(qxt_add_pytest file)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  get_filename_component(stem ${file} NAME_WE)
  get_filename_component(abs ${file} ABSOLUTE)
  get_filename_component(dir ${abs} DIRECTORY)
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "(^|/)tests(/|$)" "\\1" area "${area}")
  string(REGEX REPLACE "/$" "" area "${area}")
  string(REPLACE "/" "." area "${area}")
  add_test(NAME py.${area}.${stem}
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${abs})
  set_tests_properties(py.${area}.${stem} PROPERTIES ENVIRONMENT "${QXT_PYTEST_ENV}" TIMEOUT 900
                       LABELS "python;${ARG_LABELS}")
endfunction()

# qxt_add_labelled_pytest(folder file[:label,label...]): qxt_add_pytest of folder/file with the
# labels written after it, for lists of test files.
function(qxt_add_labelled_pytest folder entry)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 file)
  set(labels "")
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 labels)
    string(REPLACE "," ";" labels "${labels}")
  endif()
  qxt_add_pytest(${folder}/${file} LABELS ${labels})
endfunction()
