# The permission lists: config/capabilities turned into C++ by gen-capabilities, with the app
# address of this build as the granted remote origin. Included from tools/CMakeLists.txt once the
# qf_generated target exists.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(gen-capabilities ${CMAKE_CURRENT_LIST_DIR}/gen_capabilities.cpp)
  target_link_libraries(gen-capabilities PRIVATE qf_url nlohmann_json::nlohmann_json)
  quillfen_warnings(gen-capabilities)
endif()

file(GLOB QF_CAPABILITY_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/capabilities/*.json)
set(QF_CAPABILITIES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/capabilities_data.cpp)
add_custom_command(
  OUTPUT ${QF_CAPABILITIES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${QF_TOOL_PREFIX}gen-capabilities ${PROJECT_SOURCE_DIR}/config/capabilities ${QUILLFEN_APP_URL} ${QF_CAPABILITIES_CPP}
  DEPENDS ${QF_TOOL_PREFIX}gen-capabilities ${QF_CAPABILITY_FILES}
  COMMENT "Compiling the capabilities for ${QUILLFEN_APP_URL}"
  VERBATIM)
target_sources(qf_generated PRIVATE ${QF_CAPABILITIES_CPP})
