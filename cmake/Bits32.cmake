# The 32-bit x86 build of the user-mode side (-m32, g++-multilib): the ASIO driver and what it
# links, and its unit tests. Nothing of the kernel host goes into a 32-bit target: a 32-bit
# program reaches the driver through the kernel host daemon, or in its tests through a fake.
#
# PROJECT_CAN_BUILD_32 tells whether the compiler can build and link 32-bit programs; where it
# cannot, no 32-bit target is made and the build says so once. PROJECT_CAN_RUN_32 tells whether
# the tests can run them, and PROJECT_RUNNER_32 how: empty where this machine's kernel runs
# them itself, else the user-mode emulator qemu-i386 (package qemu-user) where the kernel
# refuses them ("Exec format error": a kernel without IA-32 emulation) and the emulator runs
# them. CTest starts the 32-bit test programs through it (their CROSSCOMPILING_EMULATOR), and
# the tests that start a 32-bit program themselves put it in front. Where neither runs them,
# the 32-bit targets are still built, so that they keep compiling, but their tests are not
# registered and the tests that start a 32-bit program skip that part. The build says once
# which runner it chose.
#
# AddressSanitizer runs under the emulator, but its leak checker does not: it stops the
# program's threads by tracing them, which qemu-user does not provide, and the program hangs
# at its exit. The emulated runs keep AddressSanitizer and UndefinedBehaviorSanitizer and turn
# the leak check off (LSAN_OPTIONS, read after ASAN_OPTIONS); the 64-bit builds of the same
# sources keep it. The variable is set by env in front of the emulator, in the emulator's own
# environment: the sanitizers read the process's environment from /proc, which under qemu-user
# is the emulator's, so a variable given to the emulator for its guest alone (-E) is not seen.
# env and the emulator each replace themselves with the next program: the process started is
# the 32-bit program.

include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
set(CMAKE_REQUIRED_FLAGS -m32)
set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
set(probe32 "#include <string>\n#include <thread>\nint main() { int size = 0; std::thread([&] { size = int(std::string(\"x\").size()); }).join(); return size == int(sizeof(void*)) - 3 ? 0 : 1; }")
check_cxx_source_compiles("${probe32}" PROJECT_CAN_BUILD_32)
# ThreadSanitizer has no 32-bit x86 runtime: its build has no 32-bit targets.
if(TSAN)
  set(PROJECT_CAN_BUILD_32 OFF)
endif()
set(PROJECT_CAN_RUN_32 OFF)
set(PROJECT_RUNNER_32 "")
if(PROJECT_CAN_BUILD_32 AND NOT FUZZ_ONLY)
  set(CMAKE_REQUIRED_LIBRARIES -pthread)
  check_cxx_source_runs("${probe32}" PROJECT_RUNS_32_NATIVELY)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(PROJECT_RUNS_32_NATIVELY)
    set(PROJECT_CAN_RUN_32 ON)
  else()
    find_program(PROJECT_QEMU_I386 qemu-i386)
    find_program(PROJECT_ENV env)
    if(PROJECT_QEMU_I386 AND PROJECT_ENV)
      # The probe is built as the 32-bit targets are (with the sanitizers where they are on)
      # and run by the emulator as the tests will run them.
      set(probe_flags -m32 -pthread)
      if(SANITIZE)
        list(APPEND probe_flags -fsanitize=address,undefined -fno-sanitize=vptr)
      endif()
      set(probe_file ${CMAKE_BINARY_DIR}/CMakeFiles/probe32)
      try_compile(probe_built SOURCE_FROM_CONTENT probe32.cpp "${probe32}"
                  COMPILE_DEFINITIONS ${probe_flags} LINK_OPTIONS ${probe_flags}
                  COPY_FILE ${probe_file})
      set(runner ${PROJECT_ENV} LSAN_OPTIONS=detect_leaks=0 ${PROJECT_QEMU_I386})
      if(probe_built)
        execute_process(COMMAND ${runner} ${probe_file} RESULT_VARIABLE probe_result
                        OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
        if(probe_result EQUAL 0)
          set(PROJECT_CAN_RUN_32 ON)
          set(PROJECT_RUNNER_32 ${runner})
        endif()
      endif()
    endif()
  endif()
endif()
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT FUZZ_ONLY)
  if(TSAN)
    message(STATUS "32-bit programs: none in the ThreadSanitizer build (it has no 32-bit runtime)")
  elseif(NOT PROJECT_CAN_BUILD_32)
    message(STATUS "32-bit programs: no 32-bit toolchain (g++-multilib), the 32-bit targets are not built")
  elseif(NOT PROJECT_CAN_RUN_32)
    message(STATUS "32-bit programs: this machine does not run them and no qemu-i386 runs them "
                   "(package qemu-user): the 32-bit targets are built, their tests are not run")
  elseif(PROJECT_RUNNER_32)
    message(STATUS "32-bit programs: the kernel refuses them, the tests run them under "
                   "${PROJECT_QEMU_I386} (leak checks off)")
  else()
    message(STATUS "32-bit programs: run natively")
  endif()
