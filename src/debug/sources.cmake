# PionLogger.cpp defines the logger that pion only declares.
target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LocalHostIPAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PendingTraceQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PionLogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyslogTimestamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyslogTraceHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceHandlerInstaller.cpp)
