# One function builds every module the same way: a static library from
# src/*.cpp with its public headers under include/, and, when tests/*.cpp
# exist, one GoogleTest binary registered with ctest. The module's log
# target (dad_common/log_target.hpp) is its name, or LOG_TARGET when given.
function(tessel_module name)
  cmake_parse_arguments(ARG "" "LOG_TARGET" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  if(NOT ARG_LOG_TARGET)
    set(ARG_LOG_TARGET ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources AND NOT ARG_EXTRA_SOURCES)
    # A module that has no code yet still links as an empty library.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  # Private: a module's dependents have targets of their own.
  target_compile_definitions(${name} PRIVATE DAD_LOG_TARGET="${ARG_LOG_TARGET}")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    # The tests may include the module's own headers, and log as the module.
    target_compile_definitions(${name}_tests PRIVATE DAD_LOG_TARGET="${ARG_LOG_TARGET}")
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name}_tests)
  endif()
endfunction()
