# Writes the dissector's name tables with the built zivo: cmake -DZIVO=... -DOUTPUT=... -P generate_codes.cmake
# The table replaces the old one only whole, so that a failed run leaves no half table behind.
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND ${ZIVO} codes --lua OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "zivo codes --lua failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
