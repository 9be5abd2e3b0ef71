// One device-driver library for the tests; the build's definitions choose what it offers:
//   PLUGIN_NAME, CATEGORY (1), BUILD_VERSION (the framework's), COMPONENT_TYPES (typed
//   resources "<name>.<i>"), UNTYPED_COMPONENT, DUPLICATE_REGISTRATIONS, NO_ENTRY_POINT,
//   REFUSE_SECOND_CALL, TIME_CODE_PAIR, TIME_CODE_LATE.
// Hooks and destructors log, so that the tests can see what ran and how often.
#include "CbPluginBase.h"
#include "CbResourceTypeBase.h"
#include "Log.h"

#if defined(TIME_CODE_PAIR) || defined(TIME_CODE_LATE)
#include "CbTimeCodeResource.h"
#endif

#include <string>

#ifndef CATEGORY
#define CATEGORY 1
#endif
#ifndef BUILD_VERSION
#define BUILD_VERSION "17.1.0.150337"
#endif

namespace {

[[maybe_unused]] std::string componentName(int index) {
    return std::string(PLUGIN_NAME) + "." + std::to_string(index);
}

class Resource : public CbResourceTypeBase {
  public:
    Resource(const std::string& name, int type)
        : CbResourceTypeBase(NarrowString(name.c_str()), CbResourceType(type), 0) {}
    ~Resource() override { Log("destroyed %s\n", name().c_str()); }
};

class Plain : public CbComponentBase {
  public:
    explicit Plain(const std::string& name) : CbComponentBase(NarrowString(name.c_str()), 0) {}
    ~Plain() override { Log("destroyed %s\n", name().c_str()); }
};

// one object with two component parts (and one tag)
class TwoBases : public Resource, public Plain {
  public:
    TwoBases() : Resource(PLUGIN_NAME ".twoBases", 6), Plain(PLUGIN_NAME ".twoBasesPlain") {}
};

#if defined(TIME_CODE_PAIR) || defined(TIME_CODE_LATE)
class TimeCode : public CbTimeCodeResource {
  public:
    explicit TimeCode(const char* name) : CbTimeCodeResource(NarrowString(name), 0) {}
    ~TimeCode() override { Log("destroyed %s\n", name().c_str()); }
    bool isPresent() override { return true; }
    void setInUse(bool inUse) override { Log("timecode %s inUse %d\n", name().c_str(), inUse); }
    bool isLocked() override { return true; }
    uint32_t currentTimeCode() override { return 0; }
    uint32_t userBits() override { return 0; }
    bool isDropFrame() override { return false; }
    Cb::FrameRate frameRate() override { return Cb::eFrameRate25; }
    bool selectInput(uint32_t) override { return true; }
    uint32_t numInputs() override { return 1; }
    bool startGenerator(uint32_t) override { return false; }
    void stopGenerator() override {}
};
#endif

class TestPlugin : public CbPluginBase {
  public:
    TestPlugin()
        : CbPluginBase(PluginCategory(CATEGORY), NarrowString(BUILD_VERSION),
                       NarrowString(PLUGIN_NAME)) {
#ifdef COMPONENT_TYPES
        constexpr int kTypes[] = {COMPONENT_TYPES};
        for (int i = 0; i < int(sizeof(kTypes) / sizeof(kTypes[0])); ++i)
            registerComponent(new Resource(componentName(i), kTypes[i]));
#endif
#ifdef UNTYPED_COMPONENT
        registerComponent(new Plain(componentName(0)));
#endif
#ifdef DUPLICATE_REGISTRATIONS
        auto* twice = new Resource(PLUGIN_NAME ".twice", 6);
        registerComponent(twice);
        registerComponent(twice);
        auto* both = new TwoBases;
        registerComponent(static_cast<Resource*>(both));
        registerComponent(static_cast<Plain*>(both));
#endif
#ifdef TIME_CODE_PAIR
        registerComponent(new Resource(componentName(0), 5));
        registerComponent(new TimeCode("Studio Clock"));
        registerComponent(new TimeCode("Utility Card TimeCode Resource"));
#endif
    }

    void postLoadInitialization() override { Log("hook %s postLoad\n", PLUGIN_NAME); }
    void postEnumerationInitialization() override { Log("hook %s postEnumeration\n", PLUGIN_NAME); }
    void preUnloadDeinitialization() override { Log("hook %s preUnload\n", PLUGIN_NAME); }

    void offer(CbComponentBase* component) { registerComponent(component); }
};

// made when the library loads, destroyed (with its components) when it is unloaded
TestPlugin g_plugin;

}  // namespace

#ifndef NO_ENTRY_POINT
extern "C" bool cbPluginInstance(CbPluginBase** plugin) {
    static int calls = 0;
    *plugin = &g_plugin;
    ++calls;
#ifdef REFUSE_SECOND_CALL
    return calls == 1;
#else
    return true;
#endif
}
#endif

#ifdef TIME_CODE_LATE
// The driver's hardware appears: it offers a time-code resource from now on.
extern "C" void testOfferTimeCode(const char* name) { g_plugin.offer(new TimeCode(name)); }
#endif
