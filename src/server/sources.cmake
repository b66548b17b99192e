target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DefaultNotFoundService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormInflater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ForwardingService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MutableResponse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegexService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Service.cpp)
