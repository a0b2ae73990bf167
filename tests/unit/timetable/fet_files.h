// The five Italian schools among the timetabler's example files (Debian's fet-data).
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace examples {

// The path stays beside the text so that a failing test can name the school it was reading.
struct School {
  std::string path;
  std::string text;
};

inline const char* italianFolder = "/usr/share/doc/fet-data/examples/FET-5-official/Italy/";

// Binary mode lets the bytes come through unchanged. A file that cannot be opened throws, which
// ends the calling test; an empty one gives an empty string.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + " (is fet-data installed?)");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<School> ItalianSchools() {
  std::vector<School> out;
  for (const char* name :
       {"2007/simple/simpler-Italian.fet", "2007/difficult/highschool-Ancona.fet",
        "2009/liceo-scientifico.fet", "2010/Liceo-2010.fet", "2010/base2010-23.fet"}) {
    std::string path = std::string(italianFolder) + name;
    out.push_back({path, readFile(path)});
  }
  return out;
}

}  // namespace examples
