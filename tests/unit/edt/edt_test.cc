/*
 * Feeds literal CSV texts to the importer and compares the records, error messages and line
 * numbers it gives back, then sends rows and cells through the writing helpers and back. The rules
 * of the format sit in two tables: texts that parse, turned back into rows by rowsOf, and texts
 * that fail, compared by their whole message. Separate tests cover renamed and repeated keys,
 * larger inputs and guarded cells. The tests share constants and no changing state, so their order
 * does not matter.
 */
#include "datasource/edt/edt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The keys of the first record, then each record's values in key order: for texts with
// distinct headers and an empty field map, the rows as written (header row first).
Rows rowsOf(const edt::EDT& e) {
  Rows rows;
  for (const datasource::ImportRecord& r : e.Records()) {
    // The header row is taken from the first record, so a text with no data row gives no rows
    // here, not even its header.
    if (rows.empty()) {
      rows.emplace_back();
      for (std::size_t i = 0; i < r.Size(); ++i) rows[0].push_back(r.Key(i));
    }
    std::vector<std::string>& row = rows.emplace_back();
    for (std::size_t i = 0; i < r.Size(); ++i) {
      const std::string* text = r.At(i).Text();
      row.push_back(text ? *text : "<not text>");
    }
  }
  return rows;
}

// The name becomes the last part of the test's name through the lambda that ends the suite, so it
// has to be unique in its table and made of letters, digits and underscores.
struct Good {
  const char* name;
  std::string text;
  Rows rows;
};

class Reads : public testing::TestWithParam<Good> {};

TEST_P(Reads, Rows) {
  base::Result<edt::EDT> e = edt::NewImporter(GetParam().text, {});
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(rowsOf(*e), GetParam().rows);
}

// One of these stands for each byte that is not valid UTF-8, not for each broken sequence: the two
// bytes E2 82 are an unfinished three-byte character and give two marks.
const std::string kBadA = "\xEF\xBF\xBD";  // U+FFFD

