# Helpers that keep each component's CMakeLists.txt to a few lines.
#
# Sources are found by glob (CONFIGURE_DEPENDS), so adding a file to a component
# needs no edit of any CMakeLists.txt.

# Driver code: no exceptions, no RTTI, as in the kernel.
function(project_driver_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# project_library(NAME <target> [DRIVER] [LINK <libs...>] [EXCLUDE <files...>])
# Builds every .cpp of the calling directory (and its subdirectories) into a static
# library whose include root is the repository root: code includes
# "platform/kernel/Pool.h", "cadrel/engine/MixEngine.h" and so on. EXCLUDE names files
# (relative to the directory) that go into another target of the directory instead.
function(project_library)
  cmake_parse_arguments(ARG "DRIVER" "NAME" "LINK;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINK})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINK})
  endif()
  if(ARG_DRIVER AND sources)
    project_driver_code(${ARG_NAME})
  endif()
  set_property(GLOBAL APPEND PROPERTY PROJECT_LIBRARIES ${ARG_NAME})
endfunction()

# project_test(NAME <target> [DRIVER] LINK <libs...>)
# One GoogleTest executable from every .cpp of the calling directory; each test
# case is registered with CTest.
function(project_test)
  cmake_parse_arguments(ARG "DRIVER" "NAME" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main)
  if(ARG_DRIVER)
    # Test code that derives from driver classes must agree with them on RTTI.
    target_compile_options(${ARG_NAME} PRIVATE -fno-rtti)
  endif()
  include(GoogleTest)
  # The suites that run on real threads and the real clock run alone: the rest of the suite
  # beside them would take the processors their timers and DPCs must wake up on.
  set(real_time "*RealTimeTest.*:*RealTimeStreamingTest.*")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${real_time}"
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "${real_time}"
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1" RUN_SERIAL TRUE)
endfunction()

# project_benchmark(NAME <target> SOURCES <files...> LINK <libs...>)
function(project_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} benchmark::benchmark)
endfunction()

# project_fuzzer(NAME <target> SOURCE <file> LINK <libs...>)
# The seed corpus lives in fuzz/corpus/<name without the fuzz_ prefix>/.
function(project_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;SOURCE" "LINK" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCE})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()
