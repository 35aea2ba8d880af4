# Makes a C++ source that holds the front end's files, so that the vorn
# executable serves them without reading anything at run time:
#   cmake -DBASE=DIR -DFILES="index.html;app.js" -DOUTPUT=web_assets.cpp -P embed.cmake
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_svg "image/svg+xml")
set(types_png "image/png")

set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  # The server's route for the front end (http_server.cpp) takes only
  # such names: any other would be built in and never served.
  if(NOT name MATCHES "^[a-z][a-z0-9_-]*\\.[a-z]+$")
    message(FATAL_ERROR "embed.cmake: ${name}: the server serves only lower-case names of letters, digits, _ and - in web/ itself")
  endif()
  get_filename_component(extension "${name}" LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  if(NOT DEFINED types_${extension})
    message(FATAL_ERROR "embed.cmake: no content type for ${name}")
  endif()
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 0x.., a line of 24 bytes at a time.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char data${index}[] = {\n    ${bytes}0};\n\n")
  string(APPEND table "    {\"/${name}\", \"${types_${extension}}\", {reinterpret_cast<const char*>(data${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Made at build time from app/view/web by embed.cmake.
#include \"app/view/assets.h\"

namespace vorn::app::view {
namespace {

${arrays}const Asset assets[] = {
${table}};

}  // namespace

const Asset* findAsset(std::string_view path) {
    for (const Asset& asset : assets)
        if (asset.path == path) return &asset;
    return nullptr;
}

}  // namespace vorn::app::view
")
# Written only when it changed, so that nothing is rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
