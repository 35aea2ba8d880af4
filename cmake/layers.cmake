# Each layer of the tree is a target whose headers are reached only through
# its own include root: build/include/LAYER holds one link, LAYER, to the
# source folder. A target sees the headers of the layers it links and no
# others, so a unit that reaches across the layers (the plug-in into the
# viewer, the PDF documents into the application) does not compile.
#   vorn_layer_headers(TARGET FOLDER)
function(vorn_layer_headers target folder)
  string(REPLACE "/" "_" root_name "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include/${root_name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
