# Small helpers shared by the folder CMakeLists.

# zv_glob_sources(<var> <dir>...): every .cpp/.c directly inside the given folders.
function(zv_glob_sources out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# zv_test_paths(<target> NAME=VALUE...): the target's sources use each NAME (ZV_FIXTURES_DIR,
# ZV_NSFTOOL_PROGRAM, ...) as a string literal, read at run time from zvtest_paths.txt beside
# the test programs (tests/support/run_paths.h), so that no object carries the clone's path
# and a clone at another path hits the compiler cache. VALUE may hold generator expressions
# ($<TARGET_FILE:nsftool>). The sources read run_paths.h first: through the shared
# precompiled header where they use it, else through -include.
function(zv_test_paths target)
  foreach(pair ${ARGN})
    string(REGEX MATCH "^[A-Z0-9_]+" name "${pair}")
    set_property(GLOBAL APPEND PROPERTY ZV_TEST_PATH_LINES "${pair}")
    target_compile_definitions(${target} PRIVATE "${name}=ZV_RUN_PATH(${name})")
  endforeach()
  get_target_property(pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT pch)
    target_compile_options(${target} PRIVATE "SHELL:-include support/run_paths.h")
  endif()
endfunction()

# CTest runs each test program in shards: a process per about 25 tests, each taking its
# share of them through GoogleTest's sharding variables, instead of a process per test,
# since starting a program (a sanitizer-built one above all) costs more than most tests.
# -DZV_TEST_SHARDS=OFF registers every test on its own instead (ctest -R <Suite.Test>).
option(ZV_TEST_SHARDS "Run each test program in shards of about 25 tests (OFF: one process per test)" ON)

# zv_add_test_folder(<folder> LIBS <libs>...): one GoogleTest executable for the
# tests in tests/<folder>, registered with CTest, built by the target zv_tests and
# compiled with the tests' shared precompiled header. A test that runs a program of the
# build adds it with add_dependencies(test_<folder> <program>).
function(zv_add_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  zv_glob_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  # The sanitizer build keeps whole only the folders of ZV_SANITIZE_TEST_FOLDERS; from the
  # others it takes the fuzz and hostile-input tests (tests/CMakeLists.txt, README "Tests").
  if(ZV_SANITIZE AND DEFINED ZV_SANITIZE_TEST_FOLDERS AND NOT folder IN_LIST ZV_SANITIZE_TEST_FOLDERS)
    list(FILTER srcs INCLUDE REGEX "/[^/]*(fuzz|hostile)[^/]*_test\\.cpp$")
  endif()
  if(DEFINED ZV_TEST_KIT_SOURCES AND srcs)
    list(REMOVE_ITEM srcs ${ZV_TEST_KIT_SOURCES})  # compiled once, in their own library
  endif()
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zvtestsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(TARGET zvteststart)
    target_link_libraries(${name} PRIVATE zvteststart)  # the judges' Python first on PATH, a data folder
  endif()
  # CTest starts the program once per test. Linked as a position-dependent executable, it
  # starts without the loader applying its relocations one by one: well over a million under
  # the sanitizers, most of each start-up there.
  target_link_options(${name} PRIVATE -no-pie)
  # The folder's sources compile in batches (ZV_TEST_BATCH, default 8), each batch one
  # translation unit: most of a test source's compile is instantiating the templates of
  # GoogleTest and the standard library that every source uses, which a batch does once.
  # A source that keeps to itself a name another source of its folder keeps too (in an
  # unnamed namespace) compiles on its own: it is listed in ZV_TEST_SOLO_SOURCES
  # (tests/CMakeLists.txt). A build with ZV_TEST_BATCH=0, a folder in one unit, shows such
  # names.
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(rel IN_LIST ZV_TEST_SOLO_SOURCES)
      set_source_files_properties(${src} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_TEST_BATCH})
  # g++ warns (-Wsubobject-linkage) of a class with linkage that has a base or member in an
  # unnamed namespace, such as a test of a fixture kept in one, unless the class stands in
  # the unit's main file: one in a header may be defined in many units, each with a base of
  # its own. A source of a batch is included into the batch's unit, so none of them is the
  # main file there, yet each is compiled in that one unit only, as it would be alone, where
  # the warning does not apply: there it would be a false alarm. It is turned off from the
  # include of each source to its end only (the headers it includes first fall under that
  # too); the sources that compile alone and the support library's, which include the shared
  # test headers, keep it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wsubobject-linkage\""
      UNITY_BUILD_CODE_AFTER_INCLUDE "#pragma GCC diagnostic pop")
  endif()
  if(TARGET zvtestpch)
    target_precompile_headers(${name} REUSE_FROM zvtestpch)
  endif()
  zv_test_paths(${name} "ZV_FIXTURES_DIR=${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(TARGET zv_tests)
    add_dependencies(zv_tests ${name})
  endif()
  if(ZV_TEST_SHARDS)
    # Every 25 tests of the folder's sources (a TEST line each) make one shard.
    set(count 0)
    foreach(src ${srcs})
      file(STRINGS ${src} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH lines found)
      math(EXPR count "${count} + ${found}")
    endforeach()
    math(EXPR shards "(${count} + 24) / 25")
    if(shards LESS 1)
      set(shards 1)
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}/${i} COMMAND ${name})
      set_tests_properties(${name}/${i} PROPERTIES TIMEOUT 900
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
