# quorvel_headers(TARGET)
#
# Gives the library TARGET, defined in its folder's CMakeLists.txt, the include directories of
# that folder's headers. The public headers (every *.h not ending in _p.h) are linked into
# <build>/include/TARGET/<folder>/, which TARGET exports; the private *_p.h ones into
# <build>/private/TARGET/<folder>/, which only TARGET itself sees. So a target reaches the public
# headers of the libraries it links, as "engine/Image.h", and nothing outside the folder reaches
# its private headers. The folder's own tests, fuzz targets and benchmarks link
# TARGET_internals, which adds the private directory.
function(quorvel_headers target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(public ${CMAKE_BINARY_DIR}/include/${target})
  set(private ${CMAKE_BINARY_DIR}/private/${target})
  # Made afresh, so that a header removed from the folder is gone here too.
  file(REMOVE_RECURSE ${public}/${folder} ${private}/${folder})
  file(MAKE_DIRECTORY ${public}/${folder} ${private}/${folder})
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    if(name MATCHES "_p\\.h$")
      file(CREATE_LINK ${header} ${private}/${folder}/${name} SYMBOLIC)
    else()
      file(CREATE_LINK ${header} ${public}/${folder}/${name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${public} PRIVATE ${private})
  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE ${private})
  target_link_libraries(${target}_internals INTERFACE ${target})
endfunction()
