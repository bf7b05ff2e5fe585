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
  file(GLOB SVS_WIN_UNIT_TESTS CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/common/*.cpp ${CMAKE_SOURCE_DIR}/tests/encoder/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/analysis/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/quantize/*.cpp ${CMAKE_SOURCE_DIR}/tests/bitstream/*.cpp)
  add_executable(svs_unit_tests_win ${SVS_WIN_UNIT_TESTS})
  target_link_libraries(svs_unit_tests_win PRIVATE svs_core gtest gtest_main)
  # M_PI and its kin, which the tests use, are extensions that the Windows headers show only
  # on request.
  target_compile_definitions(svs_unit_tests_win PRIVATE _USE_MATH_DEFINES SVS_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             SVS_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
  set_target_properties(svs_unit_tests_win PROPERTIES OUTPUT_NAME unit_tests)
endif()

if(WIN32)
  # Calls from several threads at once, loading SVsound.dll as a host does.
  add_executable(svs_win_concurrency ${SVS_WINDOWS_TESTS_DIR}/concurrency.cpp)
  set_target_properties(svs_win_concurrency PROPERTIES OUTPUT_NAME concurrency)
  add_dependencies(svs_win_concurrency svsound_lib)
endif()
