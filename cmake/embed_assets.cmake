# Script mode: cmake -DMANIFEST=file -DOUTPUT=file.cpp -P embed_assets.cmake
# Writes a C++ source that defines geodock::handler::BuiltInConsoleAssets() (handler/
# console_assets.hpp) from MANIFEST, whose lines read "<path below /console/>=<file>".
# Each file becomes a string literal of hex escapes; its ETag is the start of its SHA-256.

function(content_type_of file out)
  get_filename_component(ext "${file}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types_.html "text/html; charset=utf-8")
  set(types_.js "text/javascript; charset=utf-8")
  set(types_.css "text/css; charset=utf-8")
  set(types_.svg "image/svg+xml")
  set(types_.png "image/png")
  if(NOT DEFINED types_${ext})
    message(FATAL_ERROR "embed_assets: no content type known for ${file}")
  endif()
  set(${out} "${types_${ext}}" PARENT_SCOPE)
endfunction()

# The bytes of `file` as adjacent string literals of at most 32 bytes each.
function(literal_of file out)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(................................................................)" "\\1\n"
                       hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(REGEX REPLACE "\n$" "" hex "${hex}")
  string(REPLACE "\n" "\"\n    \"" hex "${hex}")
  set(${out} "    \"${hex}\"" PARENT_SCOPE)
endfunction()

file(STRINGS "${MANIFEST}" entries)
set(arrays "")
set(rows "")
set(index 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} path)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embed_assets: ${file} is missing")
  endif()
  content_type_of("${file}" type)
  literal_of("${file}" literal)
  file(SHA256 "${file}" sha)
  string(SUBSTRING "${sha}" 0 20 etag)
  string(APPEND arrays "constexpr char kAsset${index}[] =\n${literal};\n")
  string(APPEND rows "    {\"${path}\", \"${type}\", \"\\\"${etag}\\\"\",\n"
                     "     std::string_view(kAsset${index}, sizeof kAsset${index} - 1)},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated at build time by cmake/embed_assets.cmake from console/. Do not edit.
#include \"handler/console_assets.hpp\"

namespace geodock::handler {
namespace {

${arrays}
constexpr ConsoleAsset kAssets[] = {
${rows}};

}  // namespace

std::span<const ConsoleAsset> BuiltInConsoleAssets() { return kAssets; }

}  // namespace geodock::handler
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
