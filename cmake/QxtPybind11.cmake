# qxt_pybind11_module(name sources...): pybind11_add_module for a module of ours.
# pybind11 links with a bare -flto, which makes GCC run the link-time jobs one
# after another (and say so); =auto runs them in parallel, on the cores the
# build leaves free.
function(qxt_pybind11_module name)
  pybind11_add_module(${name} MODULE ${ARGN})
  target_link_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-flto=auto>)
endfunction()
