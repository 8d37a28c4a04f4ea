# Every source file is a unit: its name without directory and extension is what the error
# state and the log lines carry.  The constant is derived here so that it cannot drift from
# the file name.
function(kest_units target)
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.(c|cpp)$")
      get_filename_component(unit ${src} NAME_WE)
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target}
                   APPEND PROPERTY COMPILE_DEFINITIONS "KEST_UNIT=\"${unit}\"")
    endif()
  endforeach()
endfunction()
