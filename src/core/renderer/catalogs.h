// The compiled catalogs of po/*.po, built into the program (see CMakeLists.txt).
#pragma once

#include <span>

#include "lib/i18n/i18n.h"

namespace renderer {

extern const std::span<const i18n::Catalog> kCatalogs;

}  // namespace renderer
