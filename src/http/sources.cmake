target_sources(tessel_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DelayingProcessorBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ForwardingProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProxyProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProxySettings.cpp)
