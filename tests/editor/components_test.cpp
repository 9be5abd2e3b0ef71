// Component and resource base classes, plug-in objects closing down, per-thread slots, and the
// framework's reference-counted text.
#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "CbMediaResourceBase.h"
#include "CbPluginBase.h"
#include "CbResourcesBaseVersion.h"
#include "EditorTestKit.h"
#include "Utf8.h"

namespace {

using namespace editor_test;

class Media : public CbMediaResourceBase {
  public:
    Media() : CbMediaResourceBase(NarrowString("deck"), CbResourceType(5), 1) {}
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return false; }
};

// claims equality with every component: typed equality must not ask it
class Agreeable : public CbResourceTypeBase {
  public:
    Agreeable(const char* name, int type)
        : CbResourceTypeBase(NarrowString(name), CbResourceType(type), 0) {}
    using CbResourceTypeBase::operator==;
    // Would hide the typed operator== of the base class if the using declaration above did not
    // bring it back.
    int operator==(const CbComponentBase&) const override { return 1; }
};

// Makes a text that is empty but has been given a buffer, in contrast to a default NarrowString.
// The tests use the pair to show that both count as equal.
NarrowString emptyWithBuffer() {
    NarrowString text;
    text.resize(0);
    return text;
}

// Equality depends on the id as well as the name: two components called "clock" differ, while a
// copy equals its source. Assignment takes over id and type too, so the component made with type 9
// ends with 3.
TEST(ComponentBase, IdsCountUpAndCopiesKeepThem) {
    CbComponentBase first(NarrowString("clock"), 3);
    CbComponentBase second(NarrowString("clock"), 3);
    EXPECT_EQ(second.id(), first.id() + 1);
    EXPECT_EQ(first == second, 0);
    CbComponentBase copy(second);
    EXPECT_EQ(copy.id(), second.id());
    EXPECT_EQ(copy == second, 1);
    CbComponentBase assigned(NarrowString("other"), 9);
    assigned = first;
    EXPECT_EQ(assigned == first, 1);
    EXPECT_EQ(assigned.typeId(), 3u);
}

