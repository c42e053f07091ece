// Build step: writes the phone's template file (Data/jxcdatabase.db) from the
// schema kept with the sources. The file is written under a temporary name and
// renamed, so an interrupted build never leaves half a template behind.
//
//   make_download_template <schema.sql> <jxcdatabase.db>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sqlite/Database.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <schema.sql> <template.db>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream schema;
  schema << in.rdbuf();
  const std::filesystem::path target = argv[2];
  std::filesystem::create_directories(target.parent_path());
  const std::filesystem::path part = target.string() + ".part";
  std::filesystem::remove(part);
  try {
    quor::sqlite::Database db(part, quor::sqlite::OpenMode::kCreate);
    db.Exec(schema.str());
  } catch (const quor::sqlite::Failure& error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
    std::filesystem::remove(part);
    return 1;
  }
  std::filesystem::rename(part, target);
  return 0;
}
