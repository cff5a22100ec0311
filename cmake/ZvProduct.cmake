# The product libraries and programs. Each is built from the sources of its
# folders; a library whose folders hold no sources yet is an interface target,
# so that everything above it still configures.

function(zv_library name kind)
  zv_glob_sources(srcs ${ARGN})
  if(srcs)
    add_library(${name} ${kind} ${srcs})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
    set(${name}_SCOPE PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
    set(${name}_SCOPE INTERFACE PARENT_SCOPE)
  endif()
endfunction()

set(_folders)
foreach(f ${ZV_TOOLKIT_FOLDERS})
  list(APPEND _folders ${CMAKE_SOURCE_DIR}/${f})
endforeach()
zv_library(zvtoolkit STATIC ${_folders})
target_link_libraries(zvtoolkit ${zvtoolkit_SCOPE} zvplatform ZLIB::ZLIB PkgConfig::MINIZIP PkgConfig::TIDY ICU::uc ICU::i18n)

zv_library(zvapp STATIC ${CMAKE_SOURCE_DIR}/app)
target_link_libraries(zvapp ${zvapp_SCOPE} zvtoolkit zvplatform)

# The add-in task: AddInMain lives in app/, main() in the platform's start-up.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/addin_task.cpp)
  add_executable(zuvolinks ${CMAKE_SOURCE_DIR}/app/main/zuvolinks_main.cpp)
  target_link_libraries(zuvolinks PRIVATE zvaddinmain zvapp)
endif()

# The Extension Manager library.
# Its objects (zvhook) also link into the hook tests, which call the handler directly.
zv_glob_sources(_hook_srcs ${CMAKE_SOURCE_DIR}/hook)
if(_hook_srcs)
  add_library(zvhook OBJECT ${_hook_srcs})
  target_include_directories(zvhook PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zvhook PUBLIC zvapp zvtoolkit zvplatform)
  add_library(zuvolinks-hook SHARED $<TARGET_OBJECTS:zvhook>)
  target_link_libraries(zuvolinks-hook PRIVATE zvapp zvtoolkit zvplatform)
  set_target_properties(zuvolinks-hook PROPERTIES OUTPUT_NAME zuvolinks)
endif()