endif()

# Makes a target 32-bit: compiled and linked with -m32, includes from the repository root.
function(project_target32 target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PUBLIC -m32)
  target_link_options(${target} PUBLIC -m32)
endfunction()

# project_library32(NAME <target> SOURCES <files...> [LINK <libs...>])
# A 32-bit static library from explicit sources of any component.
function(project_library32)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  project_target32(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINK})
endfunction()

# GoogleTest in 32 bits, built from the sources the googletest package installs (its
# libraries are 64-bit only).
set(PROJECT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the 32-bit tests")
function(project_gtest32)
  if(TARGET gtest32 OR NOT EXISTS ${PROJECT_GTEST_SOURCE_DIR}/googletest/src/gtest-all.cc)
    return()
  endif()
  set(gtest ${PROJECT_GTEST_SOURCE_DIR}/googletest)
  set(gmock ${PROJECT_GTEST_SOURCE_DIR}/googlemock)
  find_package(Threads REQUIRED)
  add_library(gtest32 STATIC ${gtest}/src/gtest-all.cc ${gmock}/src/gmock-all.cc ${gtest}/src/gtest_main.cc)
  target_include_directories(gtest32 SYSTEM PUBLIC ${gtest}/include ${gmock}/include)
  target_include_directories(gtest32 PRIVATE ${gtest} ${gmock})
  target_compile_options(gtest32 PUBLIC -m32)
  # Its own sources are not held to the project's warnings.
  target_compile_options(gtest32 PRIVATE -w)
  target_link_options(gtest32 PUBLIC -m32)
  target_link_libraries(gtest32 PUBLIC Threads::Threads)
endfunction()

# project_test32(NAME <target> LINK <libs...>)
# The 32-bit twin of project_test: one GoogleTest executable from every .cpp of the calling
# directory, built with -m32 and registered with CTest as the 64-bit one is.
function(project_test32)
  cmake_parse_arguments(ARG "" "NAME" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources OR NOT PROJECT_CAN_BUILD_32)
    return()
  endif()
  project_gtest32()
  if(NOT TARGET gtest32)
    message(STATUS "no GoogleTest sources in ${PROJECT_GTEST_SOURCE_DIR}: ${ARG_NAME} is not built")
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  project_target32(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} gtest32)
  if(NOT PROJECT_CAN_RUN_32)
    return()
  endif()
  # Discovery and every test run go through the runner (read when the tests are discovered).
  if(PROJECT_RUNNER_32)
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_RUNNER_32}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "bits32."
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()

# usermode32: what a 32-bit user-mode module or program stands on, from the components' own
# sources: the registry store, the kernel layer's text formatter (the framework's printf
# rules) and its real-time rule for threads, the framework's base, the client side of user-mode device I/O (the socket transport
# to the kernel host daemon, the KS user calls, modules and the program's services), the
# device-control library's binding and the COM basics. Made on first use.
function(project_usermode32)
  if(TARGET usermode32 OR NOT PROJECT_CAN_BUILD_32)
    return()
  endif()
  set(root ${PROJECT_SOURCE_DIR})
  file(GLOB registry CONFIGURE_DEPENDS ${root}/platform/registry/*.cpp)
  file(GLOB zq_base CONFIGURE_DEPENDS ${root}/zq/base/*.cpp)
  find_package(Threads REQUIRED)
  project_library32(NAME usermode32
    SOURCES ${registry} ${zq_base}
            ${root}/platform/kernel/Format.cpp
            ${root}/platform/kernel/RealTimeRule.cpp
            ${root}/platform/win32/KernelHostProtocol.cpp
            ${root}/platform/win32/SocketTransport.cpp
            ${root}/platform/win32/KsUser.cpp
            ${root}/platform/win32/Module.cpp
            ${root}/platform/win32/ProcessServices.cpp
            ${root}/devicecontrol/TrellinkInterface.cpp
            ${root}/platform/asio/Com.cpp
            ${root}/platform/ui/SingleInstance.cpp
    LINK Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(usermode32 PRIVATE ZQ_SOURCE_ROOT="${root}/")
endfunction()
