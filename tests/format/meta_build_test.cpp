/*
 * Builds the XML and JSON metadata documents of a recording, compares them with exact expected
 * text, and then parses them back. One fixture feeds both builders, so a difference between the
 * two texts comes from the format and not from the data. The read-back test pairs each builder
 * with its reader, while the last test gives handwritten JSON to the reader alone. Since whole
 * strings are compared, attribute order, indentation and number formatting are all pinned: a
 * change to any of them in a builder must be made here too.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/date_time.h"
#include "format/meta_json.h"
#include "format/meta_xml.h"

namespace vrk {
namespace {

// Leaves Latitude at its default, so the tests can show that an unset coordinate is left out of
// both documents while the set Longitude and Altitude are written.
struct TMetaFixture {
  TVRKFileMetadata Metadata;
  std::vector<std::unique_ptr<TVRKChannelDef>> Channels;
  std::vector<TVRKMetaItem> Items;

  TMetaFixture() {
    Metadata.CreatedUtc = ParseIsoUtc("2024-05-17T09:03:41.123Z");
    Metadata.Creator = "Rig \"A\" & \xC3\xA4";
    Metadata.NamespaceSep = ".";
    Metadata.Longitude = 8.5;
    // A whole number on purpose of contrast with 8.5: the XML text has "8", but the JSON text has
    // 8.0, so the value stays a floating-point number there.
    Metadata.Altitude = 8;
    auto speed = std::make_unique<TVRKChannelDef>(1, "Speed", TVRKChannelType::ctScalar, TVRKDataType::dtDouble);
    speed->SetTimeIncrement(1000000);
    speed->SetLengthFieldSize(4);
    Channels.push_back(std::move(speed));
    // The "<" needs an entity in XML only. The empty unit is left out of both documents, so of the
    // two items only "gain" gets a unit attribute.
    Items.push_back({"op", "A<B", "string", ""});
    Items.push_back({"gain", "2", "double", "dB"});
  }
};

TEST(MetaDocuments, XmlIsWrittenLineByLine) {
  TMetaFixture f;
  EXPECT_EQ(BuildXmlMeta(f.Metadata, f.Channels, f.Items),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kelvaron creator=\"Rig &quot;A&quot; &amp; \xC3\xA4\" created_utc=\"2024-05-17T09:03:41.123Z\""
            " namespacesep=\".\" longitude=\"8.5\" altitude=\"8\">\n"
            "  <channels count=\"1\">\n"
            "    <channel index=\"1\" name=\"Speed\" channeltype=\"scalar\" datatype=\"double\""
            " sizeoflengthvalue=\"4\" timeincrement=\"1000000\"/>\n"
            "  </channels>\n"
            "  <infos>\n"
            "    <info name=\"op\" value=\"A&lt;B\" datatype=\"string\"/>\n"
            "    <info name=\"gain\" value=\"2\" datatype=\"double\" unit=\"dB\"/>\n"
            "  </infos>\n"
            "</kelvaron>\n");
}

// With no channels the element stays with count="0", whereas an empty item list drops the infos
// element altogether. Creator and namespacesep appear even when empty, and an untouched CreatedUtc
// prints as 1899-12-30.
TEST(MetaDocuments, EmptyXmlKeepsChannelsElement) {
  TVRKFileMetadata metadata;
  metadata.Tag = "t";
  // NaN is unequal to every number, zero included, so this latitude does not count as unset: XML
  // writes it as NAN.
  metadata.Latitude = std::nan("");
  EXPECT_EQ(BuildXmlMeta(metadata, {}, {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kelvaron creator=\"\" created_utc=\"1899-12-30T00:00:00.000Z\" tag=\"t\" namespacesep=\"\""
            " latitude=\"NAN\">\n"
            "  <channels count=\"0\">\n"
            "  </channels>\n"
            "</kelvaron>\n");
}

TEST(MetaDocuments, JsonIsCompactPureAscii) {
  TMetaFixture f;
  const std::string text = BuildJsonMeta(f.Metadata, f.Channels, f.Items);
  EXPECT_EQ(text,
            R"({"vrk":{"format":"vrk5","version":5,"file":{"created_utc":"2024-05-17T09:03:41.123Z",)"
            R"("creator":"Rig \"A\" & \u00E4","namespacesep":".","created_at_longitude":8.5,)"
            R"("created_at_altitude":8.0},"channels":[{"index":1,"name":"Speed","channeltype":"scalar",)"
            R"("datatype":"double","sizeoflengthvalue":4,"timeincrement":1000000}],)"
            R"("info":[{"name":"op","value":"A<B","datatype":"string"},)"
            R"({"name":"gain","value":"2","datatype":"double","unit":"dB"}]}})");
  EXPECT_EQ(nlohmann::json::parse(text)["vrk"]["file"]["creator"], "Rig \"A\" & \xC3\xA4");
}

TEST(MetaDocuments, EmptyJsonKeepsChannelsArray) {
  TVRKFileMetadata metadata;
  // JSON has no literal for NaN, so the latitude is missing from the expected text, unlike in XML.
  // The empty creator and namespacesep are left out here as well.
  metadata.Latitude = std::nan("");
  // The tab must come out as the two characters \t, which the raw string below spells literally,
  // while the slash stays unescaped.
  metadata.Comment = "a/b\t";
  EXPECT_EQ(BuildJsonMeta(metadata, {}, {}),
            R"({"vrk":{"format":"vrk5","version":5,"file":{"created_utc":"1899-12-30T00:00:00.000Z",)"
            R"("comment":"a/b\t"},"channels":[]}})");
}

// What a writer's documents say is what the readers read back.
TEST(MetaDocuments, BothDocumentsReadBack) {
  TMetaFixture f;
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    const std::string text =
        json ? BuildJsonMeta(f.Metadata, f.Channels, f.Items) : BuildXmlMeta(f.Metadata, f.Channels, f.Items);
    TVRKFileMetadata metadata;
    std::vector<std::unique_ptr<TVRKChannelDef>> channels;
    std::vector<TVRKMetaItem> items;
    // The reader fills fresh objects, so each value checked below comes from the text or is a
    // default, never from the fixture.
    json ? ReadJsonMeta(text, metadata, channels, items) : ReadXmlMeta(text, metadata, channels, items);
    EXPECT_EQ(metadata.Creator, f.Metadata.Creator);
    // Exact equality works because the fixture's time was itself parsed from text with
    // milliseconds, the same precision the documents carry.
    EXPECT_EQ(metadata.CreatedUtc, f.Metadata.CreatedUtc);
    EXPECT_EQ(metadata.Longitude, 8.5);
    // Neither document mentions the latitude, so reading must leave it at 0.
    EXPECT_EQ(metadata.Latitude, 0);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0]->TimeIncrement(), 1000000);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Value, "A<B");
    EXPECT_EQ(items[1].UnitStr, "dB");
  }
}

// Channel definitions come from "vrk"."channels" only, a later duplicate
// member replacing an earlier one, and errors come in the document's order:
// a syntax error anywhere first, then the kinds of "vrk" and "channels",
// then the first element that is not a channel.
TEST(MetaDocuments, JsonChannelsComeFromTheLastVrkChannelsMember) {
  struct TCase {
    const char* Json;
    const char* Names;  // joined by ","; nullptr: EInvalidCast; "!": EVRKFormatError
  };
  // Some cases traced: with two "vrk" members the second replaces the first as a whole, giving
  // "d,e" and not "a,d,e". A nested array inside a replaced "channels" list raises nothing,
  // because the later empty list is the one that counts. In the last case the 3 is no channel, but
  // the syntax error after "x" wins, hence "!".
  const TCase cases[] = {
      {R"({"vrk":{"channels":[{"name":"a"}],"x":{"channels":[{"name":"b"}]}}})", "a"},
      {R"({"vrk":{"channels":[{"name":"a"}],"channels":[{"name":"c"}]}})", "c"},
      {R"({"vrk":{"channels":[{"name":"a"}]},"vrk":{"channels":[{"name":"d"},{"name":"e"}]}})", "d,e"},
      {R"({"other":{"channels":[{"name":"x"}]},"vrk":{"file":{"channels":[1]},"channels":[{"name":"f"}]}})", "f"},
      {R"({"vrk":{"channels":[{"name":"a"},[{"name":"b"}]],"channels":[]}})", ""},
      {R"({"vrk":{"file":{}}})", ""},
      {R"({"vrk":{"channels":[{"name":"a"},3]}})", nullptr},
      {R"({"vrk":{"channels":[{"name":"a","index":"1"}]}})", nullptr},
      {R"({"vrk":[{"channels":[{"name":"a"}]}]})", nullptr},
      {R"({"vrk":{"channels":{"a":{"name":"z"}}}})", nullptr},
      {R"([{"vrk":{"channels":[{"name":"a"}]}}])", nullptr},
      {R"({"vrk":{"channels":[3]},"x":})", "!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    TVRKFileMetadata metadata;
    std::vector<std::unique_ptr<TVRKChannelDef>> channels;
    std::vector<TVRKMetaItem> items;
    try {
      ReadJsonMeta(c.Json, metadata, channels, items);
      std::string names;
      for (const auto& channel : channels) names += (names.empty() ? "" : ",") + channel->Name();
      // Reached only when nothing was thrown. The placeholder makes a case that expected
      // EInvalidCast fail here, and it keeps a null pointer from being compared as a string.
      EXPECT_EQ(c.Names == nullptr ? "(EInvalidCast)" : c.Names, names);
    } catch (const EInvalidCast&) {
      EXPECT_EQ(c.Names, nullptr);
    } catch (const EVRKFormatError&) {
      // EXPECT_STREQ accepts a null pointer, so a format error in a case that expected
      // EInvalidCast is reported as a mismatch and does not crash the test.
      EXPECT_STREQ(c.Names, "!");
    }
  }
}

}  // namespace
}  // namespace vrk
