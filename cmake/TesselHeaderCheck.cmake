# Compiles every public header on its own, so that each one includes what it uses and can be the
# first include of a host's file. One generated source per header includes it twice (the second
# time checks its include guard) and nothing else.
#   tessel_check_headers(<target> <include folder> <library whose interface the headers need>)
function(tessel_check_headers target folder library)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  set(sources)
  foreach(header ${headers})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}/${header}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PRIVATE ${library} tessel_warnings)
endfunction()