// A CR belongs to the line end before an LF, is dropped once as the last byte of the text, and is
// plain text elsewhere: "x\r\r" keeps one CR. Inside quotes a CRLF becomes LF and empty lines
// stay; outside them empty lines give no record. In new cases mind that a \x escape swallows all
// hex digits after it: "\xBFNOME" works because N is none, but text starting with a digit or a
// letter from A to F needs a split literal.
INSTANTIATE_TEST_SUITE_P(
    Format, Reads,
    testing::Values(
        Good{"lf", "a,b\n1,2\n3,4\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        Good{"no_final_line_end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        Good{"crlf_as_lf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        Good{"empty_lines_anywhere",
             "\n\r\na,b\n\n1,2\r\n\r\n\n3,4\n\n",
             {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        Good{"spaces_only_line_is_a_record", "a\n  \n", {{"a"}, {"  "}}},
        Good{"nothing_trimmed", "a, b\n 1 , 2", {{"a", " b"}, {" 1 ", " 2"}}},
        Good{"trailing_comma", "a,b\n1,\n", {{"a", "b"}, {"1", ""}}},
        Good{"trailing_comma_at_end", "a,b\n1,", {{"a", "b"}, {"1", ""}}},
        Good{"empty_fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
        Good{"semicolons_are_text",
             "NOME;COGNOME\nRossi;Mario",
             {{"NOME;COGNOME"}, {"Rossi;Mario"}}},
        Good{"no_comment_character", "#a\n#b", {{"#a"}, {"#b"}}},
        Good{"quoted_comma", "a,b\n\"x,y\",z", {{"a", "b"}, {"x,y", "z"}}},
        Good{"quoted_doubled_quote", "a\n\"say \"\"hi\"\"\"", {{"a"}, {"say \"hi\""}}},
        Good{"quoted_empty", "a,b\n\"\",\"\"\n", {{"a", "b"}, {"", ""}}},
        Good{"quoted_header", "\"a\",\"b\"\n1,2", {{"a", "b"}, {"1", "2"}}},
        Good{"quoted_lf", "a,b\n\"x\ny\",z\n", {{"a", "b"}, {"x\ny", "z"}}},
        Good{"quoted_crlf_gives_lf", "a\n\"x\r\ny\"\r\n", {{"a"}, {"x\ny"}}},
        Good{"quoted_empty_line_kept", "a\n\"x\n\ny\"", {{"a"}, {"x\n\ny"}}},
        Good{"quote_inside_a_quoted_field_at_its_end", "a\n\"x\"\"\"", {{"a"}, {"x\""}}},
        Good{"lone_cr_is_text", "a,b\n1\r2,\r", {{"a", "b"}, {"1\r2", ""}}},
        Good{"lone_cr_quoted", "a\n\"x\ry\"", {{"a"}, {"x\ry"}}},
        Good{"final_cr_dropped", "a,b\n1,2\r", {{"a", "b"}, {"1", "2"}}},
        Good{"final_cr_after_line_end_dropped", "a\nx\n\r", {{"a"}, {"x"}}},
        Good{"final_cr_after_quote_dropped", "a\n\"x\"\r", {{"a"}, {"x"}}},
        Good{"only_the_final_cr_dropped", "a\nx\r\r", {{"a"}, {"x\r"}}},
        Good{"byte_order_mark_kept", "\xEF\xBB\xBFNOME\nx", {{"\xEF\xBB\xBFNOME"}, {"x"}}},
        Good{"utf8_kept", "città\nperché", {{"città"}, {"perché"}}},
        Good{"single_byte_encoding", "a\ncitt\xE0", {{"a"}, {"citt" + kBadA}}},
        Good{"each_bad_byte_replaced",
             "a,b\n\xE2\x82,\"\xFF\xC3\"",
             {{"a", "b"}, {kBadA + kBadA, kBadA + kBadA}}},
        Good{"replacement_character_kept", "a\n" + kBadA, {{"a"}, {kBadA}}}),
    [](const testing::TestParamInfo<Good>& info) { return std::string(info.param.name); });

// A header without data is a success with no records, unlike a text with no header row, which
// fails with kNoRows.
TEST(NewImporter, HeaderOnlyGivesNoRecords) {
  for (const char* text : {"a,b", "a,b\n", "\n\na,b\r\n\n"}) {
    base::Result<edt::EDT> e = edt::NewImporter(text, {});
    ASSERT_TRUE(e) << text;
    EXPECT_TRUE(e->Records().empty()) << text;
  }
}

struct Bad {
  const char* name;
  std::string text;
  std::string error;
};

class Fails : public testing::TestWithParam<Bad> {};

TEST_P(Fails, WithLineAndColumn) {
  base::Result<edt::EDT> e = edt::NewImporter(GetParam().text, {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), GetParam().error);
}

const std::string kBare = "bare \" in non-quoted-field";
const std::string kExtraneous = "extraneous \" in field";
const std::string kCount = "wrong number of fields in line";
const std::string kNoRows = "empty CSV text: no header row";

// Lines count from 1, and the column is the number of characters before the offending quote: in
// Ros"si that is 3. Characters are counted, not bytes, so àà" gives 2, and an invalid byte counts
// as one. Text that ends inside quotes reports the length of its last line, 0 right after a line
// end. A wrong field count has column 0 and names the line the record ends on. A quote error in a
// surplus field is reported before the count.
INSTANTIATE_TEST_SUITE_P(
    Format, Fails,
    testing::Values(
        Bad{"bare_quote", "NOME\nRos\"si", "line 2, column 3: " + kBare},
        Bad{"bare_quote_in_second_field", "a,b\nx,y\"", "line 2, column 3: " + kBare},
        Bad{"bare_quote_after_space", "a\n \"x\"", "line 2, column 1: " + kBare},
        Bad{"bare_quote_in_header", "a\"", "line 1, column 1: " + kBare},
        Bad{"bare_quote_columns_count_characters", "a\nàà\"", "line 2, column 2: " + kBare},
        Bad{"bare_quote_bad_bytes_count_once", "a\n\xE0\xE0\"", "line 2, column 2: " + kBare},
        Bad{"bare_quote_after_quoted_line_end", "a,b\n\"x\ny\",z\"", "line 3, column 4: " + kBare},
        Bad{"extraneous_quote", "a\n\"x\"y", "line 2, column 2: " + kExtraneous},
        Bad{"extraneous_quote_before_space", "a,b\n1,\"x\" ,2", "line 2, column 4: " + kExtraneous},
        Bad{"extraneous_quote_before_lone_cr", "a\n\"x\"\ry", "line 2, column 2: " + kExtraneous},
        Bad{"extraneous_quote_on_later_line", "a\n\"x\r\ny\"z", "line 3, column 1: " + kExtraneous},
        Bad{"end_inside_quotes", "a\n\"xy", "line 2, column 3: " + kExtraneous},
        Bad{"end_inside_quotes_counts_characters", "a\n\"città",
            "line 2, column 6: " + kExtraneous},
        Bad{"end_inside_quotes_on_later_line", "a\n\"x\nyz", "line 3, column 2: " + kExtraneous},
        Bad{"end_inside_quotes_after_line_end", "a\n\"x\n", "line 3, column 0: " + kExtraneous},
        Bad{"end_inside_quotes_final_cr_dropped", "a\n\"x\r", "line 2, column 2: " + kExtraneous},
        Bad{"end_right_after_opening_quote", "a\n\"", "line 2, column 1: " + kExtraneous},
        Bad{"fewer_fields", "a,b\nx\n", "line 2, column 0: " + kCount},
        Bad{"more_fields", "a,b\nx,y,z", "line 2, column 0: " + kCount},
        Bad{"fewer_fields_on_third_line", "NOME,COGNOME\nMario,Rossi\nLuigi\n",
            "line 3, column 0: " + kCount},
        Bad{"empty_line_before_error", "a,b\n\n1\n", "line 3, column 0: " + kCount},
        Bad{"empty_crlf_lines_before_error", "a,b\r\n\r\n1,2\r\n\r\n3\r\n",
            "line 5, column 0: " + kCount},
        Bad{"count_on_last_line_of_record", "a,b\n\"x\ny\"\n", "line 3, column 0: " + kCount},
        Bad{"quote_error_in_extra_field_first", "a\nx,y\"", "line 2, column 3: " + kBare},
        Bad{"error_after_good_rows", "a\n1\n2\n3\"", "line 4, column 1: " + kBare},
        Bad{"empty", "", kNoRows}, Bad{"empty_lines_only", "\n\r\n\n", kNoRows},
        Bad{"final_cr_only", "\r", kNoRows}),
    [](const testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

// The keys of the first record, in order.
std::vector<std::string> keysOf(const edt::EDT& e) {
  std::vector<std::string> keys;
  const datasource::ImportRecord& r = e.Records().at(0);
  for (std::size_t i = 0; i < r.Size(); ++i) keys.push_back(r.Key(i));
  return keys;
}

const edt::FieldMap kTeachers = {{"NOME", "name"}, {"COGNOME", "surname"}};

// A header is renamed on an exact match: "Nome", "NOME " with its space and a NOME behind a byte
// order mark keep their own text as key.
TEST(FieldMap, RenamesMappedHeadersOnly) {
  struct Case {
    std::string text;
    edt::FieldMap fields;
    std::vector<std::string> keys;
  };
  for (const Case& c : std::vector<Case>{
           {"NOME,COGNOME,EMAIL\nMario,Rossi,m@x", kTeachers, {"name", "surname", "EMAIL"}},
           {"COGNOME,NOME\nRossi,Mario", kTeachers, {"surname", "name"}},
           {"Nome,NOME \nMario,Rossi", kTeachers, {"Nome", "NOME "}},
           {"\xEF\xBB\xBFNOME\nMario", kTeachers, {"\xEF\xBB\xBFNOME"}},
           {"name\nMario", kTeachers, {"name"}},
           {"NOME;COGNOME\nMario;Rossi", kTeachers, {"NOME;COGNOME"}},
           {"NOME\nMario", {{"NOME", ""}}, {"NOME"}},
       }) {
    base::Result<edt::EDT> e = edt::NewImporter(c.text, c.fields);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(keysOf(*e), c.keys) << c.text;
  }
}

// NOME becomes name and takes the first place; the real name column then finds that entry and
// overwrites its value, so three columns give two entries.
TEST(FieldMap, ColumnsGivingOneKeyShareAnEntryAndTheLaterWins) {
  base::Result<edt::EDT> e = edt::NewImporter("NOME,x,name\nfirst,1,second\n", {{"NOME", "name"}});
  ASSERT_TRUE(e);
  const datasource::ImportRecord& r = e->Records().at(0);
  EXPECT_EQ(keysOf(*e), (std::vector<std::string>{"name", "x"}));
  ASSERT_NE(r.Text("name"), nullptr);
  EXPECT_EQ(*r.Text("name"), "second");
}

TEST(FieldMap, AWideHeaderKeepsFirstOrderAndLaterValues) {
  // 30,000 columns naming 1,000 keys over and over, one of them renamed by the field map.
  std::string header, row;
  // Column i is headed K(i % 1000) and holds v(i), so the last of the 30 rounds runs from 29000 to
  // 29999 and its values are the ones that stay.
  for (int i = 0; i < 30000; ++i) {
    header += (i ? ",K" : "K") + std::to_string(i % 1000);
    row += (i ? ",v" : "v") + std::to_string(i);
  }
  base::Result<edt::EDT> e = edt::NewImporter(header + "\n" + row + "\n", {{"K7", "name"}});
  ASSERT_TRUE(e);
  const datasource::ImportRecord& r = e->Records().at(0);
  ASSERT_EQ(r.Size(), 1000u);
  EXPECT_EQ(r.Key(0), "K0");
  EXPECT_EQ(r.Key(7), "name");
  EXPECT_EQ(r.Key(999), "K999");
  EXPECT_EQ(*r.Text("K0"), "v29000");
  EXPECT_EQ(*r.Text("name"), "v29007");
  EXPECT_FALSE(r.Has("K7"));
}

// Mario's row ends in a comma, so surname is there with an empty value; NOME is absent because its
// column is stored as name.
TEST(NewImporter, RecordsKeepRowOrderAndDistinguishEmptyFromAbsent) {
  base::Result<edt::EDT> e = edt::NewImporter("NOME,COGNOME\nMario,\nLuigi,Verdi\n", kTeachers);
  ASSERT_TRUE(e);
  const auto& records = e->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(*records[0].Text("name"), "Mario");
  ASSERT_TRUE(records[0].Has("surname"));
  EXPECT_EQ(*records[0].Text("surname"), "");
  EXPECT_FALSE(records[0].Has("NOME"));
  EXPECT_EQ(*records[1].Text("name"), "Luigi");
  EXPECT_EQ(*records[1].Text("surname"), "Verdi");
}

TEST(NewImporter, CrlfAndLfGiveTheSameRecords) {
  base::Result<edt::EDT> lf = edt::NewImporter("NOME,COGNOME\nMario,Rossi\n\"a\nb\",c\n", {});
  base::Result<edt::EDT> crlf =
      edt::NewImporter("NOME,COGNOME\r\nMario,Rossi\r\n\"a\r\nb\",c\r\n", {});
  ASSERT_TRUE(lf);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(rowsOf(*lf), rowsOf(*crlf));
}

TEST(NewImporter, ManyRowsWithLongAndShortValues) {
  std::string text = "NOME,COGNOME\n";
  std::string longName(100, 'x');
  for (int i = 0; i < 1000; ++i) {
    // Even rows get a short name and odd rows one of 100 characters, so the two rows checked at
    // the end, 998 and 999, are one of each.
    text += (i % 2 ? longName : "n" + std::to_string(i)) + ",\"s" + std::to_string(i) + "\"\n";
  }
  base::Result<edt::EDT> e = edt::NewImporter(text, kTeachers);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->Records().size(), 1000u);
  EXPECT_EQ(*e->Records()[998].Text("name"), "n998");
  EXPECT_EQ(*e->Records()[999].Text("name"), longName);
  EXPECT_EQ(*e->Records()[999].Text("surname"), "s999");
}

}  // namespace

namespace {

// Line takes a record's index from 0 and gives a line number from 1.
TEST(NewImporter, EachRecordKnowsTheLineItBeginsOn) {
  // Empty lines and a line end inside quotes are counted, as in the error texts.
  base::Result<edt::EDT> e = edt::NewImporter("\nNOME\r\n\"a\nb\"\n\nc\n\"d\"", {});
  ASSERT_TRUE(e) << e.error().Message();
  ASSERT_EQ(e->Records().size(), 3u);
  EXPECT_EQ(e->Line(0), 3u);
  EXPECT_EQ(e->Line(1), 6u);
  EXPECT_EQ(e->Line(2), 7u);
}

// Every row written comes back from the reader as exactly its fields.
TEST(AppendRow, ReadsBackUnchanged) {
  // The reader turns a CRLF inside quotes into LF, so a writer that merely quoted "cr lf\r\n"
  // would get back "cr lf\n". The first row becomes the header, so its two fields must differ or
  // they would share one key.
  const std::vector<std::vector<std::string>> rows{
      {"NOME", "COGNOME"},
      {"Maria, Luisa", "D'Amico"},
      {"Gian \"Gigi\"", "\"Rossi\""},
      {"", "two\nlines"},
      {" spaced ", "cr\ralone"},
      {"cr lf\r\n", "\r\r\n"},
      {"", ""},
  };
  std::string csv;
  for (const auto& r : rows) edt::AppendRow(csv, {r[0], r[1]});
  // The 46 characters are 14 for the header line, 24 for the second line and 8 of the third. A
  // comma or a quote brings quotes around the field; an apostrophe alone does not.
  EXPECT_EQ(csv.substr(0, 46), "NOME,COGNOME\r\n\"Maria, Luisa\",D'Amico\r\n\"Gian \"\"");
  base::Result<edt::EDT> e = edt::NewImporter(csv, {});
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(rowsOf(*e), rows);
}

// A row of one empty field written plainly would be an empty line, which the reader skips, and its
// record would be lost.
TEST(AppendRow, QuotesTheLoneEmptyFieldSoItIsNoEmptyLine) {
  std::string csv;
  for (std::string_view name : {"NOME", "", "4A"}) edt::AppendRow(csv, {name});
  EXPECT_EQ(csv, "NOME\r\n\"\"\r\n4A\r\n");
  base::Result<edt::EDT> e = edt::NewImporter(csv, {});
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(rowsOf(*e), (Rows{{"NOME"}, {""}, {"4A"}}));
}

// Cells a spreadsheet would run get one apostrophe more, and come back as they were.
TEST(NeutraliseCell, GuardsFormulasAndRestoresThemExactly) {
  // A cell is guarded when =, +, -, @, a tab or a CR comes first, also behind leading apostrophes.
  // Guarding "'=x" as well keeps the way back exact: left alone, it would be restored as "=x".
  const std::vector<std::pair<std::string, std::string>> cells{
      {"=1+2", "'=1+2"},      {"+39 06", "'+39 06"}, {"-3", "'-3"},   {"@SUM(1)", "'@SUM(1)"},
      {"\tTab", "'\tTab"},    {"\rCR", "'\rCR"},     {"'=x", "''=x"}, {"''@y", "'''@y"},
      {"O'Brien", "O'Brien"}, {"'plain", "'plain"},  {"'", "'"},      {"", ""},
      {"a=b", "a=b"},         {"Nicolò", "Nicolò"},
  };
  for (const auto& [cell, written] : cells) {
    EXPECT_EQ(edt::NeutraliseCell(cell), written) << cell;
    EXPECT_EQ(edt::RestoreCell(written), cell) << written;
  }
}

// The header row's keys are known also when no data row follows; with the first data
// row the keys show as the first row.
TEST(EDT, RestoresGuardedCellsAndKnowsItsColumnsWithoutRows) {
  // The cells "'=1+2", "''-x" and "'+" lose one apostrophe each; "'plain" was not guarded and
  // keeps its own.
  base::Result<edt::EDT> e = edt::NewImporter("NOME,ALTRO\n'=1+2,'plain\n''-x,'+\n", {});
  ASSERT_TRUE(e) << e.error().Message();
  e->RestoreNeutralisedCells();
  EXPECT_EQ(rowsOf(*e), (Rows{{"NOME", "ALTRO"}, {"=1+2", "'plain"}, {"'-x", "+"}}));

  // rowsOf would show nothing for this text, so the columns are asked for by key, after renaming.
  base::Result<edt::EDT> header = edt::NewImporter("NOME,ALTRO\n", {{"NOME", "name"}});
  ASSERT_TRUE(header) << header.error().Message();
  EXPECT_TRUE(header->Records().empty());
  EXPECT_TRUE(header->HasKey("name"));
  EXPECT_TRUE(header->HasKey("ALTRO"));
  EXPECT_FALSE(header->HasKey("NOME"));
}

}  // namespace
