# Unity builds: the project's files are small next to the framework headers
# each one starts with. Even precompiled, loading those headers costs a
# compiler about three seconds of processor time per file, more than most of
# the files' own code, and the framework's inline code they use is compiled
# again in each. A unity build compiles a target's files in batches, several
# files to one compiler run, which takes close to half off a cold build.
#
# It is off by default: which files must stay ALONE depends on how the batches
# fall, so adding or removing a file can put two clashing file-local names in
# one batch. ORLEK_UNITY=ON batches; the default build, and the sanitiser and
# fuzz builds (scripts/tsan.sh, scripts/fuzz.sh, scripts/asan.sh), compile
# every file on its own, so each file must name every header it uses.
option(ORLEK_UNITY "Compile the project's files in batches (unity build)" OFF)
set(ORLEK_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")

# orlek_unity(target [ALONE file...]): batches the target's files. ALONE names
# files (relative to the calling folder) that keep a compiler run of their own:
# they define file-local names that another file of the target defines too.
function(orlek_unity target)
  if(NOT ORLEK_UNITY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${ORLEK_UNITY_BATCH_SIZE})
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
