# Linking: some fifty programs (tests, benchmarks, tools, the application and
# the plug-in) each link the framework's and the product's large static
# libraries. The default linker spends several seconds of a processor on each;
# lld does the same work in a fraction of that, which matters most on a small
# machine building everything from nothing. ORLEK_LINKER picks it: "auto" takes
# lld, then mold, whichever the compiler can use, and otherwise the compiler's
# default (on two processors, relinking every program after one changed file
# took 15.6-16.1 s with lld and 17.8-18.0 s with Debian's mold); "default"
# keeps the compiler's own; any other name is passed to -fuse-ld= and must work.
set(ORLEK_LINKER "auto" CACHE STRING "Linker for every target: auto, default, lld, mold, gold, bfd")

include(CheckLinkerFlag)

function(orlek_linker_works name result)
  # One check per linker name, cached like every check_* result.
  check_linker_flag(CXX "-fuse-ld=${name}" ORLEK_LINKER_${name}_WORKS)
  set(${result} ${ORLEK_LINKER_${name}_WORKS} PARENT_SCOPE)
endfunction()

set(ORLEK_LINKER_USED "")
if(ORLEK_LINKER STREQUAL "auto")
  foreach(candidate lld mold)
    orlek_linker_works(${candidate} works)
    if(works)
      set(ORLEK_LINKER_USED ${candidate})
      break()
    endif()
  endforeach()
elseif(NOT ORLEK_LINKER STREQUAL "default")
  orlek_linker_works(${ORLEK_LINKER} works)
  if(NOT works)
    message(FATAL_ERROR "ORLEK_LINKER=${ORLEK_LINKER}: the compiler cannot link with -fuse-ld=${ORLEK_LINKER}")
  endif()
  set(ORLEK_LINKER_USED ${ORLEK_LINKER})
endif()

if(ORLEK_LINKER_USED)
  add_link_options("-fuse-ld=${ORLEK_LINKER_USED}")
  message(STATUS "Linker: ${ORLEK_LINKER_USED}")
else()
  message(STATUS "Linker: the compiler's default")
endif()

# Thin static libraries: the archive names the object files where they are
# instead of copying them in, so making one writes an index, not another copy
# of a few hundred megabytes of objects. Every linker above reads them. The
# archives are build products only; nothing installs them.
option(ORLEK_THIN_ARCHIVES "Make the static libraries thin archives" ON)
if(ORLEK_THIN_ARCHIVES)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
