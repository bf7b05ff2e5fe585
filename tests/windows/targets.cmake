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
