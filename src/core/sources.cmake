target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DebugDatabaseReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogSite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueueOnlyOnce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadWriteLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceLineEnd.cpp)
