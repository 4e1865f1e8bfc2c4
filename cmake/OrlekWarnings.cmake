# Warnings for our own code (JUCE's sources are compiled with their own flags).
add_library(orlek_warnings INTERFACE)
target_compile_options(orlek_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wno-unused-parameter)
