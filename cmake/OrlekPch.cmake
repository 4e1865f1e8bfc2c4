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

# orlek_precompile_framework(target [EXTRA header...]): C++ files only; EXTRA
# names further system headers every file of the target includes (GoogleTest).
function(orlek_precompile_framework target)
  if(NOT ORLEK_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
  set(headers)
  foreach(header ${ORLEK_PCH_FRAMEWORK_HEADERS} ${ARG_EXTRA})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
