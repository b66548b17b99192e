target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LocalHostIPAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PendingTraceQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyslogTimestamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyslogTraceHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceHandlerInstaller.cpp)
# pion only declares its logger; this library defines it. Records and dialogs name the header
# that declares it as their file.
if(TARGET pion)
  target_sources(tessel_obj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PionLogger.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PionLogger.cpp PROPERTIES
    COMPILE_DEFINITIONS "TESSEL_PION_LOGGER_HEADER=\"${TESSEL_ROOT}/platform/pion/include/pion/logger.hpp\"")
endif()
