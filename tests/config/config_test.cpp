// The settings store: where the file lives, how files are read into the flat
// map, the document it writes, and saving that never destroys old settings.

#include "config/config.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

// Order counts here: tests compare this vector with Keys() by ==, so it follows the order in which
// the store reports its known keys, which is not alphabetical ("merge.max_memory" comes last,
// "cache.enabled" before "cache.auto_build"). A new default key has to be added here and in
// kDefaultDocument at the matching place.
const std::vector<std::string> kKnownKeys{"output.format",   "output.overlap", "export.decimal_sep",
                                          "export.encoding", "cache.enabled",  "cache.auto_build",
                                          "merge.max_memory"};

// Byte-exact form of a store that holds only defaults: two spaces per level, CR LF between lines,
// nothing after the last brace. Settings are stored as text, so "true" is a quoted string here and
// not a JSON boolean.
const std::string kDefaultDocument =
    "{\r\n"
    "  \"output\": {\r\n"
    "    \"format\": \"vrk5\",\r\n"
    "    \"overlap\": \"skip\"\r\n"
    "  },\r\n"
    "  \"export\": {\r\n"
    "    \"decimal_sep\": \",\",\r\n"
    "    \"encoding\": \"iso-8859-1\"\r\n"
    "  },\r\n"
    "  \"cache\": {\r\n"
    "    \"enabled\": \"true\",\r\n"
    "    \"auto_build\": \"true\"\r\n"
    "  },\r\n"
    "  \"merge\": {\r\n"
    "    \"max_memory\": \"1G\"\r\n"
    "  }\r\n"
    "}";

