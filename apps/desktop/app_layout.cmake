# Lays out the folder of the built programs as an installed application's:
#
#   <DEST>/config/              a copy of the shipped configuration and rules
#   <DEST>/data/models/ocr/     the cached recognition networks, linked under
#                               the file names zorvin looks for
#
#   cmake -DSOURCE_CONFIG=<checkout>/config -DNETWORKS=<.deps/ocr> "-DLINKS=<rows>" -DDEST=<dir> -P app_layout.cmake
#
# The program so never reads or writes the checkout's own configuration. A
# network missing from the cache is left out (the recognition request then
# says which one); a file of the same name that is not one of our links (a
# model fetched by the first-run setup) is kept. Running it again changes
# nothing that is already in place.
foreach(var SOURCE_CONFIG NETWORKS LINKS DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "app_layout.cmake: ${var} is not set")
  endif()
endforeach()

# The copy: files already up to date are left alone, files gone from the
# checkout are removed from the copy.
file(COPY "${SOURCE_CONFIG}/" DESTINATION "${DEST}/config")
file(GLOB_RECURSE copied RELATIVE "${DEST}/config" "${DEST}/config/*")
foreach(name ${copied})
  if(NOT EXISTS "${SOURCE_CONFIG}/${name}")
    file(REMOVE "${DEST}/config/${name}")
  endif()
endforeach()

# Cached network -> the name zorvin looks for (LINKS: role=cached=served rows,
# the list in cmake/Deps.cmake).
set(ocr "${DEST}/data/models/ocr")
file(MAKE_DIRECTORY "${ocr}")
foreach(row ${LINKS})
  string(REPLACE "=" ";" row "${row}")
  list(GET row 1 from)
  list(GET row 2 to)
  if(IS_SYMLINK "${ocr}/${to}")
    file(READ_SYMLINK "${ocr}/${to}" target)
    if(NOT target STREQUAL "${NETWORKS}/${from}" AND EXISTS "${ocr}/${to}")
      continue()  # a link of someone else's that still works
    endif()
  elseif(EXISTS "${ocr}/${to}")
    continue()
  endif()
  file(REMOVE "${ocr}/${to}")
  if(EXISTS "${NETWORKS}/${from}")
    file(CREATE_LINK "${NETWORKS}/${from}" "${ocr}/${to}" SYMBOLIC)
  endif()
endforeach()