TEST(ComponentBase, EqualityCases) {
    struct Case {
        const char* what;
        int lhsType, rhsType;  // resource types
        NarrowString lhsName, rhsName;
        bool sameId;
        int components, typed;  // expected results
    };
    // Component equality looks at id and name, and typed equality adds the resource type. The row
    // "types differ" separates them: 1 for the components, 0 for the typed comparison.
    const Case cases[] = {
        {"same id and name", 6, 6, NarrowString("a"), NarrowString("a"), true, 1, 1},
        {"names differ in case", 6, 6, NarrowString("Clock"), NarrowString("clock"), true, 0, 0},
        {"ids differ", 6, 6, NarrowString("a"), NarrowString("a"), false, 0, 0},
        {"types differ", 6, 7, NarrowString("a"), NarrowString("a"), true, 1, 0},
        {"no buffer equals empty", 6, 6, NarrowString(), emptyWithBuffer(), true, 1, 1},
        {"empty never equals text", 6, 6, NarrowString(), NarrowString("a"), true, 0, 0},
        {"longer name", 6, 6, NarrowString("ab"), NarrowString("a"), true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CbResourceTypeBase lhs(NarrowString("x"), CbResourceType(c.lhsType), 0);
        CbResourceTypeBase rhs(NarrowString("y"), CbResourceType(c.rhsType), 0);
        lhs.name(c.lhsName);
        rhs.name(c.rhsName);
        // Construction gives the two objects different ids, so a row that wants equal ones has to
        // copy the id over.
        if (c.sameId) rhs.id(lhs.id());
        // References to the base class select the component overload; comparing lhs and rhs
        // directly selects the typed one.
        const CbComponentBase& lhsPart = lhs;
        const CbComponentBase& rhsPart = rhs;
        EXPECT_EQ(lhsPart == rhsPart, c.components);
        EXPECT_EQ(lhs == rhs, c.typed);
    }
}

TEST(ComponentBase, TypedEqualityComparesPlainComponents) {
    Agreeable a("a", 6), b("b", 6);
    const CbComponentBase& aPart = a;
    const CbComponentBase& bPart = b;
    EXPECT_EQ(aPart.operator==(bPart), 1);  // the subclass's own answer
    // The names and ids differ, so 0 is the base class's own verdict. Had the typed operator
    // called the virtual one, the subclass would have answered 1.
    EXPECT_EQ(a == static_cast<const CbResourceTypeBase&>(b), 0);
}

TEST(ComponentBase, DebugMediaAndPriority) {
    Media media;
    EXPECT_TRUE(media.debug(nullptr));
    EXPECT_TRUE(media.debug(&media));
    EXPECT_EQ(media.priority(), 0);
    EXPECT_EQ(media.type(), 5);
    EXPECT_FALSE(media.getEnabled());
    media.setEnabled(true);
    EXPECT_TRUE(media.getEnabled());
    Media copy(media);
    EXPECT_TRUE(copy.getEnabled());
    EXPECT_EQ(copy == static_cast<const CbResourceTypeBase&>(media), 1);
}

// Components that count their destruction.
int g_destroyed[4];
class Counted : public CbResourceTypeBase {
  public:
    explicit Counted(int slot)
        : CbResourceTypeBase(NarrowString("c"), CbResourceType(6), 0), m_slot(slot) {}
    ~Counted() override { ++g_destroyed[m_slot]; }
    int m_slot;
};
class CountedPlain : public CbComponentBase {
  public:
    CountedPlain() : CbComponentBase(NarrowString("p"), 0) {}
};
// Its two bases lie at different addresses, so one object can be registered through two unequal
// pointers. It counts in slot 2.
class CountedTwoBases : public Counted, public CountedPlain {
  public:
    CountedTwoBases() : Counted(2) {}
};

class Plugin : public CbPluginBase {
  public:
    Plugin()
        : CbPluginBase(eDeviceDriverPlugin, NarrowString(kCbBuildVersion), NarrowString("p")) {}
    using CbPluginBase::registerComponent;
    using CbPluginBase::unregisterComponent;
};

// Registers one object twice through the same pointer and another through two different base
// pointers. Deleting once per entry would destroy both of them twice.
TEST(PluginBase, ClosedownDeletesEachObjectOnce) {
    std::fill(std::begin(g_destroyed), std::end(g_destroyed), 0);
    Plugin plugin;
    auto* once = new Counted(0);
    auto* twice = new Counted(1);
    auto* both = new CountedTwoBases;
    auto* removed = new Counted(3);
    plugin.registerComponent(once);
    plugin.registerComponent(twice);
    plugin.registerComponent(static_cast<Counted*>(both));
    plugin.registerComponent(twice);
    plugin.registerComponent(static_cast<CountedPlain*>(both));
    plugin.registerComponent(removed);
    plugin.unregisterComponent(removed);
    plugin.unregisterComponent(removed);  // nothing left to remove
    // The list keeps duplicates: once, twice, both, twice and both make five after removed was
    // taken out. An index equal to the count gives null.
    EXPECT_EQ(plugin.numComponents(), 5);
    EXPECT_EQ(plugin.component(1), twice);
    EXPECT_EQ(plugin.component(5), nullptr);

    plugin.closedown();
    EXPECT_EQ(plugin.numComponents(), 0);
    EXPECT_EQ(g_destroyed[0], 1);
    EXPECT_EQ(g_destroyed[1], 1);
    EXPECT_EQ(g_destroyed[2], 1);
    // Unregistering hands the object back undeleted, so the test has to delete it itself.
    EXPECT_EQ(g_destroyed[3], 0);
    delete removed;
}

// The copy shares the registered objects. Closing down or destroying one plug-in gives up its
// share, and the objects are deleted when the last share goes, in either order.
TEST(PluginBase, CopiesShareTheObjectsTheLastClosedownDeletes) {
    for (bool originalFirst : {true, false}) {
        SCOPED_TRACE(originalFirst ? "original closes first" : "copy goes first");
        std::fill(std::begin(g_destroyed), std::end(g_destroyed), 0);
        auto original = std::make_unique<Plugin>();
        original->registerComponent(new Counted(0));
        auto copy = std::make_unique<Plugin>(*original);
        EXPECT_EQ(copy->numComponents(), 1);
        if (originalFirst) {
            original->closedown();
            EXPECT_EQ(original->numComponents(), 0);
        } else {
            copy.reset();
        }
        // One plug-in has let go and the other still holds the object, so nothing may have been
        // deleted yet.
        EXPECT_EQ(g_destroyed[0], 0);
        original.reset();
        copy.reset();
        EXPECT_EQ(g_destroyed[0], 1);
    }
}

class Slots : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(CbPluginBase::createTlsIndex(m_key)); }
    void TearDown() override { CbPluginBase::deleteTlsIndex(m_key); }
    pthread_key_t m_key;
};

