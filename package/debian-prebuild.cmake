# Run by CPack once the build's install rules have filled its staging folder and before it makes
# the Debian package: the manual pages compressed (gzip -9n, as Debian keeps them) and the
# copyright file put in place.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB pages ${root}/usr/share/man/man1/*.1)
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
endforeach()
file(COPY ${CAMERA_RESCUE_COPYRIGHT} DESTINATION ${root}/usr/share/doc/camera-rescue
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
