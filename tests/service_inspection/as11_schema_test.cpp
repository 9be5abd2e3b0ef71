// The embedded programme document of an AS-11 file against the installed programme schema: a
// schema that does not load is logged and validates nothing; a stand-in schema that loads
// judges the document.
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <fstream>

#include "InspectionSettings.h"
#include "LogCapture.h"
#include "core/Paths.h"
#include "inspection/MxfInfo.h"
#include "test_support.h"

using namespace sarnel::inspection;

namespace {

// Runs the text object check of MxfInfo in-process against a schema file on disk. The suite makes
// one temporary installation root; each test first puts the schema file into the state it needs,
// then sends documents through check(), which returns the verdict together with the JSON the check
// wrote. The root, the schema path and the log capture are static and shared, so a test sets up
// the schema itself and does not count on what another test left there.
const std::string kTextObjects =
    "<text_objects><text_object>"
    "<scheme_id>urn:smpte:ul:060e2b34.04010101.0d010801.04010000</scheme_id>"
    "<mime_type>application/xml</mime_type><encoding>UTF8</encoding>"
    "<component_index>0</component_index></text_object></text_objects>";

// Title is required and Episode is an optional unsigned integer, so "3" passes, "minus one" fails
// on its type, and a Programme that holds only another element fails on its content.
const std::string kSchema =
    "<?xml version=\"1.0\"?>"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"Programme\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"Title\" type=\"xs:string\"/>"
    "<xs:element name=\"Episode\" type=\"xs:unsignedInt\" minOccurs=\"0\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";

class As11SchemaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The schema's place is fixed on the first check: one installation root for the program.
        root = new vt::TempDir("as11");
        // The root has to be in place before any call of check(), because the place of the schema
        // is settled by the first one.
        sarnel::core::Paths::instance().setRoot(root->dir());
        schema = root->path() / "mxf" / "schemas" / "AS11" / "DM_Programmes.xsd";
        // An output stream does not create missing folders, so without this step writeSchema()
        // would open nothing and every schema would count as absent.
        vt::fs::create_directories(schema.parent_path());
        // Attached before the first check, so that the warnings counted by the tests include those
        // of the very first load.
        log = LogCapture::attach();
    }
    static void TearDownTestSuite() { delete root; }

    // The failure entries the check writes for the embedded document, and its result.
    static std::pair<bool, std::string> check(const std::string& document) {
        // A fresh MxfInfo for each call keeps the documents of earlier calls out of the verdict.
        MxfInfo info;
        // kTextObjects describes a single text object with component_index 0, which goes with the
        // single document added here.
        info.addEmbedded(document);
        Poco::XML::DOMParser parser;
        Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(kTextObjects);
        it::JsonText json;
        // The check writes its failures as members, so they need an open object around them. With
        // no failure nothing is written between start and end, and the text is "{}".
        json.handler().startObject();
        const bool ok =
            MxfInfo::checkTextObjects(info, doc->documentElement(), As11X2, json.handler());
        json.handler().endObject();
        return {ok, json.text()};
    }
    // Opening the stream truncates the file, so the new text replaces the old schema completely.
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the next check reads it.
    static void writeSchema(const std::string& text) { std::ofstream(schema) << text; }

    static inline vt::TempDir* root = nullptr;
    static inline vt::fs::path schema;
    static inline Poco::AutoPtr<LogCapture> log;
};

TEST_F(As11SchemaTest, ASchemaThatDoesNotLoadIsLoggedAndJudgesNothing) {
    const std::string warning = "AS-11 schema not loaded: [" + schema.string() + "].";
    // Removing a file that does not exist is no error, so this works whether or not another test
    // has already written a schema.
    vt::fs::remove(schema);
    // The document would fail any schema that asks for a Title. A true result with "{}" therefore
    // shows that it was not judged at all.
    EXPECT_EQ(check("<Programme><Wrong/></Programme>"), std::make_pair(true, std::string("{}")));
    EXPECT_EQ(log->count(warning), 1u) << log->all();
    // One text breaks off inside its first tag and the other holds no markup, so the load fails on
    // a file that exists, unlike the case above.
    for (const std::string& broken : {std::string("<xs:schema"), std::string("not xml at all")}) {
        writeSchema(broken);
        EXPECT_EQ(check("<Programme><Wrong/></Programme>"), std::make_pair(true, std::string("{}")))
            << broken;
    }
    // One warning for the absent file and one for each of the two broken ones make 3. The schema
    // is thus tried again on each check: a failed load is neither remembered nor silent.
    EXPECT_EQ(log->count(warning), 3u) << log->all();
}

