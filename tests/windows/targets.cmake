# The programs that test the Windows builds against the Linux build. Included by the top-level
# CMakeLists.txt: on Windows (cross) builds it adds the test host and the fingerprint program;
# on Linux the reference converter and the same fingerprint program. The Wine tests that run
# them are registered by the small project in tests/windows/wine.
set(SVS_WINDOWS_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(svs_fingerprint ${SVS_WINDOWS_TESTS_DIR}/fingerprint.cpp)
target_link_libraries(svs_fingerprint PRIVATE svs_core)
set_target_properties(svs_fingerprint PROPERTIES OUTPUT_NAME fingerprint)

if(WIN32)
  # Loads SVsound.dll at run time, as a real host does; it is not linked against it.
  add_executable(svs_win_host ${SVS_WINDOWS_TESTS_DIR}/host.cpp)
  target_include_directories(svs_win_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(svs_win_host PRIVATE user32)
  set_target_properties(svs_win_host PROPERTIES OUTPUT_NAME host)
  add_dependencies(svs_win_host svsound_lib)
else()
  add_executable(svs_reference ${SVS_WINDOWS_TESTS_DIR}/reference.cpp)
  target_link_libraries(svs_reference PRIVATE svsound_lib)
endif()

# The stage tests of the library, built for Windows from Debian's GoogleTest sources and run
# under Wine: their pinned output bits then hold for each Windows build as for Linux. The front
# end and whole-program tests stay native: they drive the POSIX progress record and programs.
if(WIN32 AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own warnings are not ours to make errors of (SVS_WERROR), and its headers are read as
  # the system's.
  foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -Wno-error)
    get_target_property(SVS_GTEST_INCLUDES ${target} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${SVS_GTEST_INCLUDES}")
  endforeach()
  file(GLOB SVS_WIN_UNIT_TESTS CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/common/*.cpp ${CMAKE_SOURCE_DIR}/tests/encoder/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/analysis/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/quantize/*.cpp ${CMAKE_SOURCE_DIR}/tests/bitstream/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/recorder/*.cpp)
  add_executable(svs_unit_tests_win ${SVS_WIN_UNIT_TESTS})
  target_link_libraries(svs_unit_tests_win PRIVATE svs_core gtest gtest_main)
  # M_PI and its kin, which the tests use, are extensions that the Windows headers show only
  # on request.
  target_compile_definitions(svs_unit_tests_win PRIVATE _USE_MATH_DEFINES SVS_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             SVS_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
  set_target_properties(svs_unit_tests_win PROPERTIES OUTPUT_NAME unit_tests)
endif()

# The recorder's test: a host that plays the user of WAVrec's dialogs under Wine and Xvfb
# (recorder-run.sh), and on Linux the checker of the MP3 files it saves (libmpg123).
if(WIN32)
  add_executable(svs_recorder_host ${SVS_WINDOWS_TESTS_DIR}/recorder_host.cpp)
  target_link_libraries(svs_recorder_host PRIVATE user32 gdi32 winmm)
  set_target_properties(svs_recorder_host PROPERTIES OUTPUT_NAME recorder_host)
  add_dependencies(svs_recorder_host svsound_lib)
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(SVS_RECORDER_MPG123 QUIET IMPORTED_TARGET libmpg123)
  endif()
  if(SVS_RECORDER_MPG123_FOUND)
    add_executable(svs_recorder_check ${SVS_WINDOWS_TESTS_DIR}/recorder_check.cpp)
    target_link_libraries(svs_recorder_check PRIVATE PkgConfig::SVS_RECORDER_MPG123)
    set_target_properties(svs_recorder_check PROPERTIES OUTPUT_NAME recorder_check)
  endif()
endif()

if(WIN32)
  # Calls from several threads at once, loading SVsound.dll as a host does.
  add_executable(svs_win_concurrency ${SVS_WINDOWS_TESTS_DIR}/concurrency.cpp)
  set_target_properties(svs_win_concurrency PROPERTIES OUTPUT_NAME concurrency)
  add_dependencies(svs_win_concurrency svsound_lib)
endif()
