# Unity builds: the project's files are small next to the framework headers
# each one starts with. Even precompiled, loading those headers costs a
# compiler about three seconds of processor time per file, more than most of
# the files' own code, and the framework's inline code they use is compiled
# again in each. A unity build compiles a target's files in batches, several
# files to one compiler run, which takes close to half off a cold build.
#
# ORLEK_UNITY=OFF compiles every file on its own, as the sanitiser and fuzz
# builds (scripts/tsan.sh, scripts/fuzz.sh, scripts/asan.sh) always do: there
# each file must name every header it uses, which a batch would hide when an
# earlier file of the batch includes it.
option(ORLEK_UNITY "Compile the project's files in batches (unity build)" ON)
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
