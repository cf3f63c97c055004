# The header-only libraries of the build machine (CLI11, nlohmann JSON) for a cross build: their
# packages point at /usr/include, which must not reach another system's compiler, so their
# headers are staged in a folder of their own.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(library CLI nlohmann)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: scripts/setup installs it")
  endif()
  file(COPY /usr/include/${library} DESTINATION ${host_headers})
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
