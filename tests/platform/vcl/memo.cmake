# The log memo widget, driven through a real QApplication on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
acprobe_add_test(test_memo_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_memo_view.cpp
                 LIBRARIES acprobe_memo GTest::gtest Qt6::Test)
