# Build helpers shared by every folder.
#
# Layering is enforced through usage requirements. Nothing puts the source
# tree on the include path: each library target exposes an include root of its
# own under the build tree, holding links to its own folder's headers only
# (build/<preset>/include/<target>/<folder>/<header>). A file sees the headers
# of its own library and of the libraries it declares (and theirs, through
# their public headers); including a header of any other library fails with
# "No such file or directory". One past the folder's row that comes through
# those public headers fails the test "layers" (CheckIncludes.cmake).
#
# A folder is declared once, by the add_subdirectory line of the root
# CMakeLists. Its CMakeLists declares its library with horavo_library, which
# also brings in the folder's tests (tests/<folder>, declared there with
# horavo_tests) when tests are built.
#
# Declared dependencies must point down. HORAVO_LAYERS says, per folder, what
# its library may declare besides its own folder's targets: folders (a prefix
# covers the folders below it) or single targets. A library whose folder has no entry, or that declares
# anything else of ours, stops the configure.
set(HORAVO_PLATFORM_BOTTOM "platform/runtime platform/text platform/calendar platform/http \
platform/websocket platform/defaults platform/keychain platform/notify")
set(HORAVO_LAYERS
  "platform/runtime: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/text: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/calendar: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/http: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/websocket: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/defaults: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/keychain: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/notify: ${HORAVO_PLATFORM_BOTTOM}"
  "platform/intents: platform/runtime platform/text"
  "platform/ui: platform/text platform/intents platform/runtime"
  # A timeline entry's day is a calendar date.
  "platform/widgetkit: platform/runtime platform/notify platform/ui platform/text platform/intents platform/calendar"
  "kit/model: platform"
  "kit/stats: kit/model platform"
  # kit/sync reads the billing status filter of kit/stats, nothing else of it.
  "kit/sync: kit/model platform horavo_stats_status"
  "kit/widgetdata: kit/model kit/sync kit/stats platform"
  # The chat extends the request core of kit/sync (horavo_sync_core).
  "kit/chat: kit/model horavo_sync_core platform"
  # The views see the appearance choice and the timer entry of the extension,
  # nothing else of it.
  "widgets/views: platform kit horavo_widget_appearance horavo_widget_entry"
  "widgets: widgets kit platform"
  "tools: tools widgets kit platform"
  # The fuzz targets drive the decoders with the tests' own fakes.
  "fuzz: fuzz kit platform tests/support"
  # Fakes and servers for the tests; their views onto kit are targets of their own.
  "tests/support: tests/support platform kit")

