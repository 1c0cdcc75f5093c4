# Include-order check: no room of the library includes a room above it.
#
#   cmake -DSOURCE_DIR=<repository> [-DLIBRARY_DIRS=<dir,dir,...>] -P CheckRoomOrder.cmake
#
# The order of the rooms is read from docs/ARCHITECTURE.md, from the list
# between the "rooms:begin" and "rooms:end" markers, top first: the document
# is the only place that states it, so the two cannot disagree. Every
# `#include "room/..."` of a file in a room must name its own room or one
# listed below it; a quoted include that names no room (tests' "support/",
# anything else) is refused as well. LIBRARY_DIRS, the folders the build
# compiles into the library, must be exactly the listed library rooms, so a
# room added to the build is also added to the list.
cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckRoomOrder: pass -DSOURCE_DIR=<repository>")
endif()
# A relative path would make every glob below come back empty.
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(doc "${SOURCE_DIR}/docs/ARCHITECTURE.md")
file(READ "${doc}" text)

string(FIND "${text}" "<!-- rooms:begin -->" begin)
string(FIND "${text}" "<!-- rooms:end -->" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${doc}: no room list between <!-- rooms:begin --> and <!-- rooms:end -->")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} list_text)

# One room a list item: the first `name/` on a line that starts with "N." or "-".
set(rooms)
string(REPLACE "\n" ";" list_lines "${list_text}")
foreach(line IN LISTS list_lines)
  if(line MATCHES "^([0-9]+\\.|-) +`([a-z_]+)/`")
    set(room "${CMAKE_MATCH_2}")
    if(room IN_LIST rooms)
      message(FATAL_ERROR "${doc}: room ${room}/ is listed twice")
    endif()
    list(APPEND rooms "${room}")
  endif()
endforeach()
list(LENGTH rooms room_count)
if(room_count LESS 2)
  message(FATAL_ERROR "${doc}: the room list names fewer than two rooms")
endif()
list(GET rooms -1 lowest)
if(NOT lowest STREQUAL "host")
  message(FATAL_ERROR "${doc}: the room list must end with host/, which every library room stands on")
endif()

if(DEFINED LIBRARY_DIRS)
  set(library_rooms ${rooms})
  list(REMOVE_ITEM library_rooms host)
  string(REPLACE "," ";" built "${LIBRARY_DIRS}")
  list(SORT built)
  list(SORT library_rooms)
  if(NOT built STREQUAL library_rooms)
    message(FATAL_ERROR "${doc}: the room list (${library_rooms}) is not the set of library folders "
                        "the build compiles (${built})")
  endif()
endif()

set(failures 0)
set(index 0)
foreach(room IN LISTS rooms)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${room}")
    message(FATAL_ERROR "${doc}: the room list names ${room}/, which is no folder of ${SOURCE_DIR}")
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${room}/*.hpp" "${SOURCE_DIR}/${room}/*.cpp"
       "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.inc")
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(include_line IN LISTS includes)
      if(NOT include_line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "/.*" "" target_room "${target}")
      list(FIND rooms "${target_room}" target_index)
      if(target_index EQUAL -1 OR NOT target MATCHES "/")
        message(NOTICE "${source}: #include \"${target}\" names no room of the list")
        math(EXPR failures "${failures} + 1")
      elseif(target_index LESS index)
        message(NOTICE "${source}: #include \"${target}\" runs upward: ${target_room}/ stands above ${room}/")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the room order (top first: ${rooms})")
endif()
string(REPLACE ";" " > " order "${rooms}")
message(STATUS "Room order kept: ${order}")