// Sets environment variables for one test and restores them afterwards.
class TEnvOverride {
 public:
  // Only the first call for a name records the old value. A second Set of the same name leaves the
  // saved one alone; otherwise the destructor would restore an intermediate test value. A nullopt
  // entry means the variable did not exist, which differs from an empty one.
  void Set(const char* AName, const std::optional<std::string>& AValue) {
    if (FSaved.count(AName) == 0) {
      // The text is copied into FSaved before SetProcessEnv runs, because the pointer from getenv
      // may no longer be valid once the environment changes.
      const char* old = std::getenv(AName);
      FSaved[AName] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    SetProcessEnv(AName, AValue);
  }
  ~TEnvOverride() {
    for (const auto& [name, value] : FSaved) SetProcessEnv(name, value);
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

class ConfigStore : public ::testing::Test {
 protected:
  // Pointing APPDATA at the temporary folder keeps Load and Save away from the settings of the
  // user who runs the tests. Tests that need another location call FEnv.Set again; the value from
  // before the test is still the one restored.
  void SetUp() override { FEnv.Set("APPDATA", FDir.Path().string()); }

  fs::path SettingsFile() const { return FDir / "vrktool/config.json"; }
  void WriteSettings(std::string_view AContent) const { FDir.WriteFile("vrktool/config.json", AContent); }

  // Members are destroyed in reverse order, so FEnv puts APPDATA back before the folder object
  // goes away. Keep FEnv declared after FDir.
  TTempDir FDir;
  TEnvOverride FEnv;
};

TEST_F(ConfigStore, FilePathFollowsTheEnvironment) {
  struct TCase {
    const char* Name;
    std::optional<std::string> AppData, Xdg, Home;
    std::string Expected;
  };
  // Without any variable the account's own folder is used: never a
  // relative path.
  FEnv.Set("APPDATA", std::nullopt);
  FEnv.Set("XDG_CONFIG_HOME", std::nullopt);
  FEnv.Set("HOME", std::nullopt);
  const fs::path account = TVrkToolConfig::ConfigFilePath();
  EXPECT_TRUE(account.is_absolute()) << account;
  EXPECT_EQ(account.filename(), "config.json");

  // The order of preference is APPDATA, then XDG_CONFIG_HOME, then ".config" below HOME. An empty
  // or relative value counts as not set: with "./a", no XDG and "/h" the search falls through two
  // steps to "/h/.config/vrktool/config.json".
  const std::vector<TCase> posix = {
      {"APPDATA first", "/a", "/x", "/h", "/a/vrktool/config.json"},
      {"empty APPDATA", "", "/x", "/h", "/x/vrktool/config.json"},
      {"relative APPDATA ignored", "appdata", "/x", "/h", "/x/vrktool/config.json"},
      {"relative APPDATA, no XDG", "./a", std::nullopt, "/h", "/h/.config/vrktool/config.json"},
      {"XDG next", std::nullopt, "/x", "/h", "/x/vrktool/config.json"},
      {"relative XDG ignored", std::nullopt, "rel", "/h", "/h/.config/vrktool/config.json"},
      {"empty XDG ignored", std::nullopt, "", "/h", "/h/.config/vrktool/config.json"},
  };
  // Windows knows no XDG folders and no HOME: an APPDATA that is not a full
  // path with a drive or server gives the account's roaming folder.
  const std::string fallback = Utf8FromPath(account);
  // The rows that expect the fallback mostly carry usable full paths in Xdg and Home, so a lookup
  // that consulted those variables on Windows would give a different path and fail.
  const std::vector<TCase> windows = {
      {"APPDATA first", "C:\\a", "C:\\x", "C:\\h", "C:\\a\\vrktool\\config.json"},
      {"forward slashes", "D:/a b", std::nullopt, std::nullopt, "D:\\a b\\vrktool\\config.json"},
      {"empty APPDATA", "", "C:\\x", "C:\\h", fallback},
      {"relative APPDATA ignored", "appdata", "C:\\x", "C:\\h", fallback},
      {"APPDATA without drive ignored", "\\a", std::nullopt, std::nullopt, fallback},
      {"APPDATA relative to a drive ignored", "C:a", std::nullopt, std::nullopt, fallback},
  };
  for (const TCase& c : VRK_ON_WINDOWS ? windows : posix) {
    SCOPED_TRACE(c.Name);
    // All three variables are set for each row, nullopt included, so no value from the previous
    // row can decide the result.
    FEnv.Set("APPDATA", c.AppData);
    FEnv.Set("XDG_CONFIG_HOME", c.Xdg);
    FEnv.Set("HOME", c.Home);
    EXPECT_EQ(TVrkToolConfig::ConfigFilePath(), PathFromUtf8(c.Expected));
  }
}

TEST_F(ConfigStore, WithoutFileHoldsTheDefaults) {
  TVrkToolConfig config;
  // The key set before Load must be gone afterwards even though there is no file: Load starts
  // again from the defaults and does not merge into what the store held.
  config.SetValue("extra", "1");
  config.Load();
  EXPECT_EQ(config.Keys(), kKnownKeys);
  EXPECT_EQ(config.Get("output.format"), "vrk5");
  EXPECT_EQ(config.Get("export.decimal_sep"), ",");
  // A missing key reads as an empty string, the same as a key whose value is empty. ContainsKey is
  // what tells the two apart.
  EXPECT_EQ(config.Get("missing"), "");
  EXPECT_FALSE(config.ContainsKey("extra"));
  EXPECT_EQ(config.AsJson(), kDefaultDocument);
}

TEST_F(ConfigStore, LoadFlattensTheDocument) {
  struct TCase {
    const char* Name;
    const char* File;
    std::map<std::string, std::string> Expected;  // keys beyond the defaults, or changed ones
  };
  // Numbers keep their spelling in the file, so 1.50 stays "1.50" and 1E5 stays "1E5". Null and
  // arrays become empty strings, while an empty object adds no key. Names are joined with dots:
  // "a", "" and "b" give "a..b", but an empty name at the top adds no leading dot, so "" and "c"
  // give just "c".
  const TCase cases[] = {
      {"one nested member", R"({"output":{"format":"vrk4"}})", {{"output.format", "vrk4"}}},
      {"scalars as text",
       R"({"n":2,"neg":-7,"f":1.50,"e":1E5,"t":true,"f2":false,"z":null,"arr":[1,{"x":"y"}],"o":{}})",
       {{"n", "2"}, {"neg", "-7"}, {"f", "1.50"}, {"e", "1E5"}, {"t", "true"}, {"f2", "false"}, {"z", ""},
        {"arr", ""}}},
      {"document order decides", R"({"a.b":"1","a":{"b":"2"},"c":{"d":"3"},"c.d":"4"})",
       {{"a.b", "2"}, {"c.d", "4"}}},
      {"duplicate members, later wins", R"({"k":"1","k":"2"})", {{"k", "2"}}},
      {"deep and empty names", R"({"a":{"":{"b":"x"}},"":{"c":"y"}})", {{"a..b", "x"}, {"c", "y"}}},
      {"byte-order mark and text", "\xEF\xBB\xBF{\"s\":\"\xC3\xA4\\n\\u00e9\"}", {{"s", "\xC3\xA4\n\xC3\xA9"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSettings(c.File);
    TVrkToolConfig config;
    config.Load();
    std::map<std::string, std::string> expected;
    // The expected map starts with the defaults and is then overlaid with the case's own pairs.
    // Comparing whole maps also catches a default that got lost and a key that should not have
    // appeared.
    for (const auto& key : kKnownKeys) expected[key] = TVrkToolConfig().Get(key);
    for (const auto& [key, value] : c.Expected) expected[key] = value;
    std::map<std::string, std::string> actual;
    for (const auto& key : config.Keys()) actual[key] = config.Get(key);
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(ConfigStore, DamagedFilesLeaveTheDefaults) {
  // These are C strings and end at their first NUL, both when written and when compared below. The
  // last entry therefore puts three bytes into the file, 1F 8B 08.
  const char* files[] = {
      "",
      "{\"output\":{\"format\":\"vrk4\"}",            // cut short
      "{\"output\":{\"format\":\"vrk4\"}} trailing",  // text after the document
      "[{\"output.format\":\"vrk4\"}]",               // root is not an object
      "\"vrk4\"",
      "{\"output.format\":\"vrk\xFF\"}",  // not UTF-8
      "{\"output.format\":\"vrk4\",}",
      "\x1F\x8B\x08\x00",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    WriteSettings(file);
    TVrkToolConfig config;
    config.Load();
    EXPECT_EQ(config.Keys(), kKnownKeys);
    EXPECT_EQ(config.Get("output.format"), "vrk5");
    // The file is named as not read, and is never replaced by defaults.
    EXPECT_EQ(config.LoadError().rfind(SettingsFile().string() + ": ", 0), 0u) << config.LoadError();
    // Changing the store in memory does not lift the block on saving. The failed load is
    // remembered, so Save still refuses after SetValue, and Modify refuses for a callback that
    // merely sets a value.
    config.SetValue("k", "v");
    EXPECT_THROW(config.Save(), EInOutError);
    EXPECT_THROW(config.Modify([](TVrkToolConfig& AConfig) { AConfig.SetValue("k", "v"); }), EInOutError);
    EXPECT_EQ(ReadFileBytes(SettingsFile()), file);
    // Only a reset replaces it.
    config.Modify([](TVrkToolConfig& AConfig) { AConfig.Reset(); });
    EXPECT_EQ(ReadFileBytes(SettingsFile()), kDefaultDocument);
  }
  // A folder where the file should be reads as no file.
  fs::remove(SettingsFile());
  fs::create_directories(SettingsFile());
  TVrkToolConfig config;
  config.Load();
  EXPECT_EQ(config.Keys(), kKnownKeys);
}

TEST_F(ConfigStore, KeysListKnownKeysThenOrdinalOrder) {
  TVrkToolConfig config;
  config.SetValue("zeta", "1");
  config.SetValue("Alpha", "2");
  // Changing a known key does not move it: "output.format" keeps its place at the front and is not
  // listed a second time among the added keys.
  config.SetValue("output.format", "vrk4");
  // UTF-16 order: U+1F600 (a surrogate pair, D83D...) sorts before U+FF01,
  // although its UTF-8 bytes sort after.
  config.SetValue("\xEF\xBC\x81", "3");
  config.SetValue("\xF0\x9F\x98\x80", "4");
  std::vector<std::string> expected = kKnownKeys;
  // The comparison is by code unit and respects case, so "Alpha" precedes "zeta" because 'A'
  // (0x41) is less than 'z' (0x7A), whatever the order of the SetValue calls.
  expected.insert(expected.end(), {"Alpha", "zeta", "\xF0\x9F\x98\x80", "\xEF\xBC\x81"});
  EXPECT_EQ(config.Keys(), expected);
}

TEST_F(ConfigStore, DocumentNestsDottedKeysInKeyOrder) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Values;
    std::string Tail;  // the document after the three default members
  };
  // The plain key "a" sorts before "a.b", so its string is written first and the object follows as
  // a second member of the same name. In the escape case the quote, backslash and tab are escaped,
  // while the slash and the non-ASCII letter are written as they are.
  const TCase cases[] = {
      {"plain keys", {{"zeta", "1"}, {"Alpha", "2"}}, ",\n  \"Alpha\": \"2\",\n  \"zeta\": \"1\"\n}"},
      {"empty piece", {{"a..b", "x"}}, ",\n  \"a\": {\n    \"\": {\n      \"b\": \"x\"\n    }\n  }\n}"},
      {"string and object of one name",
       {{"a", "s"}, {"a.b", "o"}},
       ",\n  \"a\": \"s\",\n  \"a\": {\n    \"b\": \"o\"\n  }\n}"},
      {"empty key skipped, escapes", {{"", "x"}, {"q", "\"\\\t/\xC3\xA4"}}, ",\n  \"q\": \"\\\"\\\\\\t/\xC3\xA4\"\n}"},
      {"empty value", {{"e", ""}}, ",\n  \"e\": \"\"\n}"},
  };
  std::string defaults = kDefaultDocument;
  // Each pass erases the CR of the first remaining CR LF pair. That pair then no longer matches,
  // so the loop ends once the text has LF breaks only, as AsJson("\n") writes them.
  for (size_t pos; (pos = defaults.find("\r\n")) != std::string::npos;) defaults.erase(pos, 1);
  defaults.resize(defaults.size() - 2);  // without the closing "\n}"
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrkToolConfig config;
    for (const auto& [key, value] : c.Values) config.SetValue(key, value);
    EXPECT_EQ(config.AsJson("\n"), defaults + c.Tail);
  }
}

TEST_F(ConfigStore, PlainKeyReplacesTheObjectOfItsName) {
  TVrkToolConfig config;
  config.SetValue("output", "plain");
  config.SetValue("output.format", "vrk4");
  // Known keys are placed first, so the object "output" already exists when the plain key "output"
  // arrives. The string takes the object's place and moves to the end. With "a" and "a.b" in the
  // test above the string comes first, and both members stay.
  EXPECT_EQ(config.AsJson("\n"),
            "{\n  \"export\": {\n    \"decimal_sep\": \",\",\n    \"encoding\": \"iso-8859-1\"\n  },\n"
            "  \"cache\": {\n    \"enabled\": \"true\",\n    \"auto_build\": \"true\"\n  },\n"
            "  \"merge\": {\n    \"max_memory\": \"1G\"\n  },\n"
            "  \"output\": \"plain\"\n}");
  config.Save();
  TVrkToolConfig loaded;
  loaded.Load();
  EXPECT_EQ(loaded.Get("output"), "plain");
  // The replaced object never reached the file, so "vrk4" is lost by saving and the loaded store
  // falls back to the default.
  EXPECT_EQ(loaded.Get("output.format"), "vrk5");
}

TEST_F(ConfigStore, SaveAndLoadRoundTrip) {
  // Neither "new" nor "deeper" exists yet, so Save has to create several folder levels before it
  // can write the file.
  FEnv.Set("APPDATA", (FDir / "new/deeper").string());
  TVrkToolConfig config;
  config.SetValue("output.overlap", "overwrite");
  config.SetValue("a.b.c", "1");
  config.SetValue("a..b", "\xC3\xA4\"");
  // Together with "a.b.c" and "a..b" this gives a document with two members named "a", one string
  // and one object. Loading must read both, or the key lists below would differ.
  config.SetValue("a", "s");
  config.SetValue("Z", "");
  config.Save();
  const fs::path file = FDir / "new/deeper/vrktool/config.json";
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(bytes, config.AsJson());
  // The closing braces of inner objects are indented, so CR LF directly followed by a brace occurs
  // first at the root. Finding it at size - 3 proves that the file ends with that brace.
  EXPECT_EQ(bytes.find("\r\n}"), bytes.size() - 3) << "CR LF line ends, no final break";

  TVrkToolConfig loaded;
  loaded.Load();
  EXPECT_EQ(loaded.Keys(), config.Keys());
  for (const auto& key : config.Keys()) EXPECT_EQ(loaded.Get(key), config.Get(key)) << key;
  loaded.Save();
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

TEST_F(ConfigStore, ResetThenSaveKeepsOnlyTheDefaults) {
  TVrkToolConfig config;
  config.SetValue("extra", "1");
  config.SetValue("output.format", "vrk4");
  config.Save();
  config.Reset();
  // Save writes the whole store and does not merge into the file that is there, so "extra"
  // disappears from disk too.
  config.Save();
  EXPECT_EQ(ReadFileBytes(SettingsFile()), kDefaultDocument);
}

TEST_F(ConfigStore, FailedSaveKeepsTheOldFile) {
  if (!TFileSizeLimit::Supported()) GTEST_SKIP() << "this system has no file size limit per process";
  const std::string old = "{\"output\":{\"format\":\"vrk4\"}}";
  WriteSettings(old);
  TVrkToolConfig config;
  config.Load();
  // A value of 4096 characters makes the document far larger than the 100 bytes allowed below, so
  // writing must fail partway.
  config.SetValue("big", std::string(4096, 'x'));
  {
    // The limit lives only in this inner block, so it does not affect the checks that follow.
    TFileSizeLimit limit(100);
    EXPECT_THROW(config.Save(), EInOutError);
  }
  EXPECT_EQ(ReadFileBytes(SettingsFile()), old);
  // Counts the folder's entries: 1 means that config.json is alone there.
  EXPECT_EQ(std::distance(fs::directory_iterator(SettingsFile().parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(ConfigStore, SaveFailsWhenTheFolderCannotBeMade) {
  // A plain file stands where a folder is needed, so "plainfile/vrktool" cannot be created. The
  // error must name that path, and the file itself must survive with its content.
  const fs::path file = FDir.WriteFile("plainfile", "x");
  FEnv.Set("APPDATA", file.string());
  TVrkToolConfig config;
  try {
    config.Save();
    FAIL() << "Save succeeded";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find(file.string()), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadFileBytes(file), "x");
}

}  // namespace
}  // namespace vrk::test
