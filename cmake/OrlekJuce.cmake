# JUCE's modules are compiled once into one static library that the modules, the
# application, the plug-in, the tests and the benchmarks all link, so adding a
# target never recompiles JUCE.
#
# Debian's JUCE carries no codec or image library sources: they come from the
# system through pkg-config. JACK needs only its headers here (libjack-jackd2-dev):
# JUCE opens libjack itself when a JACK device is looked for.
pkg_check_modules(ORLEK_CODECS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

add_library(orlek_juce STATIC)

target_link_libraries(orlek_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_devices
    juce::juce_audio_utils
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_opengl
    juce::juce_dsp
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::ORLEK_CODECS
    Threads::Threads
    ${CMAKE_DL_LIBS})

target_compile_definitions(orlek_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    # Audio devices: ALSA and JACK (libjack is opened at run time, when present).
    JUCE_ALSA=1
    JUCE_JACK=1
    "JUCE_JACK_CLIENT_NAME=\"Orlek Gainwright\""
  INTERFACE
    $<TARGET_PROPERTY:orlek_juce,COMPILE_DEFINITIONS>)

target_include_directories(orlek_juce
  INTERFACE
    $<TARGET_PROPERTY:orlek_juce,INCLUDE_DIRECTORIES>)

set_target_properties(orlek_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
