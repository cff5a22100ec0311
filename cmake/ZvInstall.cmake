# What `cmake --install` puts under the prefix: the programs (zuvolinks, zvhost, nsftool),
# the Extension Manager library, the platform library, the toolkit library and its public
# headers, and a CMake package config, so that another CMake project builds on the toolkit:
#   find_package(ZuvoLinks REQUIRED)
#   target_link_libraries(app PRIVATE ZuvoLinks::toolkit)
# Inside this build the same names are aliases, so examples/ builds either way.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zuvolinks)
set(ZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZuvoLinks)

# A caller includes its headers as the project's own files do ("toolkit/api/rtitem.h",
# "zvp/note.h") and compiles as C++20, as they need.
target_include_directories(zvtoolkit INTERFACE $<INSTALL_INTERFACE:${ZV_INSTALL_INCLUDEDIR}>)
target_include_directories(zvplatform INTERFACE $<INSTALL_INTERFACE:${ZV_INSTALL_INCLUDEDIR}>)
target_compile_features(zvtoolkit INTERFACE cxx_std_20)
set_target_properties(zvtoolkit PROPERTIES EXPORT_NAME toolkit)
set_target_properties(zvplatform PROPERTIES EXPORT_NAME platform)
add_library(ZuvoLinks::toolkit ALIAS zvtoolkit)
add_library(ZuvoLinks::platform ALIAS zvplatform)

# The public headers: the session, the rich-text item and chunk, the collection, and the
# headers these include (a header added to their includes joins this list, or the build of
# examples/ against the installed tree fails); with the platform's C API headers, less its
# test hooks.
set(ZV_PUBLIC_HEADERS
  toolkit/session/session.h toolkit/api/rtitem.h toolkit/api/rtchunk.h collections/collection.h
  toolkit/records/font_table.h toolkit/records/style_mappings.h)
foreach(header ${ZV_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${ZV_INSTALL_INCLUDEDIR}/${folder})
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/zvp DESTINATION ${ZV_INSTALL_INCLUDEDIR}
        PATTERN testhooks.h EXCLUDE)

# Installed programs and libraries find the platform library in the prefix's library folder.
foreach(program zuvolinks zvhost nsftool)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET zuvolinks-hook)
  set_target_properties(zuvolinks-hook PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS zuvolinks-hook LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS zvplatform zvtoolkit EXPORT ZuvoLinksTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT ZuvoLinksTargets NAMESPACE ZuvoLinks:: DESTINATION ${ZV_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZuvoLinksConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZuvoLinksConfig.cmake INSTALL_DESTINATION ${ZV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZuvoLinksConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZuvoLinksConfig.cmake ${CMAKE_BINARY_DIR}/ZuvoLinksConfigVersion.cmake
        DESTINATION ${ZV_INSTALL_CMAKEDIR})
