# include() this from any folder that links tessel_peers: it adds the peers library once, also
# when the tests are not built (benchmarks).
if(NOT TARGET tessel_peers)
  find_package(GTest REQUIRED)
  add_subdirectory(${TESSEL_ROOT}/tests/peers ${CMAKE_BINARY_DIR}/tessel-peers)
endif()
