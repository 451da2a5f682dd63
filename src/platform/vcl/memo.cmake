# The log memo: the Qt widget that holds the traffic log.
add_library(acprobe_memo STATIC ${CMAKE_CURRENT_LIST_DIR}/MemoView.cpp ${CMAKE_CURRENT_LIST_DIR}/MemoView.h)
target_include_directories(acprobe_memo PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(acprobe_memo PUBLIC Qt6::Widgets acprobe_log)
set_target_properties(acprobe_memo PROPERTIES AUTOMOC ON)
