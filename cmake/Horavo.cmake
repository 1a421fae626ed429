# Build helpers shared by every folder.

function(horavo_setup_flags)
  # Our own code: strict warnings. Third-party headers come in as SYSTEM includes.
  add_compile_options(-Wall -Wextra -Wpedantic -Werror -ffp-contract=off)
  # g++ 12 at -O2 pairs Asio's coroutine-frame operator delete with the global
  # operator new and warns falsely about mismatched allocation functions.
  add_compile_options(-Wno-mismatched-new-delete)
  if(HORAVO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(HORAVO_SANITIZE STREQUAL "thread")
    # Asio uses atomic_thread_fence, which g++ warns about under TSAN.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
  elseif(NOT HORAVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "HORAVO_SANITIZE must be address, thread or empty")
  endif()
endfunction()

# horavo_library(<target> [DEPS <libs>...])
# One library per folder, made of every .cpp in it.
function(horavo_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# horavo_tests(DEPS <libs>... [TSAN <files>...])
# One test program per *_test.cpp in the folder. Files named under TSAN also
# run in the ThreadSanitizer build, which builds only those.
function(horavo_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;TSAN" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  foreach(file ${files})
    get_filename_component(name ${file} NAME_WE)
    get_filename_component(base ${file} NAME)
    set(exe test_${folder}_${name})
    list(FIND ARG_TSAN ${base} tsan_index)
    if(HORAVO_SANITIZE STREQUAL "thread" AND tsan_index EQUAL -1)
      continue()
    endif()
    add_executable(${exe} ${file})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      HORAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HORAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # One label only: the discovered tests' properties lose list separators
    # on the way. Label filters are regular expressions, so "<folder>_tsan"
    # answers to both the folder and "tsan".
    set(label ${folder})
    if(NOT tsan_index EQUAL -1)
      set(label ${folder}_tsan)
      add_dependencies(horavo_tsan_tests ${exe})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} TIMEOUT 120)
  endforeach()
endfunction()

# horavo_bench(<name> <source> DEPS <libs>...)
function(horavo_bench name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
