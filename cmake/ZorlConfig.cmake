# The package Zorl for find_package(): zorl_add_program() and the flags,
# link map and drivers it builds programs with (ZorlProgram.cmake).
#   find_package(Zorl REQUIRED PATHS <zorl>/cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ZorlProgram.cmake)
set(Zorl_FOUND TRUE)
