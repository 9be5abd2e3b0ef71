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

const std::string kTextObjects =
    "<text_objects><text_object>"
    "<scheme_id>urn:smpte:ul:060e2b34.04010101.0d010801.04010000</scheme_id>"
    "<mime_type>application/xml</mime_type><encoding>UTF8</encoding>"
    "<component_index>0</component_index></text_object></text_objects>";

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
        sarnel::core::Paths::instance().setRoot(root->dir());
        schema = root->path() / "mxf" / "schemas" / "AS11" / "DM_Programmes.xsd";
        vt::fs::create_directories(schema.parent_path());
        log = LogCapture::attach();
    }
    static void TearDownTestSuite() { delete root; }

    // The failure entries the check writes for the embedded document, and its result.
    static std::pair<bool, std::string> check(const std::string& document) {
        MxfInfo info;
        info.addEmbedded(document);
        Poco::XML::DOMParser parser;
        Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(kTextObjects);
        it::JsonText json;
        json.handler().startObject();
        const bool ok =
            MxfInfo::checkTextObjects(info, doc->documentElement(), As11X2, json.handler());
        json.handler().endObject();
        return {ok, json.text()};
    }
    static void writeSchema(const std::string& text) { std::ofstream(schema) << text; }

    static inline vt::TempDir* root = nullptr;
    static inline vt::fs::path schema;
    static inline Poco::AutoPtr<LogCapture> log;
};

TEST_F(As11SchemaTest, ASchemaThatDoesNotLoadIsLoggedAndJudgesNothing) {
    const std::string warning = "AS-11 schema not loaded: [" + schema.string() + "].";
    vt::fs::remove(schema);
    EXPECT_EQ(check("<Programme><Wrong/></Programme>"), std::make_pair(true, std::string("{}")));
    EXPECT_EQ(log->count(warning), 1u) << log->all();
    for (const std::string& broken : {std::string("<xs:schema"), std::string("not xml at all")}) {
        writeSchema(broken);
        EXPECT_EQ(check("<Programme><Wrong/></Programme>"), std::make_pair(true, std::string("{}")))
            << broken;
    }
    EXPECT_EQ(log->count(warning), 3u) << log->all();
}

TEST_F(As11SchemaTest, AStandInSchemaThatLoadsValidates) {
    writeSchema(kSchema);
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
    const size_t warnings = log->count("AS-11 schema not loaded");
    for (const auto& c : cases) EXPECT_EQ(check(c.document), c.result) << c.name;
    EXPECT_EQ(log->count("AS-11 schema not loaded"), warnings);
}

}  // namespace
