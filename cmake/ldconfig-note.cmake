# Run by `cmake --install` (and make install) after the files are in place: tells whether
# programs other than svsound will find libsvsound.so.0 without more ado. svsound itself needs
# nothing: its RUNPATH names the library's folder relative to its own.
if("$ENV{DESTDIR}" STREQUAL "")
  if(IS_ABSOLUTE "${SVS_LIBDIR_REL}")
    set(svs_libdir "${SVS_LIBDIR_REL}")
  else()
    set(svs_libdir "${CMAKE_INSTALL_PREFIX}/${SVS_LIBDIR_REL}")
  endif()
  find_program(SVS_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
  if(SVS_LDCONFIG)
    execute_process(COMMAND ${SVS_LDCONFIG} -p OUTPUT_VARIABLE svs_cache ERROR_QUIET)
    execute_process(COMMAND ${SVS_LDCONFIG} -v -N -X OUTPUT_VARIABLE svs_dirs ERROR_QUIET)
    string(FIND "${svs_cache}" "=> ${svs_libdir}/libsvsound.so.0\n" svs_cached)
    string(FIND "\n${svs_dirs}" "\n${svs_libdir}:" svs_searched)
    if(svs_cached EQUAL -1 AND NOT svs_searched EQUAL -1)
      message(NOTICE "note: run ldconfig (as root) so that programs linked against libsvsound find "
                     "${svs_libdir}/libsvsound.so.0; the installed svsound finds it by itself")
    elseif(svs_searched EQUAL -1)
      message(NOTICE "note: ${svs_libdir} is not a folder the dynamic linker searches: programs "
                     "linked against libsvsound need LD_LIBRARY_PATH=${svs_libdir}, or the folder in "
                     "/etc/ld.so.conf.d/ and ldconfig run as root; the installed svsound finds it by itself")
    endif()
  endif()
endif()
