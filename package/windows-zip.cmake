# Makes the Windows zip (package/CMakeLists.txt runs it):
#   cmake -DSETTINGS=<file> -P windows-zip.cmake
# SETTINGS sets BUILD (the Windows build), ZIP, GUIDE (the text), LICENCES (name|file ...), STAGE.
# The four .exe as the build's install rules put them (stripped), the guide, and licences/<name>.txt
# with CRLF line ends, as Windows' editors expect.
include(${SETTINGS})
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}/install
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The Windows build could not be installed:\n${output}")
endif()
set(files)
foreach(program pelgrane tallory morvane camera-rescue)
  file(COPY ${STAGE}/install/bin/${program}.exe DESTINATION ${STAGE}/zip)
  list(APPEND files ${program}.exe)
endforeach()
get_filename_component(guide_name ${GUIDE} NAME)
file(COPY ${GUIDE} DESTINATION ${STAGE}/zip)
list(APPEND files ${guide_name})
foreach(licence ${LICENCES})
  string(REPLACE "|" ";" licence "${licence}")
  list(GET licence 0 name)
  list(GET licence 1 file)
  file(READ ${file} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/zip/licences/${name}.txt "${text}")
  list(APPEND files licences/${name}.txt)
endforeach()
get_filename_component(folder ${ZIP} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.part --format=zip -- ${files}
                WORKING_DIRECTORY ${STAGE}/zip RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The zip could not be made")
endif()
file(RENAME ${ZIP}.part ${ZIP})
