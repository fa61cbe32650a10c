// Opening by name: a name that exists as given opens as given; only a name
// that does not exist and has no extension gets the driver's default
// extension ".SDF". A table is created under the name as given.
#include "tests/support.h"

namespace sdftest {
namespace {

const Layout kName = {{"NAME", FieldType::character, 4, 0}};

TEST(OpenByName, ANameThatExistsOpensAsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // each holds its own name as its one record
    std::string given;
    std::string opened;  // "" when the open fails
  };
  const Case cases[] = {
      {"no extension, the file as given", {"noext"}, "noext", "noext"},
      {"no extension, only the default's", {"noext.SDF"}, "noext", "noext.SDF"},
      {"no extension, both there", {"noext", "noext.SDF"}, "noext", "noext"},
      {"the default extension given", {"noext", "noext.SDF"}, "noext.SDF", "noext.SDF"},
      {"another extension", {"a.txt", "a.txt.SDF"}, "a.txt", "a.txt"},
      {"another extension, not there", {"a.SDF"}, "a.txt", ""},
      {"neither there", {}, "gone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& file : c.files) writeBytes(dir.path(file), file.substr(0, 4) + "\r\n\x1a");
    hostdb::Database db(modulePath());
    if (c.opened.empty()) {
      try {
        sdftable::Table::open(db, dir.path(c.given), kName);
        ADD_FAILURE() << "opened";
      } catch (const sdftable::DriverError& error) {
        const std::string expected = dir.path(c.given) + (c.given.find('.') == std::string::npos ? ".SDF" : "");
        EXPECT_EQ(error.error().fileName, expected);
      }
      continue;
    }
    sdftable::Table table = sdftable::Table::open(db, dir.path(c.given), kName);
    EXPECT_EQ(table.fullPath(), dir.path(c.opened));
    EXPECT_EQ(table.getString(0), c.opened.substr(0, 4));
  }
}

TEST(OpenByName, CreatingTakesTheNameAsGivenAndReadingFindsIt) {
  TempDir dir;
  hostdb::Database db(modulePath());
  {
    sdftable::Table out = sdftable::Table::create(db, dir.path("outnoext"), kName);
    out.append();
    out.putString(0, "made");
    out.close();
  }
  EXPECT_EQ(readBytes(dir.path("outnoext")), "made\r\n\x1a");
  sdftable::Table in = sdftable::Table::open(db, dir.path("outnoext"), kName);
  EXPECT_EQ(in.getString(0), "made");
}

}  // namespace
}  // namespace sdftest
