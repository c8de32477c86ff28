# Builds the fonts the program carries, from packages, by the recipes in
# tools/assets/:
#
#   NYREL_LATIN_FONT  Barlow Condensed Bold from its npm package, checked
#                     against the pinned size and SHA-256 (cached in NYREL_DEPS)
#   NYREL_HAN_FONT    WenQuanYi Micro Hei cut to the renderer's Han set and
#                     renamed "Nyrel UI Han"
#   NYREL_HAN_SET     the Han set the cut was made for, one code point a line
#
# The target nyrel_fonts builds both fonts. The Han set is read from the
# renderer's own source text (every *.cpp and *.hpp of src/visual), so adding
# a Chinese text there cuts the font again.

set(NYREL_ASSET_DIR "${CMAKE_BINARY_DIR}/assets")
set(NYREL_LATIN_FONT "${NYREL_ASSET_DIR}/barlow-condensed.ttf")
set(NYREL_HAN_FONT "${NYREL_ASSET_DIR}/nyrel-ui-han.ttf")
set(NYREL_HAN_SET "${NYREL_ASSET_DIR}/han-set.txt")

# Debian's python3-fonttools belongs to the system interpreter.
set(NYREL_FONT_PYTHON "/usr/bin/python3" CACHE FILEPATH "Python interpreter with fontTools")
set(NYREL_WQY_FONT "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc" CACHE FILEPATH
  "WenQuanYi Micro Hei collection (Debian fonts-wqy-microhei)")

file(MAKE_DIRECTORY "${NYREL_ASSET_DIR}")

add_custom_command(
  OUTPUT "${NYREL_LATIN_FONT}"
  COMMAND bash "${CMAKE_SOURCE_DIR}/tools/assets/fetch_latin_font.sh" "${NYREL_DEPS}/fonts" "${NYREL_LATIN_FONT}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/assets/fetch_latin_font.sh"
  COMMENT "Fetching Barlow Condensed Bold"
  VERBATIM)

file(GLOB NYREL_HAN_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/visual/*.cpp" "${CMAKE_SOURCE_DIR}/src/visual/*.hpp")
add_custom_command(
  OUTPUT "${NYREL_HAN_FONT}" "${NYREL_HAN_SET}"
  COMMAND "${NYREL_FONT_PYTHON}" "${CMAKE_SOURCE_DIR}/tools/assets/han_font.py" subset
          --font "${NYREL_WQY_FONT}" --output "${NYREL_HAN_FONT}" --set-output "${NYREL_HAN_SET}"
          "${CMAKE_SOURCE_DIR}/src/visual"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/assets/han_font.py" "${NYREL_WQY_FONT}" ${NYREL_HAN_SOURCES}
  COMMENT "Cutting the Han font to the renderer's characters"
  VERBATIM)

add_custom_target(nyrel_fonts ALL DEPENDS "${NYREL_LATIN_FONT}" "${NYREL_HAN_FONT}" "${NYREL_HAN_SET}")

# The checks of the recipes run with the unit tests.
enable_testing()
add_test(NAME fonts.han_set_rule
  COMMAND "${NYREL_FONT_PYTHON}" "${CMAKE_SOURCE_DIR}/tools/assets/han_font.py" rule)
add_test(NAME fonts.cover_the_renderer
  COMMAND "${NYREL_FONT_PYTHON}" "${CMAKE_SOURCE_DIR}/tools/assets/han_font.py" check
          --han "${NYREL_HAN_FONT}" --latin "${NYREL_LATIN_FONT}" --set "${NYREL_HAN_SET}"
          "${CMAKE_SOURCE_DIR}/src/visual")
set_tests_properties(fonts.han_set_rule fonts.cover_the_renderer PROPERTIES LABELS unit)
