# The framework's module headers are nearly all of a translation unit's compile
# time here: about 240,000 lines once preprocessed, against a few thousand of
# the unit's own. Targets built on the framework precompile them once per
# target instead of parsing them again for every file. ORLEK_PCH=OFF builds
# without (every file then includes only what it names).
option(ORLEK_PCH "Precompile the framework's headers for the project's targets" ON)

set(ORLEK_PCH_FRAMEWORK_HEADERS
  juce_core/juce_core.h
  juce_events/juce_events.h
  juce_data_structures/juce_data_structures.h
  juce_graphics/juce_graphics.h
  juce_gui_basics/juce_gui_basics.h
  juce_gui_extra/juce_gui_extra.h
  juce_opengl/juce_opengl.h
  juce_audio_basics/juce_audio_basics.h
  juce_audio_formats/juce_audio_formats.h
  juce_audio_devices/juce_audio_devices.h
  juce_audio_processors/juce_audio_processors.h
  juce_audio_utils/juce_audio_utils.h
  juce_dsp/juce_dsp.h)

# orlek_precompile_framework(target [EXTRA header...] [SHARED owner]): C++ files
# only; EXTRA names further system headers every file of the target includes
# (GoogleTest). SHARED names a group's owner target, made by
# orlek_framework_pch_owner: the target uses the owner's precompiled header
# instead of building one of its own. A header takes about as long to build as
# twenty of the project's files and a few hundred megabytes; the tests and the
# benchmarks, thirty-odd targets built with the same flags, need one each.
function(orlek_precompile_framework target)
  if(NOT ORLEK_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SHARED" "EXTRA" ${ARGN})
  if(ARG_SHARED)
    target_precompile_headers(${target} REUSE_FROM ${ARG_SHARED})
    return()
  endif()
  set(headers)
  foreach(header ${ORLEK_PCH_FRAMEWORK_HEADERS} ${ARG_EXTRA})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# orlek_framework_pch_owner(owner LIBS lib... [EXTRA header...]): a minimal
# program that builds a group's precompiled header, with the flags the group's
# targets get from the same libraries. It is a program, not an object library,
# because a header precompiled for position-independent libraries does not
# serve programs.
function(orlek_framework_pch_owner owner)
  if(NOT ORLEK_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "int main() { return 0; }\n")
  add_executable(${owner} "${source}")
  target_link_libraries(${owner} PRIVATE ${ARG_LIBS})
  orlek_precompile_framework(${owner} EXTRA ${ARG_EXTRA})
endfunction()