TEST_F(As11SchemaTest, AStandInSchemaThatLoadsValidates) {
    writeSchema(kSchema);
    // The verdict and the entry belong together: a rejected document gives false and exactly this
    // one member, whatever the reason for the rejection.
    const auto failed = std::make_pair(
        false, std::string("{\"dm_framework_schema\":\"Schema validation failed.\"}"));
    struct Case {
        const char* name;
        std::string document;
        std::pair<bool, std::string> result;
    } cases[] = {
        {"valid",
         "<Programme><Title>Вечерние новости</Title><Episode>3</Episode></Programme>",
         {true, "{}"}},
        {"valid, declared UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Programme><Title>x"
         "</Title></Programme>",
         {true, "{}"}},
        {"unknown element", "<Programme><Wrong/></Programme>", failed},
        {"wrong type", "<Programme><Title>x</Title><Episode>minus one</Episode></Programme>",
         failed},
        {"another root", "<Other/>", failed},
        {"not well formed", "<Programme><Title>", failed},
    };
    // The log is shared by the suite and may already hold the warnings of another test, so only
    // the difference counts. An equal count afterwards proves that the results came from a loaded
    // schema.
    const size_t warnings = log->count("AS-11 schema not loaded");
    for (const auto& c : cases) EXPECT_EQ(check(c.document), c.result) << c.name;
    EXPECT_EQ(log->count("AS-11 schema not loaded"), warnings);
}

// The programme schema the installation ships: a document with every required field passes;
// one that breaks a field's type, length or presence fails.
TEST_F(As11SchemaTest, TheShippedSchemaJudgesProgrammeDocuments) {
    // The shipped file is copied over the schema path of the temporary root, so the check finds it
    // where an installation would have it.
    writeSchema(vt::readFile(vt::fs::path(VONTRIX_TEST_SOURCE_DIR) / "mxf" / "schemas" / "AS11" /
                             "DM_Programmes.xsd"));
    // Each value is valid on its own. The cases below change one field at a time, so a failure can
    // be put down to that field.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"series_title", "Series"},
        {"programme_title", "Programme"},
        {"episode_title_number", "Episode 1"},
        {"shim_name", "UK DPP HD"},
        {"shim_version", "1.1"},
        {"audio_track_layout", "3"},
        {"primary_audio_language", "eng"},
        {"closed_captions_present", "false"},
        {"production_number", "P1"},
        {"synopsis", "A synopsis."},
        {"originator", "Post house"},
        {"copyright_year", "2026"},
        {"three_d", "false"},
        {"pse_pass", "1"},
        {"pse_manufacturer", "Maker"},
        {"pse_version", "1.0"},
        {"secondary_audio_language", "zxx"},
        {"tertiary_audio_language", "zxx"},
        {"audio_loudness_standard", "1"},
        {"line_up_start", "09:59:30:00"},
        {"ident_clock_start", "09:59:50:00"},
        {"total_number_of_parts", "1"},
        {"total_programme_duration", "00:30:00:00"},
        {"audio_description_present", "false"},
        {"open_captions_present", "false"},
        {"signing_present", "1"},
        {"completion_date", "2026-12-01"},
        {"contact_email", "qc@example.org"},
        {"contact_telephone_number", "+44 20 0000 0000"},
    };
    // The document with one field replaced ("" leaves it out).
    auto document = [&](const std::string& name = "", const std::string& value = "") {
        std::string text = "<Programme>";
        // With the default empty name no field matches, and the complete standard document comes
        // out. With ("programme_title", "") that element is left out, and with
        // ("audio_track_layout", "256") only its text changes.
        for (const auto& [field, standard] : fields) {
            if (field == name && value.empty()) continue;
            text += "<" + field + ">" + (field == name ? value : standard) + "</" + field + ">";
        }
        return text + "</Programme>";
    };
    // This has to pass first: if the unchanged document failed, the failures expected below would
    // prove nothing about the changed fields.
    EXPECT_EQ(check(document()), std::make_pair(true, std::string("{}")));
    const auto failed = std::make_pair(
        false, std::string("{\"dm_framework_schema\":\"Schema validation failed.\"}"));
    const std::pair<const char*, std::string> broken[] = {
        {"programme_title", ""},                   // required
        {"series_title", std::string(128, 's')},   // too long
        {"audio_track_layout", "256"},             // beyond a byte
        {"primary_audio_language", "english"},     // not a language code
        {"line_up_start", "10:00"},                // not a timecode
        {"completion_date", "first of December"},  // not a date
        {"audio_loudness_standard", "2"},          // out of range
    };
    for (const auto& [field, value] : broken)
        EXPECT_EQ(check(document(field, value)), failed) << field << " = " << value;
}

}  // namespace
