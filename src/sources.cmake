target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HTTPUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RequestProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/URL.cpp)