function(horavo_setup_flags)
  # Our own code: strict warnings. Third-party headers come in as SYSTEM includes.
  # Warnings are errors only where our presets ask for it: another compiler,
  # its next release or other optimisation flags may warn where these do not,
  # and a build with them must still go through.
  set(werror)
  if(HORAVO_WERROR)
    set(werror -Werror)
  endif()
  add_compile_options(-Wall -Wextra -Wpedantic ${werror} -ffp-contract=off)
  # g++ 12 at -O2 pairs Asio's coroutine-frame operator delete with the global
  # operator new and warns falsely about mismatched allocation functions.
  add_compile_options(-Wno-mismatched-new-delete)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 at -O3 (CMake's Release) takes the inlined copy in
    # `"text" + std::string` for an overlapping one of more than 2^63 bytes
    # and warns falsely (fixed in 13).
    add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND HORAVO_SANITIZE MATCHES "^(address|fuzzer)$")
    # clang's function check flags every coroutine resumption (the frame's
    # resume function is called through a pointer of another type).
    add_compile_options(-fno-sanitize=function)
  endif()
  if(HORAVO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(HORAVO_SANITIZE STREQUAL "fuzzer")
    # clang only: libFuzzer's coverage hooks everywhere; only the fuzz targets link its main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(HORAVO_SANITIZE STREQUAL "thread")
    # Asio uses atomic_thread_fence, which g++ warns about under TSAN.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
  elseif(NOT HORAVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "HORAVO_SANITIZE must be address, thread, fuzzer or empty")
  endif()
endfunction()

# The current folder relative to the source root ("kit/sync", "tests/support").
function(_horavo_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Makes the include root of `name`: links to `headers` (absolute paths) under
# <root>/<folder>/. Remade at each configure, so a removed header goes too.
function(_horavo_include_root name folder headers out)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${headers})
    get_filename_component(base ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${base} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Records that `target` of `folder` declares `deps`, for the layer check.
function(_horavo_checked target folder deps)
  set_property(GLOBAL APPEND PROPERTY HORAVO_LIBRARIES ${target})
  set_target_properties(${target} PROPERTIES HORAVO_FOLDER ${folder} HORAVO_USES "${deps}")
endfunction()

# A library with the include root `root`: static when it has `sources`, else
# headers only; `deps` come with its headers either way.
function(_horavo_add_library target folder root sources deps)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
  _horavo_checked(${target} ${folder} "${deps}")
endfunction()

# horavo_library(<target> [DEPS <libs>...] [EXCEPT <files>...])
# One library per folder, made of every .cpp in it. DEPS are the libraries its
# code uses (public: its headers may include theirs). Its include root holds
# every header of the folder but those named under EXCEPT, which a narrower
# target (horavo_headers) exposes instead; a .cpp named there is left to that
# target too. The folder's tests, if any, follow.
function(horavo_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCEPT" ${ARGN})
  _horavo_folder(folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(name ${ARG_EXCEPT})
    list(REMOVE_ITEM headers ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  _horavo_include_root(${target} ${folder} "${headers}" root)
  _horavo_add_library(${target} ${folder} ${root} "${sources}" "${ARG_DEPS}")
  _horavo_folder_tests(${folder})
endfunction()

# Brings in tests/<folder> when tests are built, once per folder (a tool's
# folder may hold a library and a program).
function(_horavo_folder_tests folder)
  get_property(done GLOBAL PROPERTY HORAVO_TESTED_${folder})
  if(done OR NOT HORAVO_BUILD_TESTS OR NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/${folder}/CMakeLists.txt)
    return()
  endif()
  set_property(GLOBAL PROPERTY HORAVO_TESTED_${folder} TRUE)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/${folder} ${PROJECT_BINARY_DIR}/tests/${folder})
endfunction()

# horavo_headers(<target> HEADERS <headers>... [SOURCES <files>...] [DEPS <libs>...]
#                [IMPLEMENTED_BY <library>])
# A narrower view of the current folder's library: a target whose include root
# holds only the named headers, for a layer that may use those and nothing
# else of the folder. DEPS are what the headers include; IMPLEMENTED_BY is the
# folder's library, linked without its usage requirements (so its other
# headers stay out of reach), when the headers declare code it defines.
# With SOURCES the target is a library of its own made of those files (which
# the folder's library then names under EXCEPT), for a part that a lower
# folder uses without the rest.
function(horavo_headers target)
  cmake_parse_arguments(ARG "" "IMPLEMENTED_BY" "HEADERS;SOURCES;DEPS" ${ARGN})
  _horavo_folder(folder)
  set(headers)
  foreach(name ${ARG_HEADERS})
    list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  _horavo_include_root(${target} ${folder} "${headers}" root)
  _horavo_add_library(${target} ${folder} ${root} "${ARG_SOURCES}" "${ARG_DEPS}")
  if(ARG_IMPLEMENTED_BY)
    target_link_libraries(${target} INTERFACE $<LINK_ONLY:${ARG_IMPLEMENTED_BY}>)
  endif()
endfunction()

# Whether `folder` is `entry` or lies below it.
function(_horavo_under folder entry out)
  string(LENGTH "${entry}/" length)
  string(SUBSTRING "${folder}/" 0 ${length} head)
  if(head STREQUAL "${entry}/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether `folder`, whose row allows `allowed`, may use `target` of `target_folder`.
function(_horavo_may_use folder allowed target target_folder out)
  set(ok FALSE)
  foreach(entry ${folder} ${allowed})
    _horavo_under(${target_folder} ${entry} under)
    if(entry STREQUAL target OR under)
      set(ok TRUE)
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Run once every folder is declared (deferred from the root): each library's
# declared libraries of ours must be allowed by HORAVO_LAYERS.
function(_horavo_check_layers)
  get_property(libraries GLOBAL PROPERTY HORAVO_LIBRARIES)
  foreach(target ${libraries})
    get_target_property(folder ${target} HORAVO_FOLDER)
    get_target_property(uses ${target} HORAVO_USES)
    set(allowed)
    set(found FALSE)
    foreach(row ${HORAVO_LAYERS})
      string(REGEX REPLACE ":.*" "" key "${row}")
      string(REGEX REPLACE "^[^:]*:" "" row "${row}")
      separate_arguments(row)
      _horavo_under(${folder} ${key} under)
      if(under)
        set(allowed ${row})
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${target} (${folder}): the folder has no row in HORAVO_LAYERS (cmake/Horavo.cmake)")
    endif()
    set_property(GLOBAL APPEND PROPERTY HORAVO_LAYER_FOLDERS ${folder})
    set_property(GLOBAL PROPERTY HORAVO_LAYER_ALLOWED_${folder} ${allowed})
    foreach(dep ${uses})
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(dep_folder ${dep} HORAVO_FOLDER)
      if(NOT dep_folder)
        continue()  # not one of ours
      endif()
      _horavo_may_use(${folder} "${allowed}" ${dep} ${dep_folder} ok)
      if(NOT ok)
        message(FATAL_ERROR "${target} (${folder}) may not use ${dep} (${dep_folder}): calls run downward only")
      endif()
    endforeach()
  endforeach()
  _horavo_include_manifest("${libraries}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _horavo_check_layers)

# A header that comes through a declared library's public dependencies builds
# (kit/chat sees kit/stats/BillingStatus.h through horavo_sync_core). So the
# test "layers" reads every quoted #include of our folders' own files against
# the folder's row: this manifest names, per folder, the headers its row lets
# it include (those of its own folder and of every library the row allows).
function(_horavo_include_manifest libraries)
  if(NOT HORAVO_BUILD_TESTS)
    return()
  endif()
  get_property(folders GLOBAL PROPERTY HORAVO_LAYER_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  set(manifest "# Made by cmake/Horavo.cmake at each configure.\n")
  foreach(folder ${folders})
    get_property(allowed GLOBAL PROPERTY HORAVO_LAYER_ALLOWED_${folder})
    set(headers)
    foreach(target ${libraries})
      get_target_property(target_folder ${target} HORAVO_FOLDER)
      _horavo_may_use(${folder} "${allowed}" ${target} ${target_folder} ok)
      set(root ${PROJECT_BINARY_DIR}/include/${target})
      if(ok AND IS_DIRECTORY ${root})
        file(GLOB_RECURSE exposed LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
        list(APPEND headers ${exposed})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    list(JOIN headers " " headers)
    string(APPEND manifest "list(APPEND HORAVO_FOLDERS ${folder})\nset(\"HORAVO_MAY_INCLUDE_${folder}\" ${headers})\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/horavo-includes.cmake "${manifest}")
  add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DMANIFEST=${PROJECT_BINARY_DIR}/horavo-includes.cmake -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake)
  set_tests_properties(layers PROPERTIES LABELS layers TIMEOUT 120)
endfunction()

# horavo_test_headers(<folder> <out>)
# The headers of a test folder (fixtures, harnesses; <folder> as in
# "tests/kit/stats"): the target horavo_<folder>_headers, for the folder's own
# programs and for a benchmark that reuses its fixtures (made there when the
# tests are not built).
function(horavo_test_headers folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(target horavo_${name}_headers)
  if(NOT TARGET ${target})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    _horavo_include_root(${target} ${folder} "${headers}" root)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(_horavo_test_headers out)
  _horavo_folder(folder)
  horavo_test_headers(${folder} target)
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# horavo_tests(DEPS <libs>... [TSAN <files>...])
# One test program per *_test.cpp in the folder, using DEPS and the folder's
# own headers. Files named under TSAN also run in the ThreadSanitizer build,
# which builds only those.
function(horavo_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;TSAN" ${ARGN})
  _horavo_test_headers(local)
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
    target_link_libraries(${exe} PRIVATE ${local} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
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
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS ${label} TIMEOUT 120)
  endforeach()
endfunction()

# horavo_test_helper(<program> <source> FOR <test> DEFINE <macro> [DEPS <libs>...])
# The second process of a cross-process test: built with the test (not in the
# ThreadSanitizer build) and handed to it as the path in <macro>.
function(horavo_test_helper program source)
  cmake_parse_arguments(ARG "" "FOR;DEFINE" "DEPS" ${ARGN})
  if(HORAVO_SANITIZE STREQUAL "thread")
    return()
  endif()
  _horavo_test_headers(local)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  set(test test_${folder}_${ARG_FOR})
  add_executable(${program} ${source})
  target_link_libraries(${program} PRIVATE ${local} ${ARG_DEPS})
  add_dependencies(${test} ${program})
  target_compile_definitions(${test} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${program}>")
endfunction()

# horavo_tool(<program> [SOURCES <files>...] [DEPS <libs>...])
# A program of tools/, made of every .cpp in its folder, or of SOURCES when
# the folder also holds a library for the tests (horavo_library ... EXCEPT
# main.cpp). Its DEPS are checked against HORAVO_LAYERS like a library's (a
# tool uses what it hosts).
function(horavo_tool program)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _horavo_folder(folder)
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${program} ${sources})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS})
  _horavo_checked(${program} ${folder} "${ARG_DEPS}")
  _horavo_folder_tests(${folder})
endfunction()

# horavo_bench(<name> <source> DEPS <libs>...)
function(horavo_bench name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
