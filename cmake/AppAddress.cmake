# quillfen_app_host(<address> <out var>): checks the app address with the project's own URL parser
# and sets <out var> to the parsed host. The parser is built as a small host program in a project
# of its own (tools/app_address) under the build folder, since the main project's targets do not
# exist yet while it is configured; later runs only rebuild what changed.
function(quillfen_app_host address out_var)
  set(tool_source ${PROJECT_SOURCE_DIR}/tools/app_address)
  set(tool_build ${CMAKE_BINARY_DIR}/app-address-tool)
  set(tool_args -S ${tool_source} -B ${tool_build} -G ${CMAKE_GENERATOR})
  # The checker runs here, so a cross build makes it for the build machine; the toolchain points
  # pkg-config at the target's libraries, which the checker must not see.
  set(tool_cmake ${CMAKE_COMMAND})
  if(CMAKE_CROSSCOMPILING)
    set(tool_cmake ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH ${CMAKE_COMMAND})
  else()
    list(APPEND tool_args -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  endif()
  execute_process(COMMAND ${tool_cmake} ${tool_args}
    OUTPUT_VARIABLE tool_log ERROR_VARIABLE tool_log RESULT_VARIABLE tool_status)
  if(tool_status EQUAL 0)
    execute_process(COMMAND ${tool_cmake} --build ${tool_build} --target qf-app-address -j2
      OUTPUT_VARIABLE tool_log ERROR_VARIABLE tool_log RESULT_VARIABLE tool_status)
  endif()
  if(NOT tool_status EQUAL 0)
    message(FATAL_ERROR "Cannot build the app address checker (tools/app_address):\n${tool_log}")
  endif()
  execute_process(COMMAND ${tool_build}/qf-app-address ${address}
    OUTPUT_VARIABLE host ERROR_VARIABLE reason RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(STRIP "${reason}" reason)
    message(FATAL_ERROR "${reason}")
  endif()
  set(${out_var} "${host}" PARENT_SCOPE)
  # Every later configure checks again, so a changed parser or address is never trusted stale.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${tool_source}/app_address_tool.cpp ${tool_source}/app_address_check.cpp)
endfunction()