// Slots 0 to 15 are valid. Reading slot 16 gives all ones and writing it has no effect, while a
// valid slot that was not set reads as 0.
TEST_F(Slots, SlotsAreThreadOwnAndBounded) {
    constexpr uint64_t kAllOnes = ~uint64_t(0);
    EXPECT_EQ(CbPluginBase::getTlsValue(m_key, 16), kAllOnes);
    CbPluginBase::setTlsValue(m_key, 16, 5);
    EXPECT_EQ(CbPluginBase::getTlsValue(m_key, 16), kAllOnes);
    EXPECT_EQ(CbPluginBase::getTlsValue(m_key, 15), 0u);
    CbPluginBase::setTlsValue(m_key, 15, 0x1234);
    EXPECT_EQ(CbPluginBase::getTlsValue(m_key, 15), 0x1234u);
    // Starts at 1 so that the 0 expected below must come from the other thread's read.
    uint64_t elsewhere = 1;
    std::thread([&] { elsewhere = CbPluginBase::getTlsValue(m_key, 15); }).join();
    EXPECT_EQ(elsewhere, 0u);
}

TEST_F(Slots, ThreadsThatUsedEverySlotEndCleanly) {
    // Each thread's block is freed when it ends (LeakSanitizer checks the process).
    std::vector<std::thread> threads;
    // Threads write neighbouring elements without a lock. That is allowed for int, but not for
    // vector<bool>, whose elements share bytes.
    std::vector<int> good(16, 0);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([this, t, &good] {
            // Goes one slot too far on purpose. The values differ between threads and slots
            // (thread 3 writes 307 to slot 7), so a block shared by two threads would show.
            for (uint32_t slot = 0; slot <= 16; ++slot)
                CbPluginBase::setTlsValue(m_key, slot, t * 100 + slot);
            bool ok = CbPluginBase::getTlsValue(m_key, 16) == ~uint64_t(0);
            for (uint32_t slot = 0; slot < 16; ++slot)
                ok = ok && CbPluginBase::getTlsValue(m_key, slot) == uint64_t(t * 100 + slot);
            good[t] = ok;
        });
    }
    // The threads must be over before good is read and before TearDown deletes the key, since
    // pthreads runs no destructors for a deleted key.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good, std::vector<int>(16, 1));
}

TEST(FrameworkText, CopiesShareAndResizeWritesOwnBuffer) {
    NarrowString original("abc");
    NarrowString copy = original;
    EXPECT_EQ(copy.c_str(), original.c_str());  // one buffer
    // The buffer is shared at this point, so resize() has to give the copy one of its own, with
    // the old text kept. Otherwise the two writes below would show up in original.
    char* text = copy.resize(5);
    text[3] = 'd';
    text[4] = 'e';
    EXPECT_STREQ(copy.c_str(), "abcde");
    EXPECT_STREQ(original.c_str(), "abc");
    // A text without a buffer still gives a valid empty C string and not null.
    EXPECT_STREQ(NarrowString().c_str(), "");
    EXPECT_STREQ((original + NarrowString("-") + copy).c_str(), "abc-abcde");
    EXPECT_STREQ((NarrowString() + original).c_str(), "abc");
    EXPECT_TRUE(NarrowString() == emptyWithBuffer());
}

TEST(FrameworkText, Utf8BothWays) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", L"caf\u00e9 \u20ac \U0001F3AC"},
    };
    for (const Case& c : cases) {
        // The last case includes a four-byte sequence, which becomes a single wchar_t where that
        // type has 32 bits.
        EXPECT_EQ(std::wstring(fromUTF8(NarrowString(std::string_view(c.utf8))).view()), c.wide);
        EXPECT_EQ(narrow(WideString(std::wstring_view(c.wide))), c.utf8);
    }
    // broken input: a cut sequence and an overlong form each become U+FFFD
    EXPECT_EQ(std::wstring(fromUTF8(NarrowString("a\xe2\x82")).view()), L"a\uFFFD");
    // Two bytes give two replacement characters here, whereas the two bytes of the cut sequence
    // above are replaced by one.
    EXPECT_EQ(std::wstring(fromUTF8(NarrowString("\xc0\xaf")).view()), L"\uFFFD\uFFFD");
}

TEST(Version, BuildVersionText) { EXPECT_STREQ(CbResourcesBaseDllVersionStr(), "17.1.0.150337"); }

}  // namespace
