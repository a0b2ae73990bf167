# Writes OUTPUT, a C++ source holding the compiled catalogs (.mo files) given as
# TAGS/LOCALES/FILES (semicolon lists), as renderer::kCatalogs.
set(body "")
foreach(tag locale file IN ZIP_LISTS TAGS LOCALES FILES)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" bytes "${hex}")
  file(SIZE ${file} size)
  string(APPEND body "    {\"${tag}\", \"${locale}\", std::string_view(\"${bytes}\", ${size})},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from po/*.po at build time.
#include \"core/renderer/catalogs.h\"

namespace renderer {

namespace {
const i18n::Catalog catalogs[] = {
${body}};
}  // namespace

const std::span<const i18n::Catalog> kCatalogs(catalogs);

}  // namespace renderer
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
