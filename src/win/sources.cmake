target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GZipInflater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandleContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinHTTPHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinHTTPProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinRequestReceive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinRequestSend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinRequests.cpp)
