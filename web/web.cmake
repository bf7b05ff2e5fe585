# The WebAssembly module (make web): the conversion core's portable routines built by emscripten
# into svsound_core.mjs and svsound_core.wasm, beside the JavaScript that wraps the streaming
# encoder (svsound.mjs), its declarations, the package description and the page. SVS_WEB_DIR
# is the folder that receives them all: the npm package and the page in one.
set(SVS_WEB_DIR ${CMAKE_BINARY_DIR}/package CACHE PATH "Folder of the built web package and page")

# The compiler may vectorise the portable loops for WebAssembly's 128-bit SIMD. It keeps each
# value's operations and their order (no fast-math, no contraction), so the bytes stay the
# native ones, which the module's tests compare file by file; every current browser and Node
# 16.4 or later run SIMD128.
target_compile_options(svs_objects PRIVATE -msimd128)

# The streaming encoder and the allocator are all the JavaScript calls.
set(SVS_WEB_EXPORTS _svs_version _svs_version_number _svs_strerror _svs_settings_init _svs_settings_parse
    _svs_encoder_create _svs_encode_bound _svs_encode _svs_encode_float _svs_flush
    _svs_info_frame _svs_encoder_delay _svs_encoder_padding _svs_encoder_reset _svs_encoder_free _malloc _free)
list(JOIN SVS_WEB_EXPORTS "," SVS_WEB_EXPORT_LIST)

add_executable(svsound_core $<TARGET_OBJECTS:svs_objects>)
set_target_properties(svsound_core PROPERTIES SUFFIX ".mjs" RUNTIME_OUTPUT_DIRECTORY ${SVS_WEB_DIR})
target_link_options(svsound_core PRIVATE -msimd128)
# One factory for pages, workers and Node: svsound.mjs hands it the compiled module, so its own
# ways of finding the .wasm file (which in Node would take CommonJS names that an ES module does
# not have) are never used, and it is built for the web alone. The samples and the bytes pass
# through the heap, which grows as encoders are made; the module needs no file system, and no
# eval (pages with a strict content security policy can load it).
target_link_options(svsound_core PRIVATE
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createSvsoundCore
  -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sDYNAMIC_EXECUTION=0
  -sEXPORTED_FUNCTIONS=${SVS_WEB_EXPORT_LIST} -sEXPORTED_RUNTIME_METHODS=UTF8ToString)

# The hand-written side: the package and the page, copied beside the module.
set(SVS_WEB_FILES package.json README.md svsound.mjs svsound-node.mjs svsound.d.ts svsound_core.wasm.d.ts
    index.html style.css app.js encoder-worker.js capture-worklet.js wav.js wav.d.ts resampler.js resampler.d.ts
    convert.js)
set(SVS_WEB_COPIES)
foreach(f ${SVS_WEB_FILES})
  add_custom_command(OUTPUT ${SVS_WEB_DIR}/${f}
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${f} ${SVS_WEB_DIR}/${f}
                     DEPENDS ${CMAKE_SOURCE_DIR}/web/${f} VERBATIM)
  list(APPEND SVS_WEB_COPIES ${SVS_WEB_DIR}/${f})
endforeach()
add_custom_command(OUTPUT ${SVS_WEB_DIR}/LICENSE
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${SVS_WEB_DIR}/LICENSE
                   DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE VERBATIM)
list(APPEND SVS_WEB_COPIES ${SVS_WEB_DIR}/LICENSE)
add_custom_target(svsound_web_files ALL DEPENDS ${SVS_WEB_COPIES})

# The SIMD128 kernels against the portable ones, a program for Node (scripts/test-web); the
# module is embedded, so that Node loads it without a file name.
add_executable(svs_web_kernel_test ${CMAKE_SOURCE_DIR}/tests/web/kernels_test.cpp $<TARGET_OBJECTS:svs_objects>)
target_include_directories(svs_web_kernel_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
target_compile_options(svs_web_kernel_test PRIVATE -msimd128)
target_link_options(svs_web_kernel_test PRIVATE -msimd128 -sENVIRONMENT=node -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1)
