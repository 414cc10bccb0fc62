# Heavy shared libraries opened on their first call.
#
# FFmpeg, GTK, WebKit, PulseAudio, X11 and the rest bring some 270 libraries
# that Debian builds for immediate binding: loading them all takes about 300 ms
# before main() runs, in every process, services included. An executable given
# to dravel_lazy_load() instead carries stand-ins for the C functions of those
# libraries (tools/lazy-load/make_stubs.py), links with --as-needed so the
# libraries leave its list of dependencies, and opens each library the first
# time one of its functions is called.
#
# x86-64 only; -DDRAVEL_LAZY_LOAD=OFF links the libraries as usual.

option(DRAVEL_LAZY_LOAD "Open heavy shared libraries on their first call" ON)
if(DRAVEL_LAZY_LOAD AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  message(STATUS "Lazy library loading needs x86-64: libraries are linked as usual")
  set(DRAVEL_LAZY_LOAD OFF)
endif()

# The pkg-config modules whose libraries are opened late.
set(DRAVEL_LAZY_MODULES
  libavcodec libavformat libavutil libavfilter libswscale libswresample
  libturbojpeg libpng zlib
  x11 xrandr xi xfixes xcomposite xdamage xext x11-xcb xcb xcb-shm
  libpulse gtk+-3.0 webkit2gtk-4.1 egl glesv2
  sqlite3 libcurl openssl fftw3f libarchive openblas icu-uc icu-i18n)

# Marks an executable for lazy loading; the stand-ins are made once every
# target is known (dravel_lazy_load_finish()).
function(dravel_lazy_load target)
  if(DRAVEL_LAZY_LOAD)
    set_property(GLOBAL APPEND PROPERTY DRAVEL_LAZY_TARGETS ${target})
  endif()
endfunction()

function(dravel_lazy_load_finish)
  get_property(targets GLOBAL PROPERTY DRAVEL_LAZY_TARGETS)
  if(NOT DRAVEL_LAZY_LOAD OR NOT targets)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  set(lazy "")
  foreach(module IN LISTS DRAVEL_LAZY_MODULES)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --libs-only-l ${module}
                    OUTPUT_VARIABLE flags RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      string(REGEX REPLACE "^-l" "" name "${flag}")
      find_library(DRAVEL_LAZY_LIB_${name} NAMES ${name})
      if(DRAVEL_LAZY_LIB_${name})
        list(APPEND lazy "${DRAVEL_LAZY_LIB_${name}}")
      endif()
    endforeach()
  endforeach()
  # The speech recogniser built from its npm package (ONNX Runtime is opened by
  # the code that needs it).
  foreach(imported IN ITEMS whisper-cpp)
    if(TARGET ${imported})
      get_target_property(location ${imported} IMPORTED_LOCATION)
      if(location AND EXISTS "${location}")
        list(APPEND lazy "${location}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES lazy)

  set(runtime "")
  foreach(name IN ITEMS libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND runtime "${path}")
  endforeach()

  set(tool "${PROJECT_SOURCE_DIR}/tools/lazy-load")
  set(out "${PROJECT_BINARY_DIR}/lazy-load")
  file(MAKE_DIRECTORY "${out}")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} "${tool}/make_stubs.py" "${out}/stubs.S" "${out}/stubs.c"
            --runtime ${runtime} --lazy ${lazy}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not make the lazy-loading stand-ins")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${tool}/make_stubs.py" ${lazy})

  add_library(dravel-lazy-load OBJECT "${out}/stubs.S" "${out}/stubs.c" "${tool}/lazy_load.c")
  target_include_directories(dravel-lazy-load PUBLIC "${tool}")
  foreach(target IN LISTS targets)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:dravel-lazy-load>)
    target_include_directories(${target} PRIVATE "${tool}")
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endforeach()
endfunction()
