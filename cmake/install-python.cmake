# Installs the Python module (python/svsound) for an install into CMAKE_INSTALL_PREFIX, which is
# known only now: make install chooses the prefix at install time.
#
# Where: SVS_PYTHON_DIR when it is set (relative to the prefix, or absolute). Otherwise, for a
# Debian interpreter, lib/python3/dist-packages under /usr (where Debian's own packages go) and
# lib/python3.X/dist-packages under any other prefix (what Debian's python3 reads under
# /usr/local); for any other interpreter its sysconfig 'purelib' path, relative to its prefix
# (lib/python3.X/site-packages). Beside the module goes _installed.py, which names the library
# relative to the module's folder, so that the module finds the library of its own install.
#
# Set by the install rule: SVS_SOURCE_DIR, SVS_BINARY_DIR, SVS_PYTHON_DIR, SVS_PYTHON_DEBIAN,
# SVS_PYTHON_PURELIB, SVS_LIBDIR, SVS_LIBRARY_NAME, SVS_PYTHON (the build's interpreter, or empty).
if(SVS_PYTHON_DIR)
  set(dir "${SVS_PYTHON_DIR}")
elseif(SVS_PYTHON_DEBIAN AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(dir lib/python3/dist-packages)
elseif(SVS_PYTHON_DEBIAN)
  set(dir "lib/python${SVS_PYTHON_DEBIAN}/dist-packages")
else()
  set(dir "${SVS_PYTHON_PURELIB}")
endif()
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
endif()
set(libdir "${SVS_LIBDIR}")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
file(RELATIVE_PATH to_library "${dir}/svsound" "${libdir}/${SVS_LIBRARY_NAME}")

set(installed "${SVS_BINARY_DIR}/python-install/_installed.py")
file(WRITE "${installed}"
     "# Written by make install: the library of this install, relative to this folder.\n"
     "LIBRARY = \"${to_library}\"\n")
file(GLOB sources "${SVS_SOURCE_DIR}/python/svsound/*.py")
file(INSTALL DESTINATION "${dir}/svsound" TYPE FILE FILES ${sources} "${installed}")

# Where the module went, and what an interpreter that does not read that folder needs; a staged
# install (DESTDIR) is named by its final place, which is what the interpreter will see.
set(note "an interpreter that does not read that folder needs PYTHONPATH=${dir}")
if(SVS_PYTHON AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${SVS_PYTHON}" -c
    "import os, sys; print(os.path.realpath(sys.argv[1]) in {os.path.realpath(p) for p in sys.path})" "${dir}"
    OUTPUT_VARIABLE on_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(on_path STREQUAL "True")
    set(note "${SVS_PYTHON} reads that folder; another interpreter needs PYTHONPATH=${dir}")
  else()
    set(note "${SVS_PYTHON} does not read that folder: import it with PYTHONPATH=${dir}")
  endif()
endif()
message(NOTICE "svsound: the Python module is in ${dir}/svsound; ${note}")
