target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalRequestProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RequestID.cpp)
