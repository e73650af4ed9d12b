# Makes one architecture's Debian package (package/CMakeLists.txt runs it):
#   cmake -DSETTINGS=<file> -P debian-package.cmake
# SETTINGS sets BUILD, ARCH (amd64, arm64), PROGRAMS (the build's four), LIBRARY_FOLDERS (more
# folders of shared libraries for dpkg-shlibdeps), COPYRIGHT, STAGE (a folder of this package's
# own) and DEB. The build's install rules fill STAGE/root/usr (cmake --install builds nothing:
# the programs are as the build left them, stripped on the way); then the manual pages are
# compressed as Debian keeps them, the copyright file is added, dpkg-shlibdeps names the
# dependencies, and cpack makes the package with STAGE/CPackConfig.cmake.
include(${SETTINGS})

set(root ${STAGE}/root)
file(REMOVE_RECURSE ${root} ${STAGE}/cpack ${STAGE}/shlibdeps)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${root}/usr
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BUILD} could not be installed:\n${output}")
endif()
file(GLOB pages ${root}/usr/share/man/man1/*.1)
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
endforeach()
file(COPY ${COPYRIGHT} DESTINATION ${root}/usr/share/doc/camera-rescue
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# dpkg-shlibdeps reads debian/control in the folder it runs in.
set(shlibdeps ${STAGE}/shlibdeps)
file(WRITE ${shlibdeps}/debian/control "Source: camera-rescue\n\nPackage: camera-rescue\nArchitecture: any\n")
set(folders)
foreach(folder ${LIBRARY_FOLDERS})
  list(APPEND folders -l${folder})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${ARCH}
                        dpkg-shlibdeps -O ${folders} ${PROGRAMS}
                WORKING_DIRECTORY ${shlibdeps}
                RESULT_VARIABLE status OUTPUT_VARIABLE depends ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps could not name the dependencies of ${PROGRAMS}:\n${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
string(STRIP "${depends}" depends)
# The cross toolchain's libraries are packaged as <name>-arm64-cross or named <name>:arm64 in
# their shlibs files; on an arm64 machine they are <name>.
string(REGEX REPLACE ":${ARCH}|-${ARCH}-cross" "" depends "${depends}")
file(WRITE ${STAGE}/depends.cmake "set(CPACK_DEBIAN_PACKAGE_DEPENDS \"${depends}\")\n")

execute_process(COMMAND cpack --config ${STAGE}/CPackConfig.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB made ${STAGE}/cpack/*.deb)
list(LENGTH made count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack could not make the ${ARCH} package:\n${output}")
endif()
get_filename_component(folder ${DEB} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(RENAME ${made} ${DEB})
