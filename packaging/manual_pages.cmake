# Manual pages are installed compressed, as Debian's policy asks; man reads
# them so from any prefix.
find_program(GZIP gzip REQUIRED)

# orbenza_install_manual_page(PAGE [TARGET]): PAGE, a section 1 page made in
# the build tree (by the custom target TARGET, if any), compressed at build
# time and installed.
function(orbenza_install_manual_page page)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${GZIP} -9nkf ${page}
    DEPENDS ${page}
    COMMENT "Compressing ${name}")
  add_custom_target(${name}-compressed ALL DEPENDS ${page}.gz)
  # After the target that makes the page, so that the two never make it at once.
  if(ARGC GREATER 1)
    add_dependencies(${name}-compressed ${ARGV1})
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
