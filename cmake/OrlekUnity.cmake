# Unity builds: the project's files are small next to the framework headers
# each one starts with. Even precompiled, loading those headers costs a
# compiler about three seconds of processor time per file, more than most of
# the files' own code, and the framework's inline code they use is compiled
# again in each. A unity build compiles a target's files in batches, several
# files to one compiler run, which takes close to half off a cold build.
#
# A batch shares one scope, so two rules keep every file of a target free to
# fall into any batch with any other: file-local names (an anonymous
# namespace's helpers, constants and fixtures, macros) are unique within the
# target, in a test file usually by a namespace named after the file; and
# every file names each header it uses. scripts/check-sources.py checks both
# from the compile commands, without building: each file on its own, and each
# target's files all in one unit. ORLEK_UNITY=OFF compiles every file on its
# own, as the sanitiser and fuzz builds do.
option(ORLEK_UNITY "Compile the project's files in batches (unity build)" ON)
set(ORLEK_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")

# orlek_unity(target [ALONE file...]): batches the target's files. ALONE names
# files (relative to the calling folder) that keep a compiler run of their own,
# for a reason other than their names (see the callers).
function(orlek_unity target)
  if(NOT ORLEK_UNITY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${ORLEK_UNITY_BATCH_SIZE})
  # A batch includes its files, so the compiler takes them for headers and
  # warns of every test fixture with a file-local base as if a header defined
  # it; each file on its own gets the warning where it would mean something.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
