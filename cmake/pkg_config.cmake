# korvind.pc, installed beside the CMake package, for builds that use
# pkg-config: Cflags is the include directory only, Libs the library, and a
# static library adds the threads of its engine in Libs.private. Like the
# CMake package, the file finds the prefix from where it lies (${pcfiledir}),
# so one build installs right with `cmake --install --prefix`, DESTDIR or
# CPack; install directories given as absolute paths are written as they are.
set(korvind_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(korvind_pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(korvind_pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(korvind_pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH korvind_pc_up "/prefix/${korvind_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" korvind_pc_up "${korvind_pc_up}")
  set(korvind_pc_prefix "\${pcfiledir}/${korvind_pc_up}")
  set(korvind_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(korvind_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# An instrumented library needs its sanitizer's runtime in whatever links it.
list(JOIN korvind_sanitizer_link_options " " korvind_pc_libs_sanitizer)
if(korvind_pc_libs_sanitizer)
  string(PREPEND korvind_pc_libs_sanitizer " ")
endif()
if(BUILD_SHARED_LIBS)
  set(korvind_pc_libs_private "")
else()
  set(korvind_pc_libs_private "-pthread")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvind.pc.in ${PROJECT_BINARY_DIR}/korvind.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvind.pc DESTINATION ${korvind_pc_dir})
