# Precompiled headers for a clang build (scripts/test's build/test): the toolkit's and the test framework's
# headers are parsed once per family of targets that compile with the same flags, not once per source
# file, and the naming check's clang-tidy (of the compiler's own LLVM release) reads them too instead of
# parsing those headers again for each group of files it checks. A family's first target makes the header;
# the others take it (REUSE_FROM). Sources still include what they use.
#
# GCC builds go without: GCC's precompiled headers of these families take 120 to 270 MB each (850 MB in
# a GCC sanitizer build) and, in our measurement, did not make the build quicker.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()

set(ACPROBE_STANDARD_HEADERS <algorithm> <array> <chrono> <cstdint> <cstring> <functional> <memory> <optional>
                             <string> <string_view> <utility> <vector>)
set(ACPROBE_QT_HEADERS <QApplication> <QWidget> <QString> <QEvent> <QKeyEvent> <QMouseEvent> <QPainter>
                       <QScrollBar> <QStyle> <QTextLayout> <QLineEdit> <QComboBox> <QPushButton> <QLabel>
                       <QTimer> <QAccessible>)

# acprobe_precompile_family(HEADERS header... TARGETS target...): the targets that exist share one
# precompiled header of the headers, made by the first (which the others then wait for: a library they
# build on, where there is one).
function(acprobe_precompile_family)
  cmake_parse_arguments(ARG "" "" "HEADERS;TARGETS" ${ARGN})
  set(maker)
  foreach(target IN LISTS ARG_TARGETS)
    if(NOT TARGET ${target})
      continue()
    endif()
    # Without time stamps the header is the same whenever it is made again, which lets ccache reuse
    # what was compiled against it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    if(NOT maker)
      set(maker ${target})
      target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
    else()
      target_precompile_headers(${target} REUSE_FROM ${maker})
    endif()
  endforeach()
endfunction()

# The window's code and the programs built on it (position-independent, as the toolkit wants).
acprobe_precompile_family(HEADERS ${ACPROBE_STANDARD_HEADERS} ${ACPROBE_QT_HEADERS}
                          TARGETS acprobe_memo acprobe_vcl acprobe_memo_log acprobe_console acprobe
                                  acprobe_with_port_open acprobe_application_test_main)
# The suites that drive windows; the toolkit's test library names each suite's folder in its flags, so
# each folder is a family of its own.
foreach(suites IN ITEMS "test_memo_view;test_forms" "test_console;test_window_on_scaled_screen")
  acprobe_precompile_family(HEADERS ${ACPROBE_STANDARD_HEADERS} ${ACPROBE_QT_HEADERS} <QTest> <gtest/gtest.h>
                            TARGETS ${suites})
endforeach()
# The suites without the toolkit.
acprobe_precompile_family(HEADERS ${ACPROBE_STANDARD_HEADERS} <filesystem> <gtest/gtest.h>
                          TARGETS acprobe_test_support test_comm test_link test_loopback test_stop_signals
                                  test_start_up test_sysutils test_line_store test_log test_protocol)
